#include "platform/linux/clear_repaints.hpp"

#include <gtk/gtk.h>

namespace vm::platform::linux_shell {
namespace {

// A burst of repaints has settled once the view has not drawn for this long.
constexpr guint kSettleMs = 120;
// What a fresh start itself draws, at most: a burst no larger that follows
// one is not followed by another start.
constexpr int kDrawsOfAStart = 2;

struct RepaintState {
  guint settle_timer = 0;
  int draws = 0;            // draws of the burst under way
  bool after_start = false; // the burst under way follows a fresh start
};

// A view whose size changes gets a new, transparent store and is painted
// whole into it: one pixel less in height, then its own size again.
void start_picture_afresh(GtkWidget* view, RepaintState& state) {
  GtkAllocation size{};
  gtk_widget_get_allocation(view, &size);
  if (!gtk_widget_get_mapped(view) || size.width < 1 || size.height < 2) return;
  state.after_start = true;
  GtkAllocation nudged = size;
  nudged.height -= 1;
  gtk_widget_size_allocate(view, &nudged);
  gtk_widget_size_allocate(view, &size);
}

RepaintState& state_of(GtkWidget* view) {
  return *static_cast<RepaintState*>(g_object_get_data(G_OBJECT(view), "vorn-repaint-state"));
}

gboolean on_settled(gpointer data) {
  auto* view = static_cast<GtkWidget*>(data);
  RepaintState& state = state_of(view);
  state.settle_timer = 0;
  const bool own = state.after_start && state.draws <= kDrawsOfAStart;
  state.draws = 0;
  state.after_start = false;
  if (!own) start_picture_afresh(view, state);
  return G_SOURCE_REMOVE;
}

gboolean on_draw(GtkWidget* view, cairo_t*, gpointer) {
  RepaintState& state = state_of(view);
  ++state.draws;
  if (state.settle_timer) g_source_remove(state.settle_timer);
  state.settle_timer = g_timeout_add(kSettleMs, on_settled, view);
  return FALSE;
}

// What the store kept from before the view was hidden is not shown again.
void on_map(GtkWidget* view, gpointer) { start_picture_afresh(view, state_of(view)); }

void on_destroy(GtkWidget* view, gpointer) {
  RepaintState& state = state_of(view);
  if (state.settle_timer) g_source_remove(state.settle_timer);
  state.settle_timer = 0;
}

}  // namespace

bool repaints_accumulate(WebKitSettings* settings) {
  return webkit_settings_get_hardware_acceleration_policy(settings) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

void keep_repaints_clear(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), "vorn-repaint-state", new RepaintState(),
                         [](gpointer p) { delete static_cast<RepaintState*>(p); });
  g_signal_connect(view, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect_after(view, "map", G_CALLBACK(on_map), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), nullptr);
}

}  // namespace vm::platform::linux_shell
