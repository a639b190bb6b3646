/*
 * Derives the folder from the environment alone; it neither creates the folder nor checks that it
 * exists.
 */
#include "core/app_paths.hpp"

#include <cstdlib>

#include "core/build_config.hpp"

namespace vm {

Result<std::filesystem::path> default_app_data_dir() {
  // XDG: a relative value is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    std::filesystem::path base(xdg);
    // With XDG_DATA_HOME=data and HOME=/home/u the base becomes /home/u/.local/share.
    if (base.is_absolute()) return base / build::kIdentifier;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::filesystem::path base(home);
    if (base.is_absolute()) return base / ".local" / "share" / build::kIdentifier;
  }
  return fail_text("unknown path: neither $XDG_DATA_HOME nor $HOME is set to an absolute folder");
}

}  // namespace vm
