#pragma once
// The page's folder picker driven by real X input: it opens at the folder it
// is given, and a path put into its location entry (Ctrl+L, Ctrl+V) is chosen
// with Enter. Shared by the tests on a bare display and under a window
// manager with a compositor.
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/platform/shell_harness.hpp"  // also GDK's X11 side and Xlib

namespace vm::platform::linux_shell::testing_shell {

// Criticals GTK logs while it lives.
class GtkCriticals {
 public:
  GtkCriticals() {
    handler_ = g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                                 &GtkCriticals::on_log, this);
  }
  ~GtkCriticals() { g_log_remove_handler("Gtk", handler_); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  static void on_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
    auto* self = static_cast<GtkCriticals*>(data);
    std::lock_guard lock(self->mu_);
    self->seen_.emplace_back(message);
  }
  guint handler_ = 0;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// Each file chooser dialog as GTK maps it, while the object lives.
class MappedChoosers {
 public:
  MappedChoosers() {
    signal_ = g_signal_lookup("map", GTK_TYPE_WIDGET);
    hook_ = g_signal_add_emission_hook(signal_, 0, &MappedChoosers::on_map, this, nullptr);
  }
  ~MappedChoosers() { g_signal_remove_emission_hook(signal_, hook_); }
  GtkWidget* next() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return dialog_ != nullptr; });
    return std::exchange(dialog_, nullptr);
  }

 private:
  static gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    auto* self = static_cast<MappedChoosers*>(data);
    auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget)) {
      std::lock_guard lock(self->mu_);
      self->dialog_ = widget;
      self->cv_.notify_all();
    }
    return TRUE;
  }
  guint signal_ = 0;
  gulong hook_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  GtkWidget* dialog_ = nullptr;
};

inline bool run_xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

// Asks `check` on the main thread until it holds or 20 s pass.
inline bool wait_on_main(const std::function<bool()>& check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    bool held = false;
    H->runtime.run_on_main([&] { held = check(); });
    if (held) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether a completion list holds the row `text` in `column`.
inline bool lists(GtkTreeModel* model, int column, const std::string& text) {
  if (!model) return false;
  GtkTreeIter row;
  for (bool more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
    gchar* shown = nullptr;
    gtk_tree_model_get(model, &row, column, &shown, -1);
    const bool found = shown && text == shown;
    g_free(shown);
    if (found) return true;
  }
  return false;
}

// The page's picker opened at `current`, with its location entry opened by
// real keys (Ctrl+L) and emptied. No critical may be logged from the
// opening to the dialog's end; one still open at the end is cancelled.
class LocationEntryPicker {
 public:
  explicit LocationEntryPicker(const std::filesystem::path& current) {
    std::filesystem::create_directories(current);
    Json arguments = {{"directory", true}, {"title", "Pick a folder"}, {"defaultPath", current.string()}};
    id_ = H->start_eval("main", fmt::format("window.__VORN__.invoke(\"plugin:dialog|open\", {})", arguments.dump()));
    dialog_ = choosers_.next();
    EXPECT_NE(dialog_, nullptr);
    if (!dialog_) return;
    ended = false;
    unsigned long xid = 0;
    H->runtime.run_on_main([&] {
      g_object_weak_ref(G_OBJECT(dialog_), [](gpointer, GObject*) { ended = true; }, nullptr);
      gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog_));
      EXPECT_STREQ(folder, current.c_str());
      g_free(folder);
    });
    // Viewable by the X server, not only by GDK: a manager maps the frame
    // around the dialog after the dialog itself, and the focus cannot go to
    // a window in an unmapped frame.
    EXPECT_TRUE(wait_on_main([&] {
      GdkWindow* gdk = gtk_widget_get_window(dialog_);
      XWindowAttributes attributes{};
      if (!gdk || !gdk_window_is_viewable(gdk) ||
          !XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes) ||
          attributes.map_state != IsViewable)
        return false;
      xid = GDK_WINDOW_XID(gdk);
      return true;
    }));
    // Ctrl+L once the dialog holds the focus: a manager still busy giving the
    // newly mapped dialog the focus would otherwise see the key go elsewhere.
    EXPECT_TRUE(run_xdotool(fmt::format("windowfocus --sync {}", xid)));
    EXPECT_TRUE(wait_on_main([&] { return gtk_window_is_active(GTK_WINDOW(dialog_)) != FALSE; }))
        << "the dialog never took the focus";
    EXPECT_TRUE(run_xdotool("key ctrl+l"));
    EXPECT_TRUE(wait_on_main([&] { return entry() != nullptr; }));
    // Ctrl+L may fill the entry with the current folder, selected.
    EXPECT_TRUE(run_xdotool("key ctrl+a BackSpace"));
    EXPECT_TRUE(holds(""));
  }
  ~LocationEntryPicker() {
    if (!dialog_) return;
    if (!wait_on_main([] { return ended.load(); }))
      H->runtime.run_on_main([&] { gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL); });
    // The release of the last key and the dialog's end are through before looking.
    EXPECT_TRUE(wait_on_main([] { return ended.load(); }));
    H->runtime.run_on_main([] {});
    EXPECT_THAT(criticals_.seen(), ::testing::IsEmpty());
  }

  // Puts `text` into the entry at once, as a paste.
  void paste(const std::string& text) {
    H->runtime.run_on_main([&] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1); });
    EXPECT_TRUE(run_xdotool("key ctrl+v"));
  }
  // Types `text` with real key presses.
  void type(const std::string& text) { EXPECT_TRUE(run_xdotool(fmt::format("type -- '{}'", text))); }
  // Whether the entry comes to hold `text`.
  bool holds(const std::string& text) {
    std::string seen;
    const bool held = wait_on_main([&] {
      GtkEntry* shown = entry();
      seen = shown ? gtk_entry_get_text(shown) : "(no entry)";
      return seen == text;
    });
    EXPECT_TRUE(held) << "the entry holds " << seen;
    return held;
  }
  // Waits until GTK's completion has read the folder of the entry's text:
  // its list holds the row `row` (a folder's row ends in "/"), or, for an
  // empty `row`, it has no list (that folder could not be read).
  void wait_for_completion(const std::string& row) {
    EXPECT_TRUE(wait_on_main([&] {
      GtkEntry* shown = entry();
      GtkEntryCompletion* completion = shown ? gtk_entry_get_completion(shown) : nullptr;
      if (!completion) return false;
      GtkTreeModel* model = gtk_entry_completion_get_model(completion);
      return row.empty() ? model == nullptr : lists(model, gtk_entry_completion_get_text_column(completion), row);
    })) << "the completion never read the folder of " << row;
  }
  // Presses Enter and answers the page's reply.
  Json enter() {
    EXPECT_TRUE(run_xdotool("key Return"));
    return H->report(id_);
  }
  // Cancels the dialog and answers the page's reply.
  Json cancel() {
    H->runtime.run_on_main([&] { gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL); });
    return H->report(id_);
  }

 private:
  GtkEntry* entry() {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog_));
    return focus && GTK_IS_ENTRY(focus) && gtk_widget_get_mapped(focus) ? GTK_ENTRY(focus) : nullptr;
  }
  static inline std::atomic<bool> ended{false};
  GtkCriticals criticals_;
  MappedChoosers choosers_;
  GtkWidget* dialog_ = nullptr;
  int id_ = 0;
};

