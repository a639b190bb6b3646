#pragma once
// The native file and folder chooser (GtkFileChooserDialog), non-blocking.
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace vm::platform::linux_shell {

struct FileDialogOptions {
  bool directory = false;  // choose a folder instead of a file
  std::string title;       // empty -> a default title
};

// Shows a modal chooser over `parent` and returns at once; `done` is called on
// the main thread with the chosen path, or nullopt when the player cancels.
// Main thread only.
void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done);

}  // namespace vm::platform::linux_shell
