#pragma once
// What the benchmarks of the real launcher over the demo game share: a
// compositing manager on the bench's display, commands over the page channel,
// medians and the load average.
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/launcher_session.hpp"
#include "support/compositor.hpp"

namespace vm::bench {

using test::Compositor;

inline Json invoke(e2e::LauncherSession& session, const std::string& command, Json args = Json::object()) {
  Json answer = e2e::invoke_over_channel(session.driver(), command, std::move(args));
  if (!answer.value("ok", false)) throw std::runtime_error(command + ": " + answer.dump());
  return answer.value("value", Json());
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

}  // namespace vm::bench
