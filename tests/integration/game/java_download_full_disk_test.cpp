// download_java onto a disk that fills up, against the fake service: the
// answer names the file, and no partial file stays behind to keep the disk
// full. The runtime folder is a small tmpfs in a mount namespace of this
// process's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/java_download.hpp"
#include "support/java_runtime_fixture.hpp"
#include "support/private_mounts.hpp"

namespace vm::game {
namespace {

// Before any thread of this process exists.
const bool kPrivateMounts = test::enter_private_mount_namespace();

constexpr std::uint8_t kMajor = 21;
constexpr std::size_t kKiB = 1024;

std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (!entry.is_directory()) out.push_back(entry.path().lexically_relative(dir).generic_string());
  return out;
}

class JavaDownloadFullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kPrivateMounts) GTEST_SKIP() << "no private mount namespace here";
  }
  fs::path dir() { return java_runtime_dir(env_.app(), kMajor); }

  test::ServiceEnv env_;
  test::JavaDownloadParts parts_{env_};
};

TEST_F(JavaDownloadFullDiskTest, TheAnswerNamesTheFileAndNoPartFileStays) {
  struct Case {
    const char* name;
    std::size_t disk;
    std::size_t modules;  // the largest file, fetched first
    std::string text;
  };
  // A file of up to 256 KiB is held in memory until its body has ended, so a
  // small one meets the full disk only when it is flushed.
  const Case cases[] = {
      {"a large file, while it is written", 128 * kKiB, 1024 * kKiB,
       "Write error for lib/modules: No space left on device"},
      {"a small file, when it is flushed", 64 * kKiB, 100 * kKiB,
       "Flush error for lib/modules: No space left on device"},
  };
  // One transfer at a time: the largest file meets the full disk and no other starts.
  parts_.deps().concurrency = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = test::small_java_runtime();
    spec.files[2].content = std::string(c.modules, 'm');
    env_.service().state<devservice::JavaState>().put_runtime(kMajor, spec);
    test::SmallFileSystem disk(dir(), c.disk);

    Status st = download_java(env_.app(), parts_.deps(), kMajor);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.text);
    EXPECT_EQ(files_below(dir()), std::vector<std::string>{});
    EXPECT_EQ(disk.used_bytes(), 0u) << "the disk is left full";
  }
}

}  // namespace
}  // namespace vm::game
