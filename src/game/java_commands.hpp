#pragma once
// The Java runtime commands of the page: check_java and download_java, both
// tasks, both taking the Java major as `version`.
#include "core/commands.hpp"
#include "game/java_download.hpp"

namespace vm::game {

void register_java_commands(CommandTable& table);

// The download's production parts: the service's manifest, the build's
// verifying key and `streamer` (which must outlive the download).
JavaDownloadDeps java_deps_for(transfer::FileStreamer& streamer);

}  // namespace vm::game
