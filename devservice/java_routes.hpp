#pragma once
// The Java runtime routes of the fake service: GET /java/{major}?os=&arch=
// answers the runtime's manifest, signed with the test key, and
// GET /java-files/{major}/{path} (the path percent-encoded as one segment)
// answers one file of it.
//
// Runtimes are put in with JavaState::put_runtime (service.state<JavaState>()).
// The demo runtime the build makes with jlink is there from the start under
// its own major (17 with this machine's JDK), read from disk on first use.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/packs_routes.hpp"

namespace vm::devservice {

struct JavaFileSpec {
  std::string path;
  std::string content;
  // What the manifest says instead of the content's own digest and length.
  std::optional<std::string> sha256_text;
  std::optional<std::uint64_t> size_value;
  // An address of its own; otherwise the file route on the primary base.
  std::optional<std::string> download_url;
};

enum class JavaSigning {
  Valid,      // lower-case hex over the listed lines
  UpperCase,  // the same signature in upper-case hex
  Absent,     // no "signature" member
  Null,       // "signature": null
  Empty,      // "signature": ""
  OddLength,  // the valid signature without its last digit (127 digits)
  Short,      // the valid signature without its last byte (126 digits)
  Wrong,      // a valid signature over other lines
};

struct JavaRuntimeSpec {
  std::string id;  // empty: "java-{major}-linux-x64"
  std::vector<JavaFileSpec> files;
  JavaSigning signing = JavaSigning::Valid;
  std::string os = "linux";
  std::string arch = "x64";
};

// A runtime as the routes serve it, with each file's digest computed once.
struct StoredJavaRuntime {
  JavaRuntimeSpec spec;
  std::vector<std::string> digests;  // per file, of its content
};

class JavaState {
 public:
  void put_runtime(std::uint8_t major, JavaRuntimeSpec runtime);
  void remove_runtime(std::uint8_t major);
  // The runtime of a major; the demo runtime is read on first use.
  std::shared_ptr<const StoredJavaRuntime> runtime(std::uint8_t major);

 private:
  std::mutex mu_;
  std::map<std::uint8_t, std::shared_ptr<const StoredJavaRuntime>> runtimes_;
  bool demo_tried_ = false;
};

// The build's jlink runtime folder and its major (from its "release" file);
// none when this build made no demo runtime.
std::optional<std::filesystem::path> demo_java_runtime_dir();
std::optional<std::uint8_t> demo_java_major();
// Every file below `folder` (links followed for their content), by path.
Result<JavaRuntimeSpec> java_runtime_from_folder(const std::filesystem::path& folder);

// The address of a runtime file under the API prefix ("/java-files/17/bin%2Fjava").
std::string java_file_path(std::uint8_t major, std::string_view path);
Json java_manifest_json(const DevService& service, std::uint8_t major, const StoredJavaRuntime& runtime);
// The file route's own answer to a request (tests that wrap the route call it).
Reply java_file_reply(DevService& service, const Request& request);

// The next `times` requests for this file get the fault instead of the file.
void script_java_file_fault(DevService& service, std::uint8_t major, std::string_view path, FileFault fault,
                            int times = 1);

}  // namespace vm::devservice
