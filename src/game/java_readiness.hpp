#pragma once
// Whether the Java runtime of a major is installed and matches its signed
// manifest: the java executable exists, every listed file has its size and
// digest, and nothing unlisted lies in the runtime folder. Answers `check_java`
// and guards the launch. It reads only; it never deletes or writes.
#include <cstdint>

#include "core/app_handle.hpp"
#include "game/java_manifest.hpp"

namespace vm::game {

// A missing executable: false without a request. A manifest that cannot be
// fetched: true (the runtime on disk is trusted then). Any other failure: false.
bool is_java_runtime_ready(AppHandle& app, const JavaManifestSource& source, std::uint8_t major);
// The same with the service's manifest and the build's key.
bool is_java_runtime_ready(AppHandle& app, std::uint8_t major);

}  // namespace vm::game
