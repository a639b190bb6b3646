/*
 * Fetches the signed file list of a Java runtime and decides whether its signature, its paths and
 * the files on disk are acceptable. The signature covers the entries as received, so it has to be
 * verified before check_java_manifest_paths, which rewrites the paths in place. The set of listed
 * paths and the comparison with names on disk then depend on that rewritten form. A file's state
 * is read from disk on each call and nothing is remembered between calls.
 */
#include "game/java_manifest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
#include "packs/fingerprints.hpp"
#include "packs/install_layout.hpp"
#include "packs/pack_records.hpp"
#include "packs/prune.hpp"
#include "service/api_routes.hpp"
#include "service/api_url.hpp"
#include "service/platform_ids.hpp"

namespace vm::game {
namespace {

constexpr const char* kInvalidFormat = "Invalid signature format";
constexpr const char* kInvalidLength = "Invalid signature length";
constexpr const char* kKeyInitError = "Public key init error";
constexpr const char* kInvalidSignature = "Java manifest signature is invalid! Possible tampering.";
// The pack signature check's text for an unusable built-in key.
constexpr const char* kPackKeyUnusable = "Ошибка инициализации публичного ключа";

}  // namespace

fs::path java_runtime_dir(AppHandle& app, std::uint8_t major) {
  return packs::resolve_install_dir(app) / "java" / std::to_string(major);
}

fs::path java_executable_path(AppHandle& app, std::uint8_t major) {
  return java_runtime_dir(app, major) / "bin" / "java";
}

Result<JavaManifest> fetch_java_manifest(AppHandle& app, std::uint8_t major) {
  service::Api& api = service::api_of(app);
  service::ApiRequest request;
  request.path = fmt::format("/java/{}?os={}&arch={}", major, service::kPlatformOs, service::kPlatformArch);
  request.body_limit = service::kManifestBodyLimit;
  auto manifest = service::fetch_json_with_failover<JavaManifest>(api, kJavaManifestLabel, request);
  if (!manifest) return fail("Network error: {}", manifest.error());
  const auto& bases = api.bases();
  // With fewer than two bases there is no second route to rewrite for, and the addresses stay as
  // sent. The signed text contains no address, so this change does not disturb the later signature
  // check.
  if (bases.size() >= 2) {
    // The base that answered has just become the active one.
    const std::string active = service::active_api_base(api);
    for (auto& f : manifest->files)
      f.download_url = service::rewrite_url_for_route(f.download_url, active, bases[0], bases[1]);
  }
  return manifest;
}

std::string java_signed_text(const std::vector<JavaFileEntry>& files) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  // The manifest's order does not matter: lib/x with size 7 followed by bin/y with size 5 gives
  // the bin/y line, ending in ":5", first.
  for (const auto& f : files) lines.push_back(fmt::format("{}:{}:{}", f.path, f.sha256, f.size));
  return packs::join_sorted_lines(std::move(lines));
}

Status verify_java_manifest_signature(const std::vector<JavaFileEntry>& files, std::string_view signature,
                                      const packs::VerifyingKey& key) {
  // A signature is 64 bytes, written as 128 hex digits. With 127 digits it fails here as a format
  // error; 126 valid digits decode to 63 bytes and fail below as a length error.
  if (signature.size() % 2 != 0) return fail_text(kInvalidFormat);
  auto decoded = packs::decode_hex(signature);
  if (!decoded) return fail_text(kInvalidFormat);
  if (decoded->size() != 64) return fail_text(kInvalidLength);
  // The version 1 line of a pack file is exactly the Java line, so the pack
  // check (with its test of the built-in key) verifies our text; only its
  // wording is replaced.
  std::vector<packs::PackFile> lines;
  lines.reserve(files.size());
  for (const auto& f : files) {
    packs::PackFile p;
    p.path = f.path;
    p.sha256 = f.sha256;
    p.size = f.size;
    lines.push_back(std::move(p));
  }
  Status verified = packs::verify_signed_file_lines(lines, signature, 1, key);
  if (verified) return {};
  // The cause is recognised by its exact text, so kPackKeyUnusable has to match the pack check's
  // wording; if the two differ, an unusable key is reported as an invalid signature.
  if (verified.error() == kPackKeyUnusable) return fail_text(kKeyInitError);
  return fail_text(kInvalidSignature);
}

bool has_java_signature(const JavaManifest& manifest) {
  return manifest.signature.has_value() && !manifest.signature->empty();
}

