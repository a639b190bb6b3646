#pragma once
// The pictures the product site would serve for the demo's records (skins,
// the news picture, the case and reward images), answered outside the API
// prefix on the site's own paths, so that a build whose site origin is this
// service shows them.
#include <optional>
#include <string_view>

#include "devservice/dev_service.hpp"

namespace vm::devservice {

// The picture at `path` ("/media/skins/guardian.png"), or nothing for a path
// that names none. Only the listed paths answer: the path never reaches the
// file system.
std::optional<Reply> site_picture(std::string_view path);

}  // namespace vm::devservice
