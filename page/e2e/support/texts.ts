// The page's text tables, for checking what the page shows.
import "./site-define.ts";

export { TEXT_TABLES } from "../../src/i18n/tables.ts";