// Opens the picker at `current`, puts `typed` into its location entry and
// presses Enter; answers the page's reply.
inline Json pick_typed_folder(const std::filesystem::path& current, const std::filesystem::path& typed) {
  std::filesystem::create_directories(typed);
  LocationEntryPicker picker(current);
  picker.paste(typed.string());
  picker.holds(typed.string());
  return picker.enter();
}

// Enter answers the path typed, not GTK's completion of it, for folders its
// completion knows: one with a single folder in it (GTK offered that one
// inline, and Enter answered it), one with several (GTK answered nothing
// and listed them over the dialog), and a new name that begins an existing
// folder's (a new folder, answered as typed).
inline void check_enter_answers_the_typed_path(const std::filesystem::path& home) {
  struct Case {
    const char* what;
    std::filesystem::path typed;
    std::vector<std::filesystem::path> made;
    std::string listed;  // the row GTK's completion shows for the typed text
  };
  const auto one = home / "одна папка", several = home / "several inside", begun = home / "begun";
  const Case cases[] = {
      {"one folder inside", one, {one / "inner"}, one.string() + "/"},
      {"several folders inside", several, {several / "first", several / "second"}, several.string() + "/"},
      {"a new name begun by a folder's", begun, {home / "begun folder" / "inner"}, (home / "begun folder").string() + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& folder : c.made) std::filesystem::create_directories(folder);
    LocationEntryPicker picker(home / "current install");
    picker.paste(c.typed.string());
    picker.wait_for_completion(c.listed);
    Json picked = picker.enter();
    EXPECT_EQ(picked["ok"], true) << picked;
    EXPECT_EQ(picked["value"], c.typed.string());
  }
}

// Letters typed after a folder not made yet log nothing critical (GTK's
// completion went on completing them from a list it could not read).
inline void check_typing_past_a_missing_folder(const std::filesystem::path& home) {
  LocationEntryPicker picker(home / "current install");
  const std::string missing = (home / "not made yet").string() + "/";
  picker.paste(missing);
  ASSERT_TRUE(picker.holds(missing));
  picker.wait_for_completion("");
  picker.type("abc");
  ASSERT_TRUE(picker.holds(missing + "abc"));
  EXPECT_EQ(picker.cancel()["value"], nullptr);
}

}  // namespace vm::platform::linux_shell::testing_shell
