// download_java against the fake service: the real jlink runtime end to end,
// per-file faults, the bound on transfers and the run's serialisation.
#include "game/java_download.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/crypto.hpp"
#include "game/java_readiness.hpp"
#include "support/java_runtime_fixture.hpp"

// Runs download_java against a local fake service and checks its answer, the files left on disk,
// the requests the service saw and the progress events. A test describes a runtime, serves it
// under a major version, arranges the folder on disk and calls download(), which turns the status
// into "ok" or the error text. Faults are scripted into the service or come from a replaced route,
// where RequestGate can park requests to control how transfers overlap. Requests and events add up
// within one test, so a loop over cases that counts requests clears them or checks the sum.
extern char** environ;

namespace vm::game {
namespace {

using devservice::FileFault;
using devservice::JavaSigning;
using devservice::JavaState;

constexpr std::uint8_t kMajor = 21;

struct ProgramRun {
  // Stays -1 when the pipe or the spawn fails or a signal ends the program, so it can't be
  // mistaken for a normal exit status.
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs a program to its end and collects what it prints. argv[0] must be a path, since posix_spawn
// does not search PATH.
ProgramRun run_program(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps the child from inheriting the two pipe ends under their own numbers; the
  // copies made by adddup2 at 1 and 2 stay open across the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn; the list must end with a
  // null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent then drops its own write end, because the read loop sees the end of the output only
  // when no writer is left.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ProgramRun out;
  if (rc != 0) {
    ::close(fds[0]);
    out.output = "spawn failed";
    return out;
  }
  char buf[4096];
  // Reads to the end before waiting for the child: a child that fills the pipe would block on its
  // write and never exit if the wait came first.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.output.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Gives the permission bits of a file, following links. A missing file gives 0, which fails a
// comparison with 0700 or 0600 instead of passing unnoticed.
mode_t mode_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Every entry below `dir` ("/" after folders), sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error code form makes a missing folder give an empty list rather than throw. The walk does
  // not descend into links to folders.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().lexically_relative(dir).generic_string();
    // symlink_status looks at the entry itself, so a link to a folder is listed without the "/"
    // and can be told from a real folder.
    if (it->symlink_status().type() == fs::file_type::directory) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Holds file requests in the route until the test lets them go.
class RequestGate {
 public:
  // Called on a service thread. The request is counted as blocked until a pass or open() frees it,
  // and it leaves the count before its reply is made, so the client can't start a replacement
  // transfer while the old one still counts.
  void enter() {
    std::unique_lock lock(mu_);
    ++blocked_;
    max_blocked_ = std::max(max_blocked_, blocked_);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ || passes_ > 0; });
    // A pass is used up by the one request that takes it. Once the gate is open passes no longer
    // matter and are left alone.
    if (!open_) --passes_;
    --blocked_;
    cv_.notify_all();
  }
  // Adds a pass that stays until a request takes it, so it is not lost if no request waits yet.
  void let_one_through() {
    std::lock_guard lock(mu_);
    ++passes_;
    cv_.notify_all();
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until at least `n` requests wait that have not been let through.
  bool wait_blocked(int n) {
    std::unique_lock lock(mu_);
    // A request that was given a pass but has not woken yet is still in blocked_, so passes_ is
    // taken off. With 12 blocked and one pass given the result is 11, and it stays 11 when that
    // request leaves, as both counts drop by one; only a new arrival makes it 12. Gives false
    // after 30 seconds.
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return blocked_ - passes_ >= n; });
  }
  int max_blocked() {
    std::lock_guard lock(mu_);
    return max_blocked_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int blocked_ = 0;
  int max_blocked_ = 0;
  int passes_ = 0;
  bool open_ = false;
};

// Gives each test its own service, app and download parts. parts_ is built from env_, so env_ must
// be declared first.
class JavaDownloadTest : public ::testing::Test {
 protected:
  fs::path dir(std::uint8_t major = kMajor) { return java_runtime_dir(env_.app(), major); }
  void serve(const devservice::JavaRuntimeSpec& spec, std::uint8_t major = kMajor) {
    env_.service().state<JavaState>().put_runtime(major, spec);
  }
  // Runs one download on the calling thread and returns when it has ended, so disk, requests and
  // events can be checked right after it.
  std::string download(std::uint8_t major = kMajor) {
    Status st = download_java(env_.app(), parts_.deps(), major);
    return st ? "ok" : st.error();
  }
  // Counts requests for runtime files by path prefix; the manifest request is left out.
  std::size_t file_requests() {
    std::size_t n = 0;
    for (const auto& r : env_.service().requests())
      if (r.path.starts_with("/java-files/")) ++n;
    return n;
  }
  std::vector<Json> progress() { return env_.headless().events().payloads("java:progress"); }
  // Every event is within its totals; the one that finishes the last file is at 100 %.
  void expect_progress_ends_complete(std::uint64_t files, std::uint64_t bytes) {
    // Expects the events of a single run: a second complete run in the same test would bring
    // another finishing event and break the count of one.
    auto events = progress();
    ASSERT_FALSE(events.empty());
    int complete = 0;
    for (const auto& e : events) {
      ASSERT_EQ(e["total"], files);
      ASSERT_EQ(e["total_bytes"], bytes);
      ASSERT_LE(e["downloaded_bytes"].get<std::uint64_t>(), bytes);
      ASSERT_LE(e["percent"].get<double>(), 100.0);
      // Files that were already right count too, so done reaches the manifest's full number even
      // when few files were downloaded.
      if (e["done"] == files) {
        ++complete;
        EXPECT_EQ(e["percent"], 100.0);
        EXPECT_EQ(e["downloaded_bytes"], bytes);
      }
    }
    EXPECT_EQ(complete, 1);
  }

