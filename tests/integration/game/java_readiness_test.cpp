// The readiness check over a real runtime folder, against the fake service.
#include "game/java_readiness.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/crypto.hpp"
#include "support/java_runtime_fixture.hpp"

namespace vm::game {
namespace {

using devservice::JavaSigning;
using devservice::JavaState;

// Asks is_java_runtime_ready about a runtime folder on disk while the fake service serves, breaks
// or withholds its manifest. One spec feeds both sides: install() publishes it and writes its
// files, and a test then alters the manifest, the disk or the service and asks again. A manifest
// that arrives whole must be signed and match the folder, or the answer is no. A manifest that
// can't be had leaves a present java ready.
constexpr std::uint8_t kMajor = 21;

class JavaReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override { spec_ = test::small_java_runtime(); }

  fs::path dir() { return java_runtime_dir(env_.app(), kMajor); }
  // Serves `spec_` and writes its files to the runtime folder.
  void install() {
    // A test that alters spec_ later has to call put_runtime again before the service serves the
    // change.
    env_.service().state<JavaState>().put_runtime(kMajor, spec_);
    test::write_java_runtime(dir(), spec_);
  }
  bool ready() { return is_java_runtime_ready(env_.app(), source_, kMajor); }
  // The path spells out kMajor, so the two must change together. With a stale path this would
  // count 0 and the checks for no requests would prove nothing.
  std::size_t manifest_requests() { return env_.service().count("GET", "/java/21"); }

  test::ServiceEnv env_;
  JavaManifestSource source_ = test::java_source_for_tests();
  devservice::JavaRuntimeSpec spec_;
};

TEST_F(JavaReadinessTest, AnIntactRuntimeIsReady) {
  install();
  EXPECT_TRUE(ready());
  auto requests = env_.service().requests("GET", "/java/21");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "os=linux&arch=x64");
  EXPECT_FALSE(requests[0].bearer().has_value());
  // Folders play no part, empty or not.
  fs::create_directories(dir() / "lib" / "empty" / "deeper");
  EXPECT_TRUE(ready());
}

TEST_F(JavaReadinessTest, WithoutJavaNothingIsAsked) {
  install();
  // The manifest is served and the other files are intact, so the missing bin/java alone decides
  // the answer.
  fs::remove(dir() / "bin" / "java");
  EXPECT_FALSE(ready());
  EXPECT_EQ(manifest_requests(), 0u);
  fs::remove_all(dir());
  EXPECT_FALSE(ready());
  EXPECT_EQ(manifest_requests(), 0u);
}

TEST_F(JavaReadinessTest, AnUnreachableServiceLeavesThePresentRuntimeReady) {
  // Not even a matching manifest is needed: java on disk is trusted then.
  test::write_test_file(dir() / "bin" / "java", "anything");
  // A reachable service with a manifest would make this file a reason to refuse; here there is
  // nothing to compare it with.
  test::write_test_file(dir() / "unlisted", "x");
  test::await_both_servers(env_);
  env_.service().stop();
  EXPECT_TRUE(ready());
}

TEST_F(JavaReadinessTest, AFailedManifestRequestCountsAsReady) {
  install();
  // The last reply is a 200 with well-formed JSON that is no manifest. It counts as a failed
  // request, unlike a real manifest that lists no files, which is refused further down.
  for (auto reply : {devservice::Reply::detail(500, "boom"), devservice::Reply::detail(404, "Java runtime not found"),
                     devservice::Reply::text(200, "application/json", "{\"id\":1}")}) {
    env_.service().script("GET", "/java/21", reply, devservice::DevService::kAlways);
    EXPECT_TRUE(ready()) << reply.body;
    env_.service().clear_scripts();
  }
}

TEST_F(JavaReadinessTest, SignatureMustBePresentAndValid) {
  // The signature is accepted in upper case. A missing or null one is a refusal, not a failed
  // request that would leave the runtime ready.
  const std::pair<JavaSigning, bool> cases[] = {
      {JavaSigning::Valid, true},      {JavaSigning::UpperCase, true}, {JavaSigning::Absent, false},
      {JavaSigning::Null, false},      {JavaSigning::Empty, false},    {JavaSigning::OddLength, false},
      {JavaSigning::Short, false},     {JavaSigning::Wrong, false},
  };
  // Written once, since the signing mode changes only the manifest; the files match in every
  // round.
  test::write_java_runtime(dir(), spec_);
  for (auto [signing, expected] : cases) {
    spec_.signing = signing;
    env_.service().state<JavaState>().put_runtime(kMajor, spec_);
    EXPECT_EQ(ready(), expected) << static_cast<int>(signing);
  }
}

