/*
 * Lays out a home in a temporary folder, builds an environment that points at it and spawns the
 * program with its output in a log. The constructor does all of this in order, and a failed spawn
 * shows only as a pid of -1. The destructor ends the process group and reaps the program while the
 * folder still exists, since members go after its body.
 */
#include "e2e/fresh_home_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string_view>

extern char** environ;

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

FreshHomeProcess::FreshHomeProcess(const std::string& program, std::vector<std::string> extra_env,
                                   const std::string& home_name)
    : home_(dir_.path() / home_name) {
  const fs::path& home = home_;
  fs::create_directories(working_dir());
  for (const char* sub : {".local/share", ".config", ".cache", "run"}) fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  const std::string h = home.string();
  std::vector<std::string> env = {"HOME=" + h, "XDG_DATA_HOME=" + h + "/.local/share",
                                  "XDG_CONFIG_HOME=" + h + "/.config", "XDG_CACHE_HOME=" + h + "/.cache",
                                  "XDG_RUNTIME_DIR=" + h + "/run"};
  // Names the constructor sets itself are dropped from the inherited entries, so no stale
  // duplicate stands beside them: an inherited "HOME=/a" is skipped, "PATH=/bin" is kept.
  auto replaced = [&](std::string_view name) {
    if (name == "HOME" || name.substr(0, 4) == "XDG_") return true;
    for (const auto& extra : extra_env) {
      if (name_of(extra) == name) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!replaced(name_of(*e))) env.emplace_back(*e);
  }
  for (auto& extra : extra_env) env.push_back(std::move(extra));
  // These pointers lead into the strings of `env`, which must not change from here until the
  // spawn.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string path = program;
  std::vector<char*> argv = {path.data(), nullptr};
  const std::string log_path = (dir_ / "log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open of descriptor 1: stderr becomes a copy of it, so both streams share the
  // log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string work = working_dir().string();
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  // A process group of its own, so that its helpers (the web and network
  // processes) end with it, before the folder they write to is removed.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  started_ = std::chrono::steady_clock::now();
  if (posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

FreshHomeProcess::~FreshHomeProcess() {
  if (pid_ > 0) {
    // The negative id addresses the whole group, whose id equals the program's pid because of
    // setpgroup(0) above.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace vm::e2e
