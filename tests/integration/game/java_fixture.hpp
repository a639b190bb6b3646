#pragma once
// Runs the machine's JDK on the compiled fixtures through our own process
// launcher and collects what it wrote.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/linux_process.hpp"

namespace vm::test {

inline const std::filesystem::path kJava = VM_JAVA_EXECUTABLE;
inline const std::filesystem::path kJavaFixtures = VM_JAVA_FIXTURES_DIR;

// Java decodes its arguments by the locale; the game gets the player's, the
// tests a UTF-8 one.
inline void use_utf8_locale() { ::setenv("LC_ALL", "C.UTF-8", 1); }

inline std::string read_all(platform::InputPipe& pipe) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto n = pipe.read(buffer);
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

struct JavaRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline JavaRun run_java(const std::vector<std::string>& args, const std::filesystem::path& working_dir) {
  auto launcher = platform::linux_process::make_process_launcher();
  auto child = launcher->spawn({kJava, args, working_dir});
  EXPECT_TRUE(child) << child.error();
  JavaRun run;
  if (!child) return run;
  auto out = (*child)->take_stdout();
  auto err = (*child)->take_stderr();
  std::thread err_reader([&] { run.err = read_all(*err); });
  run.out = read_all(*out);
  err_reader.join();
  auto code = (*child)->wait();
  EXPECT_TRUE(code) << code.error();
  if (code) run.exit_code = *code;
  return run;
}

}  // namespace vm::test
