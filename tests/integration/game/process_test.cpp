// The Linux process launcher: no terminal, piped output, own session, a clean
// start (no inherited descriptors or ignored signals), waiting and killing
// through the handle kept from the start.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "java_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vm::platform {
namespace {

struct ShellRun {
  int exit_code = -1;
  std::string out, err;
};

ShellRun run_sh(const std::string& script, const std::filesystem::path& cwd = {}) {
  auto launcher = linux_process::make_process_launcher();
  auto child = launcher->spawn({"/bin/sh", {"-c", script}, cwd});
  EXPECT_TRUE(child) << child.error();
  ShellRun run;
  if (!child) return run;
  auto out = (*child)->take_stdout();
  auto err = (*child)->take_stderr();
  EXPECT_EQ((*child)->take_stdout(), nullptr);
  std::thread err_reader([&] { run.err = test::read_all(*err); });
  run.out = test::read_all(*out);
  err_reader.join();
  auto code = (*child)->wait();
  EXPECT_TRUE(code) << code.error();
  if (code) run.exit_code = *code;
  return run;
}

TEST(LinuxProcess, PipesBothStreamsAndGivesTheExitCode) {
  auto run = run_sh("printf 'to out\\n'; printf 'to err\\n' >&2; exit 7");
  EXPECT_EQ(run.out, "to out\n");
  EXPECT_EQ(run.err, "to err\n");
  EXPECT_EQ(run.exit_code, 7);
}

TEST(LinuxProcess, ArgumentsArriveUnchangedAndNoShellIsInvolved) {
  auto launcher = linux_process::make_process_launcher();
  auto child = launcher->spawn({"/usr/bin/printf", {"[%s]", "a b", "$HOME", "'\"", ""}, {}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(test::read_all(*(*child)->take_stdout()), "[a b][$HOME]['\"][]");
  EXPECT_EQ((*child)->wait().value(), 0);
}

TEST(LinuxProcess, RunsInItsFolderInASessionOfItsOwnWithACleanStart) {
  test::TempDir dir;
  // An ignored SIGPIPE and an open descriptor without close-on-exec, as the
  // launcher may have them, must not reach the game.
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);

  // The descriptors are listed last, by one plain command: a pipeline would
  // have the shell hold its own pipe ends while `ls` looks.
  auto run = run_sh("pwd; echo $$ $(cut -d' ' -f6 /proc/$$/stat); grep SigIgn /proc/$$/status; ls /proc/$$/fd",
                    dir.path());
  ::close(leaked);
  ::sigaction(SIGPIPE, &old, nullptr);

  std::istringstream lines(run.out);
  std::string cwd, ids, sigign;
  std::getline(lines, cwd);
  std::getline(lines, ids);
  std::getline(lines, sigign);
  std::set<int> open_fds;
  for (std::string fd; std::getline(lines, fd);) open_fds.insert(std::stoi(fd));
  EXPECT_EQ(cwd, std::filesystem::canonical(dir.path()).string());
  std::istringstream pid_sid(ids);
  std::string pid, sid;
  pid_sid >> pid >> sid;
  EXPECT_EQ(pid, sid) << "the child leads its own session";
  // glibc's posix_spawn always leaves its own two internal signals (32, 33)
  // ignored; glibc programs set those up themselves. No other may be.
  ASSERT_EQ(sigign.rfind("SigIgn:\t", 0), 0u) << sigign;
  const unsigned long long ignored = std::stoull(sigign.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & ~((1ull << 31) | (1ull << 32)), 0u) << sigign;
  EXPECT_EQ(open_fds, (std::set<int>{0, 1, 2})) << "only the three standard descriptors reach the child";
}

TEST(LinuxProcess, KillEndsItThroughItsHandleAndThenReportsItGone) {
  auto launcher = linux_process::make_process_launcher();
  auto child = launcher->spawn({"/bin/sh", {"-c", "echo up; exec sleep 600"}, {}});
  ASSERT_TRUE(child) << child.error();
  auto out = (*child)->take_stdout();
  char buf[3];
  ASSERT_EQ(out->read(buf).value(), 3u);  // running
  EXPECT_GT((*child)->pid(), 0u);

  std::thread waiter_thread;
  Result<int> code = fail_text("not waited");
  waiter_thread = std::thread([&] { code = (*child)->wait(); });
  ASSERT_TRUE((*child)->kill());
  waiter_thread.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 128 + SIGKILL);
  EXPECT_EQ(out->read(buf).value(), 0u);

  auto again = (*child)->kill();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No such process");
}

TEST(LinuxProcess, AProgramThatCannotStartIsTheSystemsError) {
  auto launcher = linux_process::make_process_launcher();
  auto missing = launcher->spawn({"/nonexistent/bin/java", {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  test::TempDir dir;
  auto bad_dir = launcher->spawn({"/bin/sh", {"-c", "true"}, dir / "missing"});
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error(), "No such file or directory");
}

}  // namespace
}  // namespace vm::platform
