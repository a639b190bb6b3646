#include "platform/linux/file_dialog.hpp"

#include <gtk/gtk.h>

namespace vm::platform::linux_shell {
namespace {

using Done = std::function<void(Result<std::optional<std::string>>)>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  Result<std::optional<std::string>> chosen = std::optional<std::string>();
  if (response == GTK_RESPONSE_ACCEPT) {
    // The name's own bytes: the page gets them as they are, or a refusal.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      if (g_utf8_validate(name, -1, nullptr)) {
        chosen = std::optional<std::string>(name);
      } else {
        chosen = fail_text(kPathNotUtf8);
      }
      g_free(name);
    }
  }
  Done callback = std::move(*done);
  // The response comes inside the event that chose (a button's release):
  // destroyed now, GTK would go on handing that event to the dialog's
  // unrealized widgets. Hidden now, destroyed once the event is through;
  // that frees `done` through the weak notify below.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(&on_response), data);
  gtk_widget_hide(GTK_WIDGET(dialog));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(dialog), g_object_unref);
  if (callback) callback(std::move(chosen));
}

// The folder the chooser opens at. Left to itself GTK opens on its list of
// recent files, where a typed path and Enter choose nothing (and log
// criticals on the way).
std::string start_folder(const std::string& wanted) {
  if (wanted.empty() || !g_path_is_absolute(wanted.c_str())) return g_get_home_dir();
  gchar* folder = g_canonicalize_filename(wanted.c_str(), nullptr);
  while (!g_file_test(folder, G_FILE_TEST_IS_DIR)) {
    gchar* up = g_path_get_dirname(folder);
    const bool top = g_strcmp0(up, folder) == 0;
    g_free(folder);
    folder = up;
    if (top) break;
  }
  std::string found = folder;
  g_free(folder);
  return found;
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options, Done done) {
  const bool dir = options.directory;
  std::string title = options.title.empty() ? (dir ? "Select Folder" : "Open File") : options.title;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent, dir ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, dir ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder(options.default_path).c_str());

  auto* state = new Done(std::move(done));
  g_object_weak_ref(
      G_OBJECT(dialog), [](gpointer data, GObject*) { delete static_cast<Done*>(data); }, state);
  // Closing the dialog by the window manager answers GTK_RESPONSE_DELETE_EVENT: a cancel.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
  gtk_widget_show(dialog);
}

}  // namespace vm::platform::linux_shell
