// Java runtimes: signed manifests and their files.
#include "devservice/java_routes.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/crypto.hpp"

namespace vm::devservice {
namespace {

namespace fs = std::filesystem;

// Three digits at most keep the sum at 999 or below, so it cannot overflow before the range check:
// "17" gives 17, "256" and "1000" give nothing.
std::optional<std::uint8_t> parse_major(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// A slash is encoded too, so a nested path fits the single {path} segment of the route: "bin/java"
// becomes "bin%2Fjava".
std::string percent_encode_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// A text set in the spec wins over the real digest. The manifest and the signed lines both take
// their values here, so an overridden entry is still covered by a matching signature. digests and
// spec.files share their indexes.
std::string listed_sha256(const StoredJavaRuntime& rt, std::size_t i) {
  const auto& f = rt.spec.files[i];
  return f.sha256_text ? *f.sha256_text : rt.digests[i];
}

std::uint64_t listed_size(const StoredJavaRuntime& rt, std::size_t i) {
  const auto& f = rt.spec.files[i];
  // Presence decides, not the value: a size_value of 0 is listed as 0 even when the file has
  // content.
  return f.size_value ? *f.size_value : static_cast<std::uint64_t>(f.content.size());
}

// The text the signature covers: "{path}:{sha256}:{size}" lines, sorted, each ended by "\n".
std::string signed_lines(const StoredJavaRuntime& rt) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rt.spec.files.size(); ++i)
    lines.push_back(fmt::format("{}:{}:{}", rt.spec.files[i].path, listed_sha256(rt, i), listed_size(rt, i)));
  // Whole lines are sorted, not paths, and the two orders can differ: "a-b:" sorts before "a:"
  // because "-" comes before ":", while the path "a" comes before "a-b".
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  // Only a read error on the input counts. Copying an empty file sets the fail bit on `out`, yet
  // the result is rightly an empty string.
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::shared_ptr<const StoredJavaRuntime> store(JavaRuntimeSpec spec) {
  auto rt = std::make_shared<StoredJavaRuntime>();
  rt->digests.reserve(spec.files.size());
  // Digests are computed once, in file order and before the spec is moved away, so requests need
  // not hash again.
  for (const auto& f : spec.files) rt->digests.push_back(sha256_hex(std::string_view(f.content)));
  rt->spec = std::move(spec);
  return rt;
}

}  // namespace

void JavaState::put_runtime(std::uint8_t major, JavaRuntimeSpec runtime) {
  // Hashing happens before the lock is taken, so lookups do not wait for it. A request still
  // holding the replaced runtime keeps it alive through its shared pointer.
  auto stored = store(std::move(runtime));
  std::lock_guard lock(mu_);
  runtimes_[major] = std::move(stored);
}

void JavaState::remove_runtime(std::uint8_t major) {
  std::lock_guard lock(mu_);
  runtimes_.erase(major);
  // Without this mark the next lookup would load the demo runtime from its folder again and undo
  // the removal.
  if (major == demo_java_major()) demo_tried_ = true;
}

std::shared_ptr<const StoredJavaRuntime> JavaState::runtime(std::uint8_t major) {
  std::lock_guard lock(mu_);
  if (auto it = runtimes_.find(major); it != runtimes_.end()) return it->second;
  // The demo runtime is loaded on the first lookup of its own major version, and only if none was
  // put there before.
  if (demo_tried_ || major != demo_java_major()) return nullptr;
  // Set before loading, so a folder that cannot be used is reported once and not tried again at
  // every request.
  demo_tried_ = true;
  // The dereference holds because demo_java_major gives a value only when the folder is
  // configured.
  auto demo = java_runtime_from_folder(*demo_java_runtime_dir());
  if (!demo) {
    std::fprintf(stderr, "devservice: demo Java runtime unusable: %s\n", demo.error().c_str());
    return nullptr;
  }
  auto stored = store(std::move(demo).value());
  runtimes_[major] = stored;
  return stored;
}

std::optional<fs::path> demo_java_runtime_dir() {
#ifdef VM_DEMO_JAVA_RUNTIME_DIR
  return fs::path(VM_DEMO_JAVA_RUNTIME_DIR);
#else
  return std::nullopt;
#endif
}

std::optional<std::uint8_t> demo_java_major() {
  static const std::optional<std::uint8_t> major = []() -> std::optional<std::uint8_t> {
    auto dir = demo_java_runtime_dir();
    if (!dir) return std::nullopt;
    auto release = read_whole(*dir / "release");
    if (!release) return std::nullopt;
    // JAVA_VERSION="17.0.15" (or "1.8.0_392" for Java 8).
    const std::string key = "JAVA_VERSION=\"";
    auto at = release->find(key);
    if (at == std::string::npos) return std::nullopt;
    std::string_view version = std::string_view(*release).substr(at + key.size());
    // Drops the old "1." prefix, so "1.8.0_392" becomes "8.0_392" and gives 8, while "17.0.15"
    // gives 17. If no other character follows the digits, `end` is npos and substr takes the rest.
    if (version.starts_with("1.")) version.remove_prefix(2);
    auto end = version.find_first_not_of("0123456789");
    return parse_major(version.substr(0, end));
  }();
  return major;
}

Result<JavaRuntimeSpec> java_runtime_from_folder(const fs::path& folder) {
  JavaRuntimeSpec spec;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  if (ec) return fail("cannot list {}: {}", folder.string(), ec.message());
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail("cannot list {}: {}", folder.string(), ec.message());
    if (!it->is_regular_file(ec)) continue;  // follows links to files
    auto content = read_whole(it->path());
    if (!content) return fail("cannot read {}", it->path().string());
    spec.files.push_back(JavaFileSpec{it->path().lexically_relative(folder).generic_string(), std::move(*content),
                                      std::nullopt, std::nullopt, std::nullopt});
  }
  // Directory iteration has no fixed order; sorting gives the same list of files on every run.
  std::sort(spec.files.begin(), spec.files.end(),
            [](const JavaFileSpec& a, const JavaFileSpec& b) { return a.path < b.path; });
  return spec;
}

