import clsx from "clsx";

import { cssUrl, skinTextureUrl } from "../lib/images";
import { Tooltip } from "./Tooltip";

export interface SkinHeadProps {
  skinUrl: string | null | undefined;
  username: string;
  size?: number;
  rounded?: string;
  className?: string;
}

// The front face of a 64 × 64 skin (the 8 × 8 square at column 8, row 8):
// the texture is scaled to 8 × size and shifted by size, so exactly that
// square fills the element. The tint shows while the image loads or if it
// fails. The hat layer is not drawn. Titled with the player's name through
// the page's own tooltip, which never outlives the face.
export function SkinHead({ skinUrl, username, size = 32, rounded = "rounded-xl", className = "" }: SkinHeadProps) {
  return (
    <Tooltip text={username}>
      <div
        role="img"
        aria-label={username}
        className={clsx("shrink-0 border border-white/9", rounded, className)}
        style={{
          width: size,
          height: size,
          backgroundColor: "rgba(6, 182, 212, 0.12)",
          backgroundImage: cssUrl(skinTextureUrl(skinUrl)),
          backgroundRepeat: "no-repeat",
          backgroundSize: `${size * 8}px ${size * 8}px`,
          backgroundPosition: `-${size}px -${size}px`,
          imageRendering: "pixelated",
        }}
      />
    </Tooltip>
  );
}
