// The real JDK reads the argument file we write (and, for Java 8 and older,
// the arguments given one by one) and hands every value to the program
// byte for byte.
#include <gtest/gtest.h>

#include <sstream>

#include "core/encoding.hpp"
#include "game/argfile.hpp"
#include "java_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vm::game {
namespace {

const std::vector<std::string>& awkward_values() {
  static const std::vector<std::string> values = {
      "plain",
      "with space",
      "  leading and trailing  ",
      "double\"quote",
      "\"fully quoted\"",
      "single'quote",
      "'single quoted'",
      "back\\slash",
      "trailing backslash\\",
      "\\\\server\\share\\",
      "escaped-looking \\n \\t \\\" \\\\",
      "tab\there",
      "line\nfeed",
      "carriage\rreturn",
      "form\ffeed",
      "vertical\vtab",
      "#hash first",
      "mid#hash",
      "",
      "non-ASCII: Привіт é 漢字 🙂",
      "@not-an-argfile",
      "-Dlooks=like-an-option",
      "{uuid}",
  };
  return values;
}

// The program's output for a run: the property, then every argument.
struct Echo {
  std::string property;
  std::vector<std::string> args;
};

std::string unhex(const std::string& hex) {
  auto bytes = hex_decode(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

Echo parse_echo(const std::string& out) {
  Echo echo;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("prop=", 0) == 0) echo.property = unhex(line.substr(5));
    if (line.rfind("arg=", 0) == 0) echo.args.push_back(unhex(line.substr(4)));
  }
  return echo;
}

// An empty value last, so that the end of the file is covered as well.
std::vector<std::string> command_line(const std::string& probe) {
  std::vector<std::string> list = {"-Dvm.probe=" + probe, "-cp", test::kJavaFixtures.string(), "PrintArgs"};
  list.insert(list.end(), awkward_values().begin(), awkward_values().end());
  list.push_back("");
  return list;
}

std::vector<std::string> expected_args() {
  auto expected = awkward_values();
  expected.push_back("");
  return expected;
}

class ArgfileJavaTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { test::use_utf8_locale(); }
  test::TempDir dir_;
};

TEST_P(ArgfileJavaTest, JavaReceivesEveryValueByteExact) {
  const std::string probe = "a \"b\" c\\d\\ 'e'\t#f\ng é";
  std::vector<fs::path> scheduled;
  auto prepared = java_process_arguments(static_cast<std::uint8_t>(GetParam()), dir_.path(), command_line(probe),
                                         [&](const fs::path& p) { scheduled.push_back(p); });
  ASSERT_TRUE(prepared) << prepared.error();

  if (GetParam() >= 9) {
    ASSERT_EQ(prepared->args.size(), 1u);
    ASSERT_TRUE(prepared->argfile.has_value());
    EXPECT_EQ(prepared->args[0], "@" + prepared->argfile->string());
    EXPECT_EQ(scheduled, std::vector<fs::path>{*prepared->argfile});
  } else {
    EXPECT_EQ(prepared->args, command_line(probe));
    EXPECT_FALSE(prepared->argfile.has_value());
    EXPECT_TRUE(scheduled.empty());
  }

  auto run = test::run_java(prepared->args, dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Echo echo = parse_echo(run.out);
  EXPECT_EQ(echo.property, probe);
  ASSERT_EQ(echo.args.size(), expected_args().size()) << run.out;
  for (std::size_t i = 0; i < echo.args.size(); ++i) EXPECT_EQ(echo.args[i], expected_args()[i]) << "argument " << i;
}

// 8: the arguments on the command line itself; 17: through the argument file.
INSTANTIATE_TEST_SUITE_P(JavaMajors, ArgfileJavaTest, ::testing::Values(8, 17));

}  // namespace
}  // namespace vm::game
