/*
 * Drops unusable optional file ids and vets install folders by the bytes of their path alone,
 * without looking at the disk.
 */
#include "core/settings_rules.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace vm {

std::vector<std::string> filter_optional_file_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    std::string_view t = trim_unicode(id);
    // Length counts bytes, not characters: an id of 129 bytes after trimming is dropped whole,
    // never cut to fit.
    if (!t.empty() && t.size() <= OPTIONAL_FILE_ID_MAX_LEN) kept.emplace_back(t);
  }
  return kept;
}

Status check_install_folder(const std::filesystem::path& folder) {
  const std::string& bytes = folder.native();
  auto refused = [&](std::string_view why) {
    return fail("Install folder refused: {} ({})", to_valid_utf8(bytes), why);
  };
  // U+FFFD as UTF-8.
  if (!is_valid_utf8(bytes) || bytes.find("\xEF\xBF\xBD") != std::string::npos)
    return refused("its name is not UTF-8 text, so Java cannot be given its path");
  // In a class path, "/games/a:b" would split into "/games/a" and "b".
  if (bytes.find(kPathListSeparator) != std::string::npos)
    return refused(fmt::format("Java cannot run from a folder whose path holds \"{}\"", kPathListSeparator));
  return {};
}

}  // namespace vm
