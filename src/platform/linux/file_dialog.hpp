#pragma once
// The native file and folder chooser (GtkFileChooserDialog), non-blocking.
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vm::platform::linux_shell {

struct FileDialogOptions {
  bool directory = false;  // choose a folder instead of a file
  std::string title;       // empty -> a default title
  // Where it opens: this folder, or the nearest one above it that exists
  // (a folder not made yet); empty or relative -> the home folder.
  std::string default_path;
};

// The refusal of a chosen path that is not UTF-8 text: the page could only
// be given another path than the one chosen.
inline constexpr const char* kPathNotUtf8 = "The chosen path cannot be used: its name is not UTF-8 text";

// Shows a modal chooser over `parent` and returns at once; `done` is called on
// the main thread with the chosen path, nullopt when the player cancels, or
// kPathNotUtf8. Main thread only.
void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(Result<std::optional<std::string>>)> done);

}  // namespace vm::platform::linux_shell
