#pragma once
// The argument file through which Java 9 and newer receive the game's
// command line ("@" followed by its path), written in Java's own @file
// grammar so that every argument arrives exactly as it was, and its lifetime:
// removed a fixed delay after the start, and at launcher exit at the latest.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"

namespace vm::game {

namespace fs = std::filesystem;

// ARGFILE_DELETE_DELAY
inline constexpr std::chrono::seconds kArgfileDeleteDelay{30};
inline constexpr std::string_view kArgfilePrefix = ".vnargs-";
inline constexpr std::string_view kArgfileSuffix = ".tmp";

// One argument as a line of the file: always in double quotes, with "\",
// '"', line feed, carriage return, tab and form feed escaped; nothing else
// changes (Java reads every other byte inside quotes literally).
std::string quote_argfile_arg(std::string_view arg);
// Every argument quoted, each on a line of its own ended by a line feed (so an
// empty last argument is not lost).
std::string argfile_content(const std::vector<std::string>& args);
// ".vnargs-{pid}-{nanoseconds since 1970}.tmp"
std::string argfile_name(std::uint64_t pid, std::uint64_t unix_nanos);

// Writes the file in the instance folder, created new (never through a link,
// never over an existing file), readable by the user only. The error is the
// system's message; a partly written file is removed.
Result<fs::path> write_argfile(const fs::path& instance_dir, const std::vector<std::string>& args);
// The same at a given path.
Status write_argfile_at(const fs::path& path, const std::vector<std::string>& args);

// Body of the deletion thread: waits the delay, then removes the file (any
// failure ignored).
void delete_argfile_later(const fs::path& path, Sleeper& sleeper);
// Starts that thread with the real sleeper; nothing waits for it.
void start_argfile_deletion(const fs::path& path);
// Removes every argument file not yet deleted; runs at launcher exit.
void remove_pending_argfiles();

// What the Java process is given.
struct JavaProcessArguments {
  std::vector<std::string> args;
  std::optional<fs::path> argfile;  // set for Java 9 and newer
};

using ArgfileDeletion = std::function<void(const fs::path&)>;

// Java 8 and older: the list itself, one process argument per element. Newer:
// the list in an argument file in the instance folder and "@" + its path as
// the only argument; `schedule_deletion` is started right away, before the
// process is. Fails with "Failed to write @argfile: {}".
Result<JavaProcessArguments> java_process_arguments(std::uint8_t java_major, const fs::path& instance_dir,
                                                    std::vector<std::string> list,
                                                    const ArgfileDeletion& schedule_deletion = start_argfile_deletion);

}  // namespace vm::game
