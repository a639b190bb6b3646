// The Linux system services against the real machine.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/linux_system.hpp"

namespace vm::platform {
namespace {

TEST(LinuxSystem, MemoryAndExecutable) {
  auto system = make_linux_system();
  // The floor is 64 MiB, 67108864 bytes: a 16 GiB machine's size given in KiB, 16777216, would
  // fall below it.
  EXPECT_GT(system->total_memory_bytes(), 64ull << 20);
  auto exe = system->current_exe();
  ASSERT_TRUE(exe.has_value());
  // The kernel points this link at the running binary, here the test itself.
  EXPECT_EQ(*exe, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_TRUE(exe->is_absolute());
}

TEST(LinuxSystem, AnAddressNoHandlerTakesIsAnError) {
  auto system = make_linux_system();
  auto opened = system->open_uri("vorn-no-such-scheme:///x");
  // Fatal, since the error text is read next.
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error(), ::testing::HasSubstr("vorn-no-such-scheme:///x"));
}

}  // namespace
}  // namespace vm::platform
