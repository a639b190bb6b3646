/*
 * Answers small questions about the machine and the running program through Linux and GLib calls,
 * turning a failure into something the caller can test: 0, an error text or no path.
 */
#include "platform/linux/linux_system.hpp"

#include <sys/sysinfo.h>

#include <string>
#include <system_error>

#include <gio/gio.h>

namespace vm::platform {
namespace {

class LinuxSystem final : public System {
 public:
  std::uint64_t total_memory_bytes() override {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    // totalram counts units of mem_unit bytes, widened before multiplying: 4194304 units of 4096
    // give 17179869184 bytes.
    return static_cast<std::uint64_t>(info.totalram) * static_cast<std::uint64_t>(info.mem_unit);
  }

  Status open_uri(std::string_view uri) override {
    std::string text(uri);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
      // The message belongs to the GError, so it is copied before that is freed.
      std::string reason = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return fail("could not open {}: {}", text, reason);
    }
    return {};
  }

  std::optional<std::filesystem::path> current_exe() override {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
  }
};

}  // namespace

std::unique_ptr<System> make_linux_system() { return std::make_unique<LinuxSystem>(); }

}  // namespace vm::platform