  test::ServiceEnv env_;
  test::JavaDownloadParts parts_{env_};
};

// Goes the whole way with a real runtime: download, start the program, check the modes, then ask
// the readiness check whether it agrees.
TEST_F(JavaDownloadTest, TheJlinkRuntimeArrivesAndRuns) {
  auto major = devservice::demo_java_major();
  ASSERT_TRUE(major.has_value()) << "the build made no demo Java runtime";
  auto served = env_.service().state<JavaState>().runtime(*major);
  ASSERT_TRUE(served);
  std::uint64_t bytes = 0;
  for (const auto& f : served->spec.files) bytes += f.content.size();

  ASSERT_EQ(download(*major), "ok");
  EXPECT_EQ(file_requests(), served->spec.files.size());
  const fs::path rt = dir(*major);
  auto version = run_program({(rt / "bin" / "java").string(), "-version"});
  EXPECT_EQ(version.exit_code, 0) << version.output;
  // The quote is followed by the major version alone, so for major 21 the text version "21 also
  // matches a longer version such as "21.0.1".
  EXPECT_NE(version.output.find(fmt::format("version \"{}", *major)), std::string::npos) << version.output;

  // Programs and the JVM library get the owner's execute bit, while plain data gets 0600; group
  // and others get nothing.
  EXPECT_EQ(mode_of(rt / "bin" / "java"), 0700u);
  EXPECT_EQ(mode_of(rt / "lib" / "jspawnhelper"), 0700u);
  EXPECT_EQ(mode_of(rt / "lib" / "server" / "libjvm.so"), 0700u);
  EXPECT_EQ(mode_of(rt / "conf" / "security" / "java.security"), 0600u);
  EXPECT_EQ(mode_of(rt / "lib" / "modules"), 0600u);

  expect_progress_ends_complete(served->spec.files.size(), bytes);
  JavaManifestSource source = test::java_source_for_tests();
  EXPECT_TRUE(is_java_runtime_ready(env_.app(), source, *major));
}

TEST_F(JavaDownloadTest, ACorrectRuntimeIsOnlyCleanedUp) {
  auto spec = test::small_java_runtime();
  serve(spec);
  test::write_java_runtime(dir(), spec);
  // Leftovers of different kinds: a temporary file, an unlisted file in an unlisted folder, nested
  // empty folders and a link to a folder outside. The clean-up must remove the link without
  // walking through it, which the "keep" file shows.
  test::write_test_file(dir() / "bin" / "java.part", "left by a failed run");
  test::write_test_file(dir() / "lib" / "old" / "gone.so", "unlisted");
  fs::create_directories(dir() / "empty" / "deeper");
  fs::create_directories(dir().parent_path() / "outside");
  test::write_test_file(dir().parent_path() / "outside" / "keep", "not ours");
  fs::create_directory_symlink(dir().parent_path() / "outside", dir() / "lib" / "linked");

  ASSERT_EQ(download(), "ok");
  // The files on disk already match, so the run needs the manifest but no file.
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_EQ(tree(dir()), (std::vector<std::string>{"bin/", "bin/java", "conf/", "conf/net.properties", "lib/",
                                                   "lib/modules", "lib/server/", "lib/server/libjvm.so", "release"}));
  EXPECT_EQ(test::read_test_file(dir().parent_path() / "outside" / "keep"), "not ours");

  // One event per file, in manifest order, the last at 100 %.
  auto events = progress();
  ASSERT_EQ(events.size(), spec.files.size());
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["done"], i + 1);
  EXPECT_EQ(events.back()["percent"], 100.0);
}

TEST_F(JavaDownloadTest, RepairsWhatIsWrongAndKeepsTheRest) {
  auto spec = test::small_java_runtime();
  serve(spec);
  test::write_java_runtime(dir(), spec);
  // The size matches the manifest's 70,000 bytes, so only a comparison of the content can find
  // this damage.
  test::write_test_file(dir() / "lib" / "modules", std::string(70'000, 'M'));  // right size, other bytes
  fs::remove(dir() / "release");
  fs::create_symlink("/etc/hostname", dir() / "bin" / "keytool");

  ASSERT_EQ(download(), "ok");
  // One request for the changed lib/modules and one for the missing release; the unlisted link
  // costs none.
  EXPECT_EQ(file_requests(), 2u);
  EXPECT_EQ(test::read_test_file(dir() / "lib" / "modules"), std::string(70'000, 'm'));
  EXPECT_TRUE(fs::exists(dir() / "release"));
  // Asks about the link itself: a plain exists() would follow it and also say false for a link
  // that is still there but whose target is missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "bin" / "keytool")));
  std::uint64_t bytes = 0;
  for (const auto& f : spec.files) bytes += f.content.size();
  expect_progress_ends_complete(spec.files.size(), bytes);
}

// Each case starts from a correct copy on disk, changes the manifest, the disk or neither, and
// must end with a runtime the readiness check accepts after exactly the given number of file
// requests.
TEST_F(JavaDownloadTest, HostileLayoutsEndReady) {
  struct Case {
    const char* name;
    std::function<void(devservice::JavaRuntimeSpec&)> change_manifest;
    std::function<void(const fs::path&)> change_disk;
    std::size_t requests;
  };
  auto as_listed = [](devservice::JavaRuntimeSpec&) {};
  const Case cases[] = {
      // "\" is a separator: the file is written at lib/x.so and counts as listed there.
      {"a path written with backslashes",
       [](auto& s) { s.files.push_back({"lib\\x.so", "library", {}, {}, {}}); }, [](const fs::path&) {}, 1},
      // The link goes (never its target) and a real folder takes its place.
      {"a listed folder is a link to a copy outside", as_listed,
       [](const fs::path& d) {
         // The copy is moved two levels above the runtime folder, outside what the loop removes
         // between cases, so it is still there for the check after the loop. The two requests are
         // for lib/modules and lib/server/libjvm.so, the listed files below lib.
         fs::rename(d / "lib", d.parent_path().parent_path() / "outside-lib");
         fs::create_directory_symlink(d.parent_path().parent_path() / "outside-lib", d / "lib");
       },
       2},
      // A copy that lost its modes: mended in place, nothing downloaded.
      {"the execute bits are lost", as_listed,
       [](const fs::path& d) {
         for (const char* f : {"bin/java", "lib/server/libjvm.so"}) fs::permissions(d / f, fs::perms(0644));
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir().parent_path());
    env_.service().clear_requests();
    auto spec = test::small_java_runtime();
    c.change_manifest(spec);
    serve(spec);
    // Writes the unchanged runtime and not the served spec, so a file added to the manifest is
    // missing on disk and has to be fetched.
    test::write_java_runtime(dir(), test::small_java_runtime());
    c.change_disk(dir());
    ASSERT_EQ(download(), "ok");
    EXPECT_EQ(file_requests(), c.requests);
    EXPECT_EQ(fs::symlink_status(dir() / "lib").type(), fs::file_type::directory);
    EXPECT_EQ(mode_of(dir() / "bin" / "java"), 0700u);
    EXPECT_EQ(mode_of(dir() / "lib" / "server" / "libjvm.so"), 0700u);
    JavaManifestSource source = test::java_source_for_tests();
    EXPECT_TRUE(is_java_runtime_ready(env_.app(), source, kMajor));
  }
  // What the link pointed to is never touched.
  EXPECT_EQ(test::read_test_file(dir().parent_path().parent_path() / "outside-lib" / "modules"), std::string(70'000, 'm'));
}

// An empty list is a valid manifest: whatever the folder holds is unlisted and goes, the folder
// itself stays, and with no file to finish there is no event.
TEST_F(JavaDownloadTest, AManifestWithoutFilesEmptiesTheFolder) {
  serve(devservice::JavaRuntimeSpec{});
  test::write_java_runtime(dir(), test::small_java_runtime());
  ASSERT_EQ(download(), "ok");
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_TRUE(tree(dir()).empty());
  EXPECT_TRUE(progress().empty());
}

// With a total of 0 bytes a percentage by bytes would divide zero by zero, so 100 is expected from
// the first event on. lib/a is already there, and it still gets its event like the two fetched
// files.
TEST_F(JavaDownloadTest, EmptyFilesAreAlwaysAtOneHundredPercent) {
  devservice::JavaRuntimeSpec spec;
  spec.files = {{"bin/java", "", {}, {}, {}}, {"lib/a", "", {}, {}, {}}, {"lib/b", "", {}, {}, {}}};
  serve(spec);
  test::write_test_file(dir() / "lib" / "a", "");
  ASSERT_EQ(download(), "ok");
  auto events = progress();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) {
    EXPECT_EQ(e["percent"], 100.0);
    EXPECT_EQ(e["total_bytes"], 0);
  }
  EXPECT_EQ(fs::file_size(dir() / "lib" / "b"), 0u);
}

// Signature faults are refused before the runtime folder is made; bad paths are refused once it
// exists but while it is still empty. folder_made tells the two groups apart.
TEST_F(JavaDownloadTest, RefusalsBeforeAnyFile) {
  struct Case {
    const char* name;
    std::function<void(devservice::JavaRuntimeSpec&)> change;
    std::string text;
    bool folder_made;
  };
  const Case cases[] = {
      {"absent", [](auto& s) { s.signing = JavaSigning::Absent; }, "Server did not provide Java manifest signature.",
       false},
      {"null", [](auto& s) { s.signing = JavaSigning::Null; }, "Server did not provide Java manifest signature.",
       false},
      {"empty", [](auto& s) { s.signing = JavaSigning::Empty; }, "Server did not provide Java manifest signature.",
       false},
      {"short", [](auto& s) { s.signing = JavaSigning::Short; }, "Invalid signature length", false},
      {"odd", [](auto& s) { s.signing = JavaSigning::OddLength; }, "Invalid signature format", false},
      {"wrong", [](auto& s) { s.signing = JavaSigning::Wrong; },
       "Java manifest signature is invalid! Possible tampering.", false},
      {"unsafe path", [](auto& s) { s.files.push_back({"../x", "x", {}, {}, {}}); },
       "Unsafe Java manifest path blocked: ../x", true},
      {"absolute path", [](auto& s) { s.files.insert(s.files.begin(), {"C:\\x", "x", {}, {}, {}}); },
       "Absolute Java manifest path blocked: C:\\x", true},
      {"listed with its .part", [](auto& s) { s.files.push_back({"bin/java.part", "x", {}, {}, {}}); },
       "Unsafe Java manifest path blocked: bin/java.part", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir().parent_path());
    auto spec = test::small_java_runtime();
    c.change(spec);
    serve(spec);
    EXPECT_EQ(download(), c.text);
    EXPECT_EQ(fs::exists(dir()), c.folder_made);
    if (c.folder_made) {
      EXPECT_TRUE(tree(dir()).empty());
    }
  }
  // Checked once after the loop, over the requests of the cases together: one bad path stops the
  // run before even the correct files listed beside it are fetched.
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_TRUE(progress().empty());
}

TEST_F(JavaDownloadTest, AnUnreachableServiceIsANetworkError) {
  // Both servers must be up before the stop, so that the failure comes from the service being
  // gone.
  test::await_both_servers(env_);
  env_.service().stop();
  EXPECT_TRUE(download().starts_with("Network error: get Java manifest failed on all API routes: ")) << download();
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(JavaDownloadTest, AFailedFileIsTheAnswerLeavesNoPartFileAndSkipsTheCleanUp) {
  const auto spec = test::small_java_runtime();
  const std::string& modules = spec.files[2].content;
  const std::string digest = sha256_hex(std::string_view(modules));
  std::string changed = modules;
  // The expected digest needs the same altered byte the service sends for WrongContent: the first
  // 'm' (0x6d) becomes 0x37, and the size stays 70,000, so the size check passes and the digest
  // check fails.
  changed[0] = static_cast<char>(changed[0] ^ 0x5a);
  struct Case {
    FileFault fault;
    std::string text;  // a whole text, or a prefix ending in ": "
  };
  const Case cases[] = {
      {FileFault::ShortBody, "Size mismatch for lib/modules: expected 70000, got 69999"},
      {FileFault::ExtraByte, "Downloaded too many bytes for lib/modules: expected 70000, got at least 70001"},
      {FileFault::WrongContent,
       "SHA-256 mismatch for lib/modules: expected " + digest + ", got " + sha256_hex(std::string_view(changed))},
      {FileFault::NotFound, "HTTP 404 for lib/modules"},
      {FileFault::ServerError, "HTTP 500 for lib/modules"},
      {FileFault::ResetMidBody, "Stream error for lib/modules: "},
  };
  serve(spec);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove_all(dir());
    // An unlisted file shows whether the clean-up ran: it must survive a failed run.
    test::write_test_file(dir() / "stray", "unlisted");
    // Not scripted with kAlways, so the fault does not last and the download after the loop
    // succeeds.
    devservice::script_java_file_fault(env_.service(), kMajor, "lib/modules", c.fault);
    std::string answer = download();
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(answer.starts_with(c.text)) << answer;
    } else {
      EXPECT_EQ(answer, c.text);
    }
    EXPECT_FALSE(fs::exists(dir() / "lib" / "modules.part"));
    EXPECT_FALSE(fs::exists(dir() / "lib" / "modules"));
    EXPECT_TRUE(fs::exists(dir() / "stray"));
  }
  // The next run that succeeds also takes away the unlisted file.
  ASSERT_EQ(download(), "ok");
  EXPECT_FALSE(fs::exists(dir() / "stray"));
  EXPECT_FALSE(fs::exists(dir() / "lib" / "modules.part"));
  EXPECT_EQ(test::read_test_file(dir() / "lib" / "modules"), modules);
}

// A Java file is bounded like a pack file: a trickle or a silent body ends
// the download (here on a clock forty times as fast) instead of holding it.
TEST_F(JavaDownloadTest, ATricklingOrStalledFileEndsTheDownload) {
  auto spec = test::small_java_runtime();
  // Raises lib/modules to the size at which the rate check applies; below it the trickle would be
  // judged by the small-file deadline instead.
  spec.files[2].content = std::string(transfer::kSlowCheckMinSize, 'm');
  serve(spec);
  // At forty times the speed the 15 seconds without data pass in about 0.4 seconds. The clock is
  // held by pointer, so it must outlive the downloads.
  test::FastClock clock(40);
  parts_.deps().clock = &clock;
  struct Case {
    FileFault fault;
    const char* path;
    std::string text;  // a whole text, or a prefix ending in ": "
  };
  const Case cases[] = {
      {FileFault::Trickle, "lib/modules", "Slow download for lib/modules: "},
      {FileFault::Stall, "lib/server/libjvm.so", "Stalled download for lib/server/libjvm.so: no data for 15s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove_all(dir());
    // Scripts set with kAlways stay in force, so without this the trickle on lib/modules would
    // still be active in the case that stalls libjvm.so.
    env_.service().clear_scripts();
    devservice::script_java_file_fault(env_.service(), kMajor, c.path, c.fault, devservice::DevService::kAlways);
    std::string answer = download();
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(answer.starts_with(c.text)) << answer;
    } else {
      EXPECT_EQ(answer, c.text);
    }
    EXPECT_FALSE(fs::exists(dir() / (std::string(c.path) + ".part")));
  }
}

// A small file has no rate check but a deadline (shortened to a second
// here): a byte every few seconds ends the download; the trickle would take
// twenty.
TEST_F(JavaDownloadTest, ASmallFileThatTricklesEndsTheDownloadAtItsDeadline) {
  auto spec = test::small_java_runtime();
  spec.files[4].content = "21\n";
  serve(spec);
  parts_.deps().limits.slow_check_after = std::chrono::seconds(1);
  devservice::script_java_file_fault(env_.service(), kMajor, "release", FileFault::ByteTrickle,
                                     devservice::DevService::kAlways);
  std::string answer = download();
  EXPECT_TRUE(answer.starts_with("Slow download for release: ")) << answer;
  EXPECT_FALSE(fs::exists(dir() / "release.part"));
  EXPECT_FALSE(fs::exists(dir() / "release"));
}

// The cases put an obstacle at different steps of storing a file: making its folder, opening the
// temporary file, replacing the target, and connecting to fetch it.
TEST_F(JavaDownloadTest, FolderAndConnectionFaultsHaveTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(devservice::JavaRuntimeSpec&, const fs::path&)> arrange;
    std::string prefix;
  };
  const std::string mirror_origin = env_.service().origin(devservice::Side::Mirror);
  const Case cases[] = {
      {"a file where a folder must go",
       [](auto&, const fs::path& d) { test::write_test_file(d / "lib" / "server", "in the way"); },
       "Create dirs error: "},
      {"a folder at the target",
       [](auto&, const fs::path& d) { test::write_test_file(d / "release" / "inner", "x"); },
       "Replace file error for release: Is a directory"},
      {"a folder at the temporary file",
       [](auto&, const fs::path& d) { test::write_test_file(d / "conf" / "net.properties.part" / "inner", "x"); },
       "Create temp file error: Is a directory"},
      {"nobody listening",
       [mirror_origin](auto& s, const fs::path&) { s.files[4].download_url = mirror_origin + "/api/v1/nothing"; },
       "Download error for release: "},
  };
  test::await_both_servers(env_);
  // Stops the mirror side alone: the manifest can still be served, while the file whose address
  // points at the mirror finds nobody listening.
  env_.service().stop(devservice::Side::Mirror);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    auto spec = test::small_java_runtime();
    // Runs before serve(), because a case may change the manifest as well as the disk.
    c.arrange(spec, dir());
    serve(spec);
    std::string answer = download();
    EXPECT_TRUE(answer.starts_with(c.prefix)) << answer;
  }
}

TEST_F(JavaDownloadTest, UpperCaseDigestsNeverMatch) {
  auto spec = test::small_java_runtime();
  for (auto& f : spec.files) {
    std::string d = sha256_hex(std::string_view(f.content));
    // toupper needs a value in the range of unsigned char, hence the cast.
    for (auto& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    f.sha256_text = d;
  }
  serve(spec);
  // Every file is fetched and fails; the answer is the first that failed.
  std::string answer = download();
  // Several transfers run at once, so which file fails first is not fixed and a match with one of
  // them is enough.
  EXPECT_TRUE(std::any_of(spec.files.begin(), spec.files.end(), [&](const auto& f) {
    return answer.starts_with("SHA-256 mismatch for " + f.path + ": expected " + *f.sha256_text + ", got ");
  })) << answer;
  // Folders made for the files may remain, but neither a finished nor a temporary file may.
  for (const auto& entry : tree(dir())) EXPECT_TRUE(entry.ends_with("/")) << entry;
}

// Holds requests in the route so that the number under way can be seen. With 20 files, twelve must
// be waiting before releases 0 to 8; after that fewer files are left, 11 at release 9 and 1 at
// release 19.
TEST_F(JavaDownloadTest, AtMostTwelveTransfersAtOnce) {
  devservice::JavaRuntimeSpec spec;
  constexpr int kFiles = 20;
  for (int i = 0; i < kFiles; ++i)
    spec.files.push_back({fmt::format("lib/f{:02}", i), std::string(1000 + static_cast<std::size_t>(i), 'a' + i % 26),
                          {}, {}, {}});
  serve(spec);
  RequestGate gate;
  env_.service().route("GET", "/java-files/{major}/{path}", [&](const devservice::Request& r) {
    gate.enter();
    return devservice::java_file_reply(env_.service(), r);
  });

  std::string answer;
  std::thread run([&] { answer = download(); });
  // Let one through each time the twelve (or all that are left) wait.
  for (int released = 0; released < kFiles; ++released) {
    ASSERT_TRUE(gate.wait_blocked(std::min(12, kFiles - released))) << released;
    gate.let_one_through();
  }
  run.join();
  EXPECT_EQ(answer, "ok");
  // Checks both sides of the bound: the waits show that twelve do run together, and this shows
  // that a thirteenth did not join them.
  EXPECT_EQ(gate.max_blocked(), 12);
  EXPECT_EQ(file_requests(), static_cast<std::size_t>(kFiles));
}

TEST_F(JavaDownloadTest, AFailureCancelsTheOthersBeforeTheAnswer) {
  auto spec = test::small_java_runtime();
  serve(spec);
  const std::string stalled = devservice::java_file_path(kMajor, "lib/server/libjvm.so");
  devservice::script_java_file_fault(env_.service(), kMajor, "lib/server/libjvm.so", FileFault::Stall);
  // The largest file fails only once the stalled one is under way.
  env_.service().route("GET", "/java-files/{major}/{path}", [&](const devservice::Request& r) {
    if (r.params.at("path") == "lib/modules") {
      // Holds back the 404 until the other request has reached the service. Both transfers must be
      // running at once, or this wait would see no such request.
      env_.service().wait_for("GET", stalled, 1);
      return devservice::Reply::detail(404, "File not found");
    }
    return devservice::java_file_reply(env_.service(), r);
  });
  test::write_test_file(dir() / "stray", "unlisted");

  EXPECT_EQ(download(), "HTTP 404 for lib/modules");
  // The stalled transfer was cut off and its temporary file removed before the answer.
  const std::size_t events = progress().size();
  EXPECT_EQ(env_.service().count("GET", stalled), 1u);
  EXPECT_FALSE(fs::exists(dir() / "lib" / "server" / "libjvm.so.part"));
  EXPECT_FALSE(fs::exists(dir() / "lib" / "server" / "libjvm.so"));
  EXPECT_TRUE(fs::exists(dir() / "stray"));
  test::await_both_servers(env_);
  env_.service().stop();
  EXPECT_EQ(progress().size(), events);
}

// The first run is parked at lib/modules while it holds the lock, then the second starts. When the
// lock comes free, the second finds the files correct and requests none, so the total stays that
// of one run.
TEST_F(JavaDownloadTest, OneDownloadPerRuntimeAtATime) {
  auto spec = test::small_java_runtime();
  spec.files[2].content = std::string(8u << 20, 'm');  // long enough to still be on its way
  serve(spec);
  RequestGate gate;
  env_.service().route("GET", "/java-files/{major}/{path}", [&](const devservice::Request& r) {
    if (r.params.at("path") == "lib/modules") gate.enter();
    return devservice::java_file_reply(env_.service(), r);
  });

  std::string first, second;
  std::thread a([&] { first = download(); });
  ASSERT_TRUE(gate.wait_blocked(1));
  // The second run lets the first go on the moment it has its manifest, so
  // without the lock it would find lib/modules missing and fetch it too.
  test::JavaDownloadParts other(env_);
  // The original function is copied before it is replaced, so the wrapper calls it and not itself.
  auto fetch = other.deps().manifest.fetch;
  other.deps().manifest.fetch = [&gate, fetch](AppHandle& app, std::uint8_t major) {
    auto m = fetch(app, major);
    // The first run can go on only from here, so the manifest must be fetched before the lock is
    // taken: a fetch under the lock would leave both runs waiting on each other.
    gate.open();
    return m;
  };
  std::thread b([&] {
    Status st = download_java(env_.app(), other.deps(), kMajor);
    second = st ? "ok" : st.error();
  });
  a.join();
  b.join();
  EXPECT_EQ(first, "ok");
  EXPECT_EQ(second, "ok");
  // One request for the large file and, below, one per listed file overall show that the second
  // run downloaded nothing.
  EXPECT_EQ(env_.service().count("GET", devservice::java_file_path(kMajor, "lib/modules")), 1u);
  EXPECT_EQ(file_requests(), spec.files.size());
}

}  // namespace
}  // namespace vm::game
