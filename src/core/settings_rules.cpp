#include "core/settings_rules.hpp"

#include "core/text.hpp"

namespace vm {

std::vector<std::string> filter_optional_file_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    std::string_view t = trim_unicode(id);
    if (!t.empty() && t.size() <= OPTIONAL_FILE_ID_MAX_LEN) kept.emplace_back(t);
  }
  return kept;
}

}  // namespace vm