Result<fs::path> check_java_manifest_path(const fs::path& runtime_dir, std::string_view path) {
  auto joined = packs::resolve_manifest_path(runtime_dir, path);
  if (joined) return joined;
  // The shared rule tells an absolute form from any other refusal by its wording.
  if (joined.error().starts_with("Absolute ")) return fail("Absolute Java manifest path blocked: {}", path);
  return fail("Unsafe Java manifest path blocked: {}", path);
}

Status check_java_manifest_paths(const fs::path& runtime_dir, std::vector<JavaFileEntry>& files) {
  std::unordered_set<std::string> seen;
  for (const auto& f : files) {
    auto target = check_java_manifest_path(runtime_dir, f.path);
    if (!target) return std::move(target).take_error();
    // The set holds normalised paths, so "bin\java" and "bin/java" count as the same file listed
    // twice.
    if (!seen.insert(packs::normalized_manifest_path(f.path)).second)
      return fail("Unsafe Java manifest path blocked: {}", f.path);
  }
  // This needs a loop of its own because the sibling may come later in the list: for lib/a
  // followed by lib/a.part, the set is complete only once the first loop has ended.
  for (const auto& f : files) {
    if (seen.count(packs::normalized_manifest_path(f.path) + ".part"))
      return fail("Unsafe Java manifest path blocked: {}.part", f.path);
  }
  // Paths are rewritten only after every check has passed, so a refused list is left as it was.
  for (auto& f : files) f.path = packs::normalized_manifest_path(f.path);
  return {};
}

std::unordered_set<std::string> collect_java_manifest_paths(const std::vector<JavaFileEntry>& files) {
  std::unordered_set<std::string> out;
  for (const auto& f : files) out.insert(f.path);
  return out;
}

std::optional<std::string> java_file_sha256(const fs::path& file) { return packs::sha256_file_hex(file); }

std::string java_relative_path(const fs::path& file, const fs::path& runtime_dir) {
  // Compares whole path components, not characters: below /r/17 the file /r/17/bin/java gives
  // "bin/java", while /r/170/x does not count as inside. A file outside the folder leaves rel
  // empty and comes back as its full path.
  auto [dir_end, file_pos] = std::mismatch(runtime_dir.begin(), runtime_dir.end(), file.begin(), file.end());
  fs::path rel;
  if (dir_end == runtime_dir.end()) {
    for (auto it = file_pos; it != file.end(); ++it) rel /= *it;
  }
  std::string text = to_valid_utf8((rel.empty() ? file : rel).generic_string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

JavaFileState java_file_state(const fs::path& target, const JavaFileEntry& entry) {
  struct stat st {};
  // lstat looks at the link itself, so a link is Wrong even if it points to a file with the right
  // bytes.
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return JavaFileState::Wrong;
  // The size comes first because it costs no reading; only a file of the listed length is worth
  // hashing.
  if (static_cast<std::uint64_t>(st.st_size) != entry.size) return JavaFileState::Wrong;
  auto digest = packs::digest_regular_file(target);
  if (!digest || digest->sha256 != entry.sha256) return JavaFileState::Wrong;
  // Tested only once the bytes are known to be right, so NotExecutable tells the caller that
  // changing the mode is enough. Only the owner's execute bit counts.
  if (needs_executable_mode(entry.path, digest->head) && (st.st_mode & S_IXUSR) == 0)
    return JavaFileState::NotExecutable;
  return JavaFileState::Correct;
}

bool java_file_is_correct(const fs::path& target, const JavaFileEntry& entry) {
  return java_file_state(target, entry) == JavaFileState::Correct;
}

bool needs_executable_mode(std::string_view path, std::string_view head) {
  const std::string p = packs::normalized_manifest_path(path);
  if (p.starts_with("bin/") || p == "lib/jspawnhelper") return true;
  // The literal is split because E is a hex digit: written in one piece, the escape would read on
  // past 7f and take the E with it.
  return head.starts_with("\x7f" "ELF") || head.starts_with("#!");
}

bool passes_through_link(const fs::path& runtime_dir, const std::vector<JavaFileEntry>& files) {
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const auto& f : files) paths.push_back(f.path);
  // This only looks for links and changes nothing; download_java runs the same search and removes
  // what it finds.
  return !packs::find_linked_folders(runtime_dir, paths).empty();
}

JavaManifestSource default_java_manifest_source() {
  return JavaManifestSource{[](AppHandle& app, std::uint8_t major) { return fetch_java_manifest(app, major); },
                            packs::build_verifying_key()};
}

}  // namespace vm::game
