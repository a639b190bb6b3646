// The animation library's features (animations, exits, gestures, layout),
// fetched after the first drawing rather than parsed before it.
import { domMax } from "framer-motion";

export default domMax;
