#include "game/launch_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "core/crypto.hpp"
#include "core/settings_store.hpp"
#include "core/text.hpp"
#include "game/argfile.hpp"
#include "game/command_line.hpp"
#include "packs/install_layout.hpp"
#include "packs/zip/zip_reader.hpp"
#include "service/player_session.hpp"
#include "service/token_refresh.hpp"
#include "service/token_vault.hpp"

namespace vm::game {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// SHA-256 of an open file, read in fixed blocks; the error is the system's.
Result<std::string> hash_open_file(int fd) {
  Sha256 hash;
  std::vector<std::uint8_t> block(kProtectedReadBlock);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_text(errno_text(errno));
    }
    if (n == 0) break;
    hash.update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
  }
  return hash.final_hex();
}

Status verify_protected_file(const fs::path& path, const packs::PackFile& file) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return fail("Failed to verify protected file {}: {}", file.path, errno_text(errno));
  if (static_cast<std::uint64_t>(info.st_size) != file.size)
    return fail("Protected file size mismatch: {}. Please run the download again.", file.path);

  FileCloser handle{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (handle.fd < 0) return fail("Failed to open protected file for verification: {}", errno_text(errno));
  // A folder opens for reading here; it is no file to verify.
  struct stat opened {};
  if (::fstat(handle.fd, &opened) == 0 && S_ISDIR(opened.st_mode))
    return fail("Failed to open protected file for verification: {}", errno_text(EISDIR));

  auto digest = hash_open_file(handle.fd);
  if (!digest) return fail("Failed to read protected file for verification: {}", digest.error());
  if (*digest != file.sha256) return fail("Protected file changed: {}. Please run the download again.", file.path);
  return {};
}

bool exists_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Whether the archive at `path` lists an entry of exactly that name.
bool archive_lists(const fs::path& path, const std::string& entry) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto archive = packs::ZipArchive::open_fd(fd);
  return archive && archive->lists(entry);
}

}  // namespace

Status check_main_class_shipped(const fs::path& instance_dir, const std::vector<packs::PackFile>& files,
                                std::string_view main_class) {
  std::string entry(main_class);
  std::replace(entry.begin(), entry.end(), '.', '/');
  entry += ".class";
  for (const auto& file : files) {
    if (!on_classpath(file)) continue;
    auto path = packs::resolve_manifest_path(instance_dir, file.path);
    if (path && archive_lists(*path, entry)) return {};
  }
  return fail("Refused main class from the pack: {} (it is no class in the pack's listed libraries)", main_class);
}

Status check_stored_player(AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return {};
  auto user = (*store)->get(service::kUserKey);
  if (!user) return fail_text(kNotSignedInText);
  if (!user->is_object()) return fail_text(kEmailNotConfirmedText);
  auto verified = user->find("email_verified");
  if (verified == user->end() || !verified->is_boolean() || !verified->get<bool>())
    return fail_text(kEmailNotConfirmedText);
  return {};
}

Status refresh_launch_session(AppHandle& app) {
  auto tokens = service::load_stored_tokens(app);
  if (!tokens) return std::move(tokens).take_error();
  service::RefreshOutcome outcome = service::refresh_session_tokens(app, tokens->refresh_token);
  using Kind = service::RefreshOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Refreshed: return {};
    case Kind::StoreFailed: return fail_text(outcome.detail);
    case Kind::Unreachable: return fail("Network error: {}", outcome.unreachable_text(kLaunchRefreshLabel));
    case Kind::Rejected:
      if (outcome.status == 429 || outcome.status >= 500)
        return fail("Network error: {} failed ({}): {}", kLaunchRefreshLabel, outcome.status, outcome.detail);
      break;
    case Kind::Unreadable: break;
  }
  return fail_text(kLaunchRefreshFailedText);
}

void remove_launch_leftovers(const fs::path& instance_dir) {
  // unlink never removes a folder and never follows a link.
  (void)::unlink((instance_dir / ".jvm_args").c_str());

  std::error_code ec;
  fs::directory_iterator it(instance_dir, ec);
  if (ec) return;
  std::vector<fs::path> stale;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name)) continue;
    if (name.starts_with(kArgfilePrefix) && name.ends_with(kArgfileSuffix)) stale.push_back(it->path());
  }
  for (const auto& path : stale) (void)::unlink(path.c_str());
}

Status make_java_temp_folder(const fs::path& instance_dir) {
  const fs::path folder = instance_dir / kJavaTempFolder;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) (void)::unlink(folder.c_str());
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  const int error = errno;
  if (error == EEXIST && ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return fail("Failed to create Java's temporary folder: {}", errno_text(error == EEXIST ? ENOTDIR : error));
}

Status check_pack_files(const fs::path& instance_dir, const std::vector<packs::PackFile>& files) {
  for (const auto& file : files) {
    auto path = packs::resolve_manifest_path(instance_dir, file.path);
    if (!path) return std::move(path).take_error();
    if (!exists_at(*path)) return fail("Missing file: {}. Please run the download first.", file.path);
    if (!file.verify_always && !packs::is_managed_pack_path(file.path)) continue;
    VM_TRY(verify_protected_file(*path, file));
  }
  return {};
}

Error authlib_not_listed_error() {
  return fail_text("authlib-injector.jar not found in pack files. Add it through admin panel.");
}

Result<std::string> find_agent_jar(const fs::path& instance_dir, const std::vector<packs::PackFile>& files) {
  for (const auto& file : files) {
    if (!std::string_view(file.path).ends_with(kAgentJarName)) continue;
    auto path = packs::resolve_manifest_path(instance_dir, file.path);
    if (!path) return std::move(path).take_error();
    if (!exists_at(*path)) return fail_text(kAgentJarMissingText);
    // Relative to Java's working folder, the instance folder: Java splits
    // the agent option at its first "=", which the install folder may hold.
    return packs::normalized_manifest_path(file.path);
  }
  return authlib_not_listed_error();
}

}  // namespace vm::game
