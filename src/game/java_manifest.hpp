#pragma once
// Java runtimes: one per Java major, each in "java/{major}" below the install
// folder. The service publishes a signed manifest per major (every file with
// its size and SHA-256); this module holds the manifest record, its request,
// the signature and path checks, and the helpers the readiness check and the
// download share.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "core/app_handle.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "packs/signatures.hpp"

namespace vm::game {

namespace fs = std::filesystem;

struct JavaFileEntry {
  std::string path;  // relative to the runtime folder, "/" separated
  std::string sha256;
  std::uint64_t size = 0;
  std::string download_url;

  static constexpr const char* kRecordName = "JavaFileEntry";
  static auto fields() {
    using R = JavaFileEntry;
    return std::tuple{rec::required("path", &R::path), rec::required("sha256", &R::sha256),
                      rec::required("size", &R::size), rec::required("download_url", &R::download_url)};
  }
};

struct JavaManifest {
  std::string id;
  std::uint32_t version = 0;
  std::string os;
  std::string arch;
  std::vector<JavaFileEntry> files;
  std::optional<std::string> signature;

  static constexpr const char* kRecordName = "JavaManifest";
  static auto fields() {
    using R = JavaManifest;
    return std::tuple{rec::required("id", &R::id),     rec::required("version", &R::version),
                      rec::required("os", &R::os),     rec::required("arch", &R::arch),
                      rec::required("files", &R::files), rec::optional("signature", &R::signature)};
  }
};

inline constexpr const char* kJavaManifestLabel = "get Java manifest";
inline constexpr const char* kNoJavaSignature = "Server did not provide Java manifest signature.";

// The runtime folder of a major: install folder / "java" / major in decimal.
fs::path java_runtime_dir(AppHandle& app, std::uint8_t major);
// The runtime folder / "bin" / "java".
fs::path java_executable_path(AppHandle& app, std::uint8_t major);

// GET /java/{major}?os=linux&arch=x64 over the API routes; every failure as
// "Network error: {}". On success the download addresses are rewritten for
// the base that answered.
Result<JavaManifest> fetch_java_manifest(AppHandle& app, std::uint8_t major);

// The text the service signs: "{path}:{sha256}:{size}" lines, sorted by
// bytes, each ended by a line feed; empty without files.
std::string java_signed_text(const std::vector<JavaFileEntry>& files);
Status verify_java_manifest_signature(const std::vector<JavaFileEntry>& files, std::string_view signature,
                                      const packs::VerifyingKey& key);
// Whether the manifest carries a signature at all (absent, null and empty do not count).
bool has_java_signature(const JavaManifest& manifest);

// The runtime folder joined with a manifest path, or "Absolute Java manifest
// path blocked: {}" / "Unsafe Java manifest path blocked: {}".
Result<fs::path> check_java_manifest_path(const fs::path& runtime_dir, std::string_view path);
// Every path checked in manifest order; then no path listed twice and none
// beside its own ".part" sibling (two downloads would share one temporary
// file). Then each path is put in its normalised form ("\" as "/"), which
// every later comparison uses; the signature is verified before, over the
// text as written.
Status check_java_manifest_paths(const fs::path& runtime_dir, std::vector<JavaFileEntry>& files);
std::unordered_set<std::string> collect_java_manifest_paths(const std::vector<JavaFileEntry>& files);

// Lower-case hex SHA-256 of a file, read in 64 KiB blocks; none when it
// cannot be opened or read.
std::optional<std::string> java_file_sha256(const fs::path& file);
// A file's path below the runtime folder as text, "\" turned into "/".
std::string java_relative_path(const fs::path& file, const fs::path& runtime_dir);
// A listed file is correct when it is a regular file (never a link) with the
// listed size and digest, executable when it has to be.
enum class JavaFileState { Wrong, NotExecutable, Correct };
JavaFileState java_file_state(const fs::path& target, const JavaFileEntry& entry);
bool java_file_is_correct(const fs::path& target, const JavaFileEntry& entry);
// Files under bin/, lib/jspawnhelper, and files that begin with an ELF
// header or "#!" (`head`: the file's first bytes) are made executable.
bool needs_executable_mode(std::string_view path, std::string_view head);
// Whether a symbolic link stands at a folder of a listed path.
bool passes_through_link(const fs::path& runtime_dir, const std::vector<JavaFileEntry>& files);

// What the Java commands take from outside; production values from
// java_deps_for (java_commands.hpp), tests build their own.
struct JavaManifestSource {
  std::function<Result<JavaManifest>(AppHandle&, std::uint8_t major)> fetch;
  packs::VerifyingKey key;
};
JavaManifestSource default_java_manifest_source();

}  // namespace vm::game