TEST_F(JavaReadinessTest, ListedFilesMustMatchAndNothingElseMayBeThere) {
  struct Case {
    const char* name;
    std::function<void(devservice::JavaRuntimeSpec&)> change_manifest;
    std::function<void(const fs::path&)> change_disk;
  };
  auto nothing_listed = [](devservice::JavaRuntimeSpec&) {};
  auto nothing_on_disk = [](const fs::path&) {};
  // Each case breaks one side and leaves the other alone through one of the two empty functions
  // above.
  const Case cases[] = {
      {"size differs", [](auto& s) { s.files[3].size_value = s.files[3].content.size() + 1; }, nothing_on_disk},
      {"digest differs", [](auto& s) { s.files[3].sha256_text = sha256_hex(std::string_view("other")); },
       nothing_on_disk},
      {"digest in upper case",
       [](auto& s) {
         // This is the right digest in capitals, still refused: file digests are compared by case,
         // though the signature is not.
         std::string d = sha256_hex(std::string_view(s.files[3].content));
         // toupper is undefined for negative values, hence the cast to unsigned char first.
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         s.files[3].sha256_text = d;
       },
       nothing_on_disk},
      {"same size, other content", nothing_listed,
       [](const fs::path& d) { test::write_test_file(d / "lib" / "modules", std::string(70'000, 'M')); }},
      {"listed file missing", nothing_listed, [](const fs::path& d) { fs::remove(d / "release"); }},
      {"an extra file", nothing_listed, [](const fs::path& d) { test::write_test_file(d / "lib" / "extra.so", "x"); }},
      {"a leftover .part", nothing_listed,
       [](const fs::path& d) { test::write_test_file(d / "bin" / "java.part", "partial"); }},
      {"name differs in case only", nothing_listed,
       [](const fs::path& d) { fs::rename(d / "conf" / "net.properties", d / "conf" / "Net.properties"); }},
      {"listed file is a link to a correct copy", nothing_listed,
       [](const fs::path& d) {
         // The copy goes beside the runtime folder, where it is no extra file. Its content is
         // right, so being a link is what gets it refused.
         fs::rename(d / "release", d.parent_path() / "release-copy");
         fs::create_symlink(d.parent_path() / "release-copy", d / "release");
       }},
      {"a link to a folder outside", nothing_listed,
       [](const fs::path& d) {
         // An empty real folder would be ignored, so the refusal comes from the link itself.
         fs::create_directories(d.parent_path() / "outside");
         fs::create_directory_symlink(d.parent_path() / "outside", d / "lib" / "linked");
       }},
      {"folder where a file is listed", nothing_listed,
       [](const fs::path& d) {
         fs::remove(d / "release");
         fs::create_directories(d / "release");
       }},
      {"execute bit lost on bin/java", nothing_listed,
       [](const fs::path& d) { fs::permissions(d / "bin" / "java", fs::perms(0644)); }},
      {"execute bit lost on an ELF library", nothing_listed,
       [](const fs::path& d) { fs::permissions(d / "lib" / "server" / "libjvm.so", fs::perms(0600)); }},
      {"unsafe path", [](auto& s) { s.files.push_back({"../x", "x", {}, {}, {}}); }, nothing_on_disk},
      {"absolute path", [](auto& s) { s.files.push_back({"C:\\x", "x", {}, {}, {}}); }, nothing_on_disk},
      {"empty path", [](auto& s) { s.files.push_back({"", "", {}, {}, {}}); }, nothing_on_disk},
      {"path listed twice", [](auto& s) { s.files.push_back(s.files[3]); }, nothing_on_disk},
      {"no files listed", [](auto& s) { s.files.clear(); }, nothing_on_disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the parent too, because some cases leave a copy or a folder beside the runtime.
    fs::remove_all(dir().parent_path());
    spec_ = test::small_java_runtime();
    install();
    // Without this, a refusal below could come from the setup and not from the case.
    ASSERT_TRUE(ready());
    c.change_manifest(spec_);
    // Publishes only the manifest. install() would also write the altered spec to disk, bad paths
    // included.
    env_.service().state<JavaState>().put_runtime(kMajor, spec_);
    c.change_disk(dir());
    EXPECT_FALSE(ready());
  }
}

TEST_F(JavaReadinessTest, TheCheckChangesNothingOnDisk) {
  install();
  // The leftover makes the check fail, so this covers the path where a check might be tempted to
  // tidy up.
  test::write_test_file(dir() / "bin" / "java.part", "partial");
  fs::create_directories(dir() / "empty");
  EXPECT_FALSE(ready());
  EXPECT_EQ(test::read_test_file(dir() / "bin" / "java.part"), "partial");
  EXPECT_TRUE(fs::is_directory(dir() / "empty"));
}

}  // namespace
}  // namespace vm::game
