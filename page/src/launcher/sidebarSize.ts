// The sidebar's widths, shared with its loading state (which must not pull
// the sidebar's own code into the launcher's).
export const SIDEBAR_COLLAPSED_PX = 56;
export const SIDEBAR_EXPANDED_PX = 200;
