#pragma once
// The application-data folder: $XDG_DATA_HOME (default ~/.local/share) joined
// with the identifier "vornmarch".
#include <filesystem>

#include "core/result.hpp"

namespace vm {

Result<std::filesystem::path> default_app_data_dir();

}  // namespace vm
