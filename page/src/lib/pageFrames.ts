// Given as a motion's update callback, it keeps that motion on the page's own
// frames instead of the compositor's. Fades between screens and views need
// it: on a busy machine the compositor runs a fade ahead of the page, so the
// layer that fades out is gone while the one that comes, painted for the
// first time, still shows nothing, and the window shows the bare backdrop
// until that paint ends. Run on the page's frames, both layers are drawn
// together in every frame.
export function onPageFrames() {}
