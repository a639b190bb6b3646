// The yardstick of the start-up benchmark: a bare WebKitGTK window of the
// launcher's size loading a small page of dark background and text, with
// nothing of the launcher in it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Bare</title>"
    "<style>body{margin:0;background:#0b0f14;color:#e6edf3;font:14px sans-serif}"
    "header{height:40px;border-bottom:1px solid #333;padding:0 16px;display:flex;align-items:center}"
    "main{display:flex;align-items:center;justify-content:center;height:calc(100vh - 41px)}"
    "div{border:1px solid #2a3440;padding:12px 20px;font-weight:600;color:#38bdf8}</style></head>"
    "<body><header>VN // Bare window</header><main><div>Vornmarch Launcher</div></main></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKit");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
