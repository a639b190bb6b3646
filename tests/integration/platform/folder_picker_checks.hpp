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

#include "integration/platform/shell_harness.hpp"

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

// Opens the picker at `current`, checks it shows that folder, puts `typed`
// into its location entry and presses Enter; answers the page's reply. No
// critical may be logged from the opening to the dialog's end.
inline Json pick_typed_folder(const std::filesystem::path& current, const std::filesystem::path& typed) {
  std::filesystem::create_directories(current);
  std::filesystem::create_directories(typed);
  GtkCriticals criticals;
  MappedChoosers choosers;
  Json arguments = {{"directory", true}, {"title", "Pick a folder"}, {"defaultPath", current.string()}};
  const int id = H->start_eval("main", fmt::format("window.__VORN__.invoke(\"plugin:dialog|open\", {})", arguments.dump()));
  GtkWidget* dialog = choosers.next();
  EXPECT_NE(dialog, nullptr);
  if (!dialog) return Json::object();
  static std::atomic<bool> ended{false};
  ended = false;
  unsigned long xid = 0;
  H->runtime.run_on_main([&] {
    g_object_weak_ref(G_OBJECT(dialog), [](gpointer, GObject*) { ended = true; }, nullptr);
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    EXPECT_STREQ(folder, current.c_str());
    g_free(folder);
    // The path goes in at once, as a paste: typed letter by letter, GTK's
    // inline completion of each folder level races with the next letters.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), typed.c_str(), -1);
  });
  EXPECT_TRUE(wait_on_main([&] {
    GdkWindow* gdk = gtk_widget_get_window(dialog);
    if (gdk && gdk_window_is_viewable(gdk)) xid = GDK_WINDOW_XID(gdk);
    return xid != 0;
  }));
  EXPECT_TRUE(run_xdotool(fmt::format("windowfocus --sync {} key ctrl+l", xid)));
  auto location_entry = [dialog]() -> GtkEntry* {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    return focus && GTK_IS_ENTRY(focus) && gtk_widget_get_mapped(focus) ? GTK_ENTRY(focus) : nullptr;
  };
  EXPECT_TRUE(wait_on_main([&] { return location_entry() != nullptr; }));
  // Ctrl+L may fill the entry with the current folder, selected: Ctrl+A
  // makes sure the paste replaces all of it.
  EXPECT_TRUE(run_xdotool("key ctrl+a ctrl+v"));
  std::string text;
  EXPECT_TRUE(wait_on_main([&] {
    GtkEntry* entry = location_entry();
    text = entry ? gtk_entry_get_text(entry) : "(no entry)";
    // GTK's completion may add the separator of a folder it knows.
    return text == typed.string() || text == typed.string() + "/";
  })) << "the entry holds " << text;
  EXPECT_TRUE(run_xdotool("key Return"));
  Json picked = H->report(id);
  // The release of Enter and the dialog's end are through before looking.
  EXPECT_TRUE(wait_on_main([] { return ended.load(); }));
  H->runtime.run_on_main([] {});
  EXPECT_THAT(criticals.seen(), ::testing::IsEmpty());
  return picked;
}

}  // namespace vm::platform::linux_shell::testing_shell
