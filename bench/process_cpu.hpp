#pragma once
// The launcher's process tree and its CPU time, from /proc: what the
// benchmarks of the real launcher count as the launcher's own cost.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "e2e/launcher_session.hpp"

namespace vm::bench {

// Every process's parent, now.
inline std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> result;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const pid_t parent = e2e::parent_of(pid);
    if (parent > 0) result[pid] = parent;
  }
  return result;
}

// The launcher and every process below it (its WebKit processes), the game's
// Java and its children left out.
inline std::vector<pid_t> launcher_tree(pid_t launcher) {
  const pid_t game = e2e::java_child_of(launcher);
  const auto parent = process_parents();
  std::vector<pid_t> tree{launcher};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, p] : parent) {
      if (p == tree[i] && pid != game) tree.push_back(pid);
    }
  }
  return tree;
}

// utime + stime of one process or thread from its stat file, in seconds.
inline double stat_cpu_seconds(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // Fields from the state (3rd) on: utime is the 14th, stime the 15th.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stod(field);
    if (n == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// utime + stime of one process (all its threads), in seconds.
inline double process_cpu_seconds(pid_t pid) { return stat_cpu_seconds(fmt::format("/proc/{}/stat", pid)); }

// CPU seconds of the launcher's tree by process name (the launcher, its web
// and network processes).
inline std::map<std::string, double> tree_cpu_by_name(pid_t launcher) {
  std::map<std::string, double> by_name;
  for (pid_t pid : launcher_tree(launcher)) {
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(comm, name);
    by_name[name] += process_cpu_seconds(pid);
  }
  return by_name;
}

// Waits until the launcher's processes (the game left out) use less than
// `share` of one core over a `window`; false when they never did within
// `at_most`.
inline bool wait_launcher_settled(pid_t launcher, double share = 0.05,
                                  std::chrono::milliseconds window = std::chrono::milliseconds(250),
                                  std::chrono::seconds at_most = std::chrono::seconds(60)) {
  const auto cpu = [launcher] {
    std::map<pid_t, double> seconds;
    for (pid_t pid : launcher_tree(launcher)) seconds[pid] = process_cpu_seconds(pid);
    return seconds;
  };
  const auto deadline = std::chrono::steady_clock::now() + at_most;
  auto was = cpu();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(window);
    auto now = cpu();
    // A process that came meanwhile counts with all it used so far.
    double used = 0;
    for (const auto& [pid, seconds] : now) used += seconds - (was.count(pid) ? was.at(pid) : 0.0);
    if (now.size() >= was.size() && used < share * std::chrono::duration<double>(window).count()) return true;
    was = std::move(now);
  }
  return false;
}

}  // namespace vm::bench
