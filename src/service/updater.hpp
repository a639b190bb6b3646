#pragma once
// The launcher's own version, the update check, the official download address
// and where the running launcher lies. The launcher never installs updates
// itself: the player takes a new one from the official download address.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "core/app_handle.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "service/api_routes.hpp"

namespace vm::service {

// The service's answer to the update check.
struct UpdateCheck {
  bool update_available = false;
  std::optional<std::string> version;
  std::optional<std::uint64_t> size;
  static constexpr const char* kRecordName = "UpdateCheck";
  static auto fields() {
    return std::tuple{rec::required("update_available", &UpdateCheck::update_available),
                      rec::nullable("version", &UpdateCheck::version), rec::nullable("size", &UpdateCheck::size)};
  }
};

// The answer of check_for_update.
struct UpdateInfo {
  bool available = false;
  std::string version;
  std::uint64_t size = 0;
  static constexpr const char* kRecordName = "UpdateInfo";
  static auto fields() {
    return std::tuple{rec::required("available", &UpdateInfo::available),
                      rec::required("version", &UpdateInfo::version), rec::required("size", &UpdateInfo::size)};
  }
};

// The answer of get_launcher_install_state.
struct LauncherInstallState {
  std::string current_version;
  std::string current_path;
  bool running_from_update_dir = false;
  std::string official_download_url;
  static constexpr const char* kRecordName = "LauncherInstallState";
  static auto fields() {
    return std::tuple{rec::required("current_version", &LauncherInstallState::current_version),
                      rec::required("current_path", &LauncherInstallState::current_path),
                      rec::required("running_from_update_dir", &LauncherInstallState::running_from_update_dir),
                      rec::required("official_download_url", &LauncherInstallState::official_download_url)};
  }
};

std::string get_launcher_version();
// "Network error: {}" when no base answers, "Parse error: {}" for an
// unreadable 2xx answer; any other status means "no update".
Result<UpdateInfo> check_for_update(AppHandle& app);
// "{active base}/launcher/download?os=linux&arch=x64".
std::string build_official_download_url(const Api& api);
// Opens it in the default browser (never through a shell).
Status open_launcher_download(AppHandle& app);
LauncherInstallState get_launcher_install_state(AppHandle& app);

// The update folder below the application data folder.
std::filesystem::path launcher_update_dir(const std::filesystem::path& app_data_dir);
// Whether canonical `path` lies below canonical `dir`, component by component.
bool path_lies_below(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace vm::service
