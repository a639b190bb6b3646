#pragma once
// See-through web views under WebKit's renderer without accelerated
// compositing (the one WEBKIT_DISABLE_DMABUF_RENDERER selects, and WebKit's
// fallback where the DMA-BUF renderer cannot run). That renderer keeps the
// view's picture in a store of its own and draws each repaint over what it
// drew there before instead of over transparency: a translucent area darkens
// with every repaint (a 0.2 s fade ends near-black) and what the page removes
// stays on screen. A store made afresh starts transparent, so the picture is
// made afresh whenever the view's repaints have settled and whenever it is
// mapped; the page is told, so that it draws without motion.
#include <webkit2/webkit2.h>

namespace vm::platform::linux_shell {

// True when views with these settings are drawn without accelerated compositing.
bool repaints_accumulate(WebKitSettings* settings);

// The page global set before any page script runs in such a view.
inline constexpr const char* kRepaintsAccumulateScript = "window.__VORN_REPAINTS_ACCUMULATE__ = true;";

// Keeps the view's picture free of what earlier repaints left in it, for as
// long as the view lives. Main thread only.
void keep_repaints_clear(WebKitWebView* view);

}  // namespace vm::platform::linux_shell
