#pragma once
// For the Java runtime tests against the fake service: a small runtime put
// into the service and written to disk, and the manifest source and file
// streamer of the test's own API (the test verifying key, not the build's).
//
// Header-only: the test must link vm_game and vm_devservice (integration
// tests do).
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devservice/java_routes.hpp"
#include "game/java_download.hpp"
#include "game/java_manifest.hpp"
#include "packs/download.hpp"
#include "support/packs_test_helpers.hpp"
#include "support/service_env.hpp"

namespace vm::test {

// A runtime small enough to build per test: the executable, a "library" with
// an ELF header, a script and two plain files.
inline devservice::JavaRuntimeSpec small_java_runtime() {
  devservice::JavaRuntimeSpec spec;
  spec.files = {
      {"bin/java", "#!/bin/sh\necho fake java\n", {}, {}, {}},
      {"lib/server/libjvm.so", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(5000, 'j'), {}, {}, {}},
      {"lib/modules", std::string(70'000, 'm'), {}, {}, {}},
      {"conf/net.properties", "java.net.useSystemProxies=false\n", {}, {}, {}},
      {"release", "JAVA_VERSION=\"21.0.1\"\n", {}, {}, {}},
  };
  return spec;
}

// Writes every listed file of `spec` below `dir` with its own content and
// the mode the download gives it (0700 where it sets the execute bit).
inline void write_java_runtime(const std::filesystem::path& dir, const devservice::JavaRuntimeSpec& spec) {
  for (const auto& f : spec.files) {
    write_test_file(dir / f.path, f.content);
    const bool program = game::needs_executable_mode(f.path, f.content);
    std::filesystem::permissions(dir / f.path, std::filesystem::perms(program ? 0700 : 0600));
  }
}

inline game::JavaManifestSource java_source_for_tests() {
  auto key = devservice::test_verifying_key_hex();
  if (!key) throw std::runtime_error(key.error());
  return game::JavaManifestSource{
      [](AppHandle& app, std::uint8_t major) { return game::fetch_java_manifest(app, major); },
      packs::VerifyingKey{*key}};
}

// A server told to stop before its accept loop has begun never stops
// (cpp-httplib 0.11); one answered request on each side shows both loops run.
inline void await_both_servers(ServiceEnv& env) {
  auto client = env.api().client();
  if (!client) throw std::runtime_error(client.error());
  for (auto side : {devservice::Side::Primary, devservice::Side::Mirror}) {
    service::HttpRequest request;
    request.url = env.base(side) + "/java/0";
    if (auto answer = (*client)->send(request); !answer) throw std::runtime_error(answer.error());
  }
}

// The download's parts over the environment's API client.
class JavaDownloadParts {
 public:
  explicit JavaDownloadParts(ServiceEnv& env)
      : streamer_(std::make_unique<packs::ClientStreamer>([&env] { return env.api().client(); })) {
    deps_.manifest = java_source_for_tests();
    deps_.http = streamer_.get();
  }
  game::JavaDownloadDeps& deps() { return deps_; }

 private:
  std::unique_ptr<packs::ClientStreamer> streamer_;
  game::JavaDownloadDeps deps_;
};

}  // namespace vm::test
