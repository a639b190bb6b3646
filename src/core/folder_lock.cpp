/*
 * Hands out one shared mutex per folder from a process-wide table, which has its own mutex, held
 * only for the lookup and not while a caller uses the folder.
 */
#include "core/folder_lock.hpp"

#include <map>
#include <string>
#include <system_error>

namespace vm {

std::shared_ptr<std::mutex> folder_lock(const std::filesystem::path& folder) {
  static std::mutex table_mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(folder, ec);
  if (ec) key = std::filesystem::absolute(folder, ec).lexically_normal();
  std::lock_guard lock(table_mu);
  auto& slot = table[key.string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace vm
