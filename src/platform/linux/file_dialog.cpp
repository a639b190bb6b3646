#include "platform/linux/file_dialog.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <utility>

namespace vm::platform::linux_shell {
namespace {

using Done = std::function<void(Result<std::optional<std::string>>)>;
using Chosen = Result<std::optional<std::string>>;

void on_response(GtkDialog* dialog, gint response, gpointer data);

// The name's own bytes: the page gets them as they are, or a refusal.
Chosen chosen_name(const gchar* name) {
  if (!g_utf8_validate(name, -1, nullptr)) return fail_text(kPathNotUtf8);
  return std::optional<std::string>(name);
}

// Ends the dialog with `chosen`, once.
void finish(GtkDialog* dialog, Done* done, Chosen chosen) {
  Done callback = std::exchange(*done, nullptr);
  // The answer comes inside the event that chose (a button's release, a key
  // press): destroyed now, GTK would go on handing that event to the
  // dialog's unrealized widgets. Hidden now, destroyed once the event is
  // through; that frees `done` through the weak notify below.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(&on_response), done);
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

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  Chosen chosen = std::optional<std::string>();
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = chosen_name(name);
      g_free(name);
    }
  }
  finish(dialog, static_cast<Done*>(data), std::move(chosen));
}

// GTK's location entry offers the rest of a name inline, selected, as the
// player types ("/games/pa" + "ck/"), and takes the offer on Enter (or when
// its list of matches takes the focus); the chooser then answers, later,
// whatever the entry holds by then. A typed folder with one folder in it so
// answered that folder (offered meanwhile), one with several answered
// nothing and left their list over the dialog. Here the entry holds only
// what the player typed (Tab and the list still complete on request), and
// Enter answers it when it names a folder; anything else stays GTK's (a new
// folder is answered as typed, a path it cannot use gets its message).

// The local folder `text` names, read as GTK reads the entry: "~", absolute
// or a URI as it is, anything else inside the folder shown.
std::optional<std::string> typed_folder(GtkFileChooser* chooser, const gchar* text) {
  GFile* file = nullptr;
  if (text[0] == '~' || g_path_is_absolute(text) || strstr(text, "://")) {
    file = g_file_parse_name(text);
  } else if (GFile* shown = text[0] ? gtk_file_chooser_get_current_folder_file(chooser) : nullptr) {
    file = g_file_resolve_relative_path(shown, text);
    g_object_unref(shown);
  }
  gchar* path = file ? g_file_get_path(file) : nullptr;
  if (file) g_object_unref(file);
  std::optional<std::string> folder;
  if (path && g_file_test(path, G_FILE_TEST_IS_DIR)) folder = path;
  g_free(path);
  return folder;
}

// Runs after the completion's own key handler, which takes Enter when the
// player picked a row of its list.
gboolean on_entry_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                     event->keyval == GDK_KEY_ISO_Enter;
  if (!enter || (event->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
  GtkWidget* dialog = gtk_widget_get_toplevel(widget);
  if (!GTK_IS_FILE_CHOOSER_DIALOG(dialog)) return FALSE;
  auto folder = typed_folder(GTK_FILE_CHOOSER(dialog), gtk_entry_get_text(GTK_ENTRY(widget)));
  if (!folder) return FALSE;
  finish(GTK_DIALOG(dialog), static_cast<Done*>(data), chosen_name(folder->c_str()));
  return TRUE;
}

// The entry turns the offers on again each time it has read a folder, also
// one it failed to read: after that, each letter typed logged a critical
// from the completion's missing list.
void keep_inline_completion_off(GObject* completion, GParamSpec*, gpointer) {
  if (gtk_entry_completion_get_inline_completion(GTK_ENTRY_COMPLETION(completion)))
    gtk_entry_completion_set_inline_completion(GTK_ENTRY_COMPLETION(completion), FALSE);
}

// Right after reading a folder the entry asks for an offer whatever the
// setting: handled here, so nothing is inserted.
gboolean refuse_offer(GtkEntryCompletion*, gchar*, gpointer) { return TRUE; }

// The location entry is made (and made again) when the player opens it; it
// is the dialog's entry with a completion.
void on_set_focus(GtkWindow*, GtkWidget* widget, gpointer data) {
  if (!widget || !GTK_IS_ENTRY(widget) || g_object_get_data(G_OBJECT(widget), "vm-location")) return;
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(widget));
  if (!completion) return;
  g_object_set_data(G_OBJECT(widget), "vm-location", widget);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_entry_key), data);
  g_signal_connect(completion, "insert-prefix", G_CALLBACK(refuse_offer), nullptr);
  g_signal_connect(completion, "notify::inline-completion", G_CALLBACK(keep_inline_completion_off), nullptr);
  keep_inline_completion_off(G_OBJECT(completion), nullptr, nullptr);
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
  if (dir) g_signal_connect(dialog, "set-focus", G_CALLBACK(on_set_focus), state);
  gtk_widget_show(dialog);
}

}  // namespace vm::platform::linux_shell
