/*
 * Covers handing Java its arguments through a file: quoting them, creating the file and deleting
 * it again. java_process_arguments ties the steps together: for Java 8 it returns the list itself,
 * for Java 9 it writes the file, passes its path to a scheduling callback and returns a single @
 * reference. Written files stay pending until delete_argfile_later or remove_pending_argfiles
 * deletes them, so tests that create some end with a cleanup.
 */
#include "game/argfile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.hpp"

namespace vm::game {
namespace {

TEST(ArgfileQuoting, EveryArgumentInQuotesWithItsSpecialsEscaped) {
  // The expected line has no line end, since argfile_content adds it. In the last case the quote
  // and the newline come out escaped, so the text after them cannot become an argument of its own.
  struct Case {
    std::string arg;
    std::string line;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"with space", "\"with space\""},
      {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\nb\rc\td\fe", "\"a\\nb\\rc\\td\\fe\""},
      {"#not a comment 'x'", "\"#not a comment 'x'\""},
      {"\xd0\x9f\xd1\x80\xd0\xb8", "\"\xd0\x9f\xd1\x80\xd0\xb8\""},
      {"\"\n-Dinjected=1", "\"\\\"\\n-Dinjected=1\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argfile_arg(c.arg), c.line) << c.arg;
}

TEST(ArgfileContent, OneQuotedArgumentPerLine) {
  // An empty argument still takes a line with two quotes; without it the arguments after it would
  // move up one place.
  EXPECT_EQ(argfile_content({"-cp", "", "a b"}), "\"-cp\"\n\"\"\n\"a b\"\n");
  EXPECT_EQ(argfile_content({}), "");
  EXPECT_EQ(argfile_name(1234, 1700000000123456789ull), ".vnargs-1234-1700000000123456789.tmp");
}

TEST(WriteArgfile, NewPrivateFileInTheInstanceFolder) {
  test::TempDir dir;
  auto path = write_argfile(dir.path(), {"-Xmx1024m", "x y"});
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), dir.path());
  // The first number in the name is this process's id; the second varies, so only its being digits
  // is checked.
  EXPECT_TRUE(std::regex_match(path->filename().string(),
                               std::regex("\\.vnargs-" + std::to_string(::getpid()) + "-[0-9]+\\.tmp")))
      << *path;
  EXPECT_EQ(dir.read(path->filename().string()), "\"-Xmx1024m\"\n\"x y\"\n");
  // lstat does not follow links, so the path itself has to be a regular file.
  struct stat st {};
  ASSERT_EQ(::lstat(path->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Game arguments can include an access token, so group and others get no access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  remove_pending_argfiles();
}

TEST(WriteArgfile, FailsWithTheSystemsReason) {
  test::TempDir dir;
  auto missing = write_argfile(dir / "no-such-folder", {"a"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  // The write fails before there is a path to schedule, so a null callback is enough here.
  auto wrapped = java_process_arguments(17, dir / "no-such-folder", {"a"}, nullptr);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error(), "Failed to write @argfile: No such file or directory");
}

TEST(WriteArgfile, NeverWritesThroughALinkOrOverAFile) {
  test::TempDir dir;
  fs::path target = dir.write("target.txt", "keep");
  fs::create_symlink(target, dir / ".vnargs-link.tmp");
  dir.write(".vnargs-file.tmp", "old");

  // Creation has to fail on a taken name of either kind; following the link would replace the
  // content of target.txt.
  for (const char* name : {".vnargs-link.tmp", ".vnargs-file.tmp"}) {
    auto written = write_argfile_at(dir / name, {"a"});
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(), "File exists");
  }
  EXPECT_EQ(dir.read("target.txt"), "keep");
  EXPECT_EQ(dir.read(".vnargs-file.tmp"), "old");
}

// Notes each requested delay and returns at once, so the test does not really wait.
class RecordingSleeper : public Sleeper {
 public:
  void sleep_for(std::chrono::milliseconds d) override { slept.push_back(d); }
  std::vector<std::chrono::milliseconds> slept;
};

TEST(ArgfileLifetime, DeletedAfterItsDelayAndAtExitAtTheLatest) {
  test::TempDir dir;
  auto first = write_argfile(dir.path(), {"a"});
  auto second = write_argfile(dir.path(), {"b"});
  ASSERT_TRUE(first && second);
  // Both names share the folder and the process id, so their last numbers must differ.
  ASSERT_NE(*first, *second);

  RecordingSleeper sleeper;
  delete_argfile_later(*first, sleeper);
  // The deletion runs within the call: on return the single 30-second sleep is recorded and only
  // the first file is gone.
  EXPECT_EQ(sleeper.slept, std::vector<std::chrono::milliseconds>{std::chrono::seconds(30)});
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_TRUE(fs::exists(*second));

  remove_pending_argfiles();
  EXPECT_FALSE(fs::exists(*second));
  // A file already gone is no error.
  delete_argfile_later(*first, sleeper);
}

TEST(JavaProcessArguments, OldJavaTakesTheListNewerJavaOneArgfileReference) {
  test::TempDir dir;
  std::vector<fs::path> scheduled;
  // The callback only notes the path and deletes nothing, so the file can still be read below.
  auto record = [&](const fs::path& p) { scheduled.push_back(p); };

  auto direct = java_process_arguments(8, dir.path(), {"-cp", "", "Main", "a b"}, record);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->args, (std::vector<std::string>{"-cp", "", "Main", "a b"}));
  EXPECT_FALSE(direct->argfile);
  EXPECT_TRUE(scheduled.empty());

  auto viafile = java_process_arguments(9, dir.path(), {"-cp", "", "Main"}, record);
  ASSERT_TRUE(viafile) << viafile.error();
  ASSERT_TRUE(viafile->argfile);
  EXPECT_EQ(viafile->args, std::vector<std::string>{"@" + viafile->argfile->string()});
  EXPECT_EQ(scheduled, std::vector<fs::path>{*viafile->argfile});
  EXPECT_EQ(dir.read(viafile->argfile->filename().string()), "\"-cp\"\n\"\"\n\"Main\"\n");
  remove_pending_argfiles();
}

}  // namespace
}  // namespace vm::game