std::string java_file_path(std::uint8_t major, std::string_view path) {
  return fmt::format("/java-files/{}/{}", major, percent_encode_segment(path));
}

Json java_manifest_json(const DevService& service, std::uint8_t major, const StoredJavaRuntime& rt) {
  Json files = Json::array();
  for (std::size_t i = 0; i < rt.spec.files.size(); ++i) {
    const auto& f = rt.spec.files[i];
    Json entry = Json::object();
    entry["path"] = f.path;
    entry["sha256"] = listed_sha256(rt, i);
    entry["size"] = listed_size(rt, i);
    // Without an override the address points at the primary server, even when the mirror served
    // the manifest.
    entry["download_url"] =
        f.download_url ? *f.download_url : service.base(Side::Primary) + java_file_path(major, f.path);
    files.push_back(std::move(entry));
  }
  Json m = Json::object();
  m["id"] = rt.spec.id.empty() ? fmt::format("java-{}-{}-{}", major, rt.spec.os, rt.spec.arch) : rt.spec.id;
  m["version"] = major;
  m["os"] = rt.spec.os;
  m["arch"] = rt.spec.arch;
  m["files"] = std::move(files);
  auto sign = [](std::string_view text) {
    // If signing fails the signature becomes an empty string, and the manifest is still served.
    auto sig = sign_with_test_key(text);
    return sig ? *sig : std::string();
  };
  const std::string text = signed_lines(rt);
  switch (rt.spec.signing) {
    case JavaSigning::Valid: m["signature"] = sign(text); break;
    case JavaSigning::UpperCase: m["signature"] = upper(sign(text)); break;
    case JavaSigning::Absent: break;
    case JavaSigning::Null: m["signature"] = nullptr; break;
    case JavaSigning::Empty: m["signature"] = ""; break;
    // An odd 127 characters cannot be split into pairs; the 126 of the next case can, giving 63
    // pairs, so that one differs in length alone.
    case JavaSigning::OddLength: m["signature"] = sign(text).substr(0, 127); break;
    case JavaSigning::Short: m["signature"] = sign(text).substr(0, 126); break;
    // A genuine signature over the text plus one extra line: its form is right, but it does not
    // match the listed files.
    case JavaSigning::Wrong: m["signature"] = sign(text + "tampered:0000:1\n"); break;
  }
  return m;
}

Reply java_file_reply(DevService& service, const Request& request) {
  // A malformed major, an unknown runtime and an unknown path all end in the same 404. The path
  // parameter arrives decoded, so it compares directly with the spec's plain paths.
  auto major = parse_major(request.params.at("major"));
  auto rt = major ? service.state<JavaState>().runtime(*major) : nullptr;
  if (rt) {
    const std::string& path = request.params.at("path");
    for (const auto& f : rt->spec.files)
      if (f.path == path) return Reply::text(200, "application/octet-stream", f.content);
  }
  return Reply::detail(404, "File not found");
}

void script_java_file_fault(DevService& service, std::uint8_t major, std::string_view path, FileFault fault,
                            int times) {
  // The content is copied when the script is set up, so a runtime put later does not change the
  // scripted answer. It stays empty if the runtime or path is unknown.
  std::string content;
  if (auto rt = service.state<JavaState>().runtime(major)) {
    for (const auto& f : rt->spec.files)
      if (f.path == path) content = f.content;
  }
  // The path is scripted in its encoded form, because request paths keep their percent-encoding.
  service.script("GET", java_file_path(major, path), file_fault_reply(content, fault), times);
}

void register_java_routes(DevService& service) {
  service.route("GET", "/java/{major}", [&service](const Request& request) {
    auto major = parse_major(request.params.at("major"));
    auto rt = major ? service.state<JavaState>().runtime(*major) : nullptr;
    // A missing os or arch parameter is an empty optional, which never equals a string, so it
    // gives 404 as well. Once rt is set, major has a value too.
    if (!rt || request.query_value("os") != rt->spec.os || request.query_value("arch") != rt->spec.arch)
      return Reply::detail(404, "Java runtime not found");
    return Reply::json(200, java_manifest_json(service, *major, *rt));
  });
  service.route("GET", "/java-files/{major}/{path}",
                [&service](const Request& request) { return java_file_reply(service, request); });
}

}  // namespace vm::devservice
