/*
 * Asks the service whether a newer launcher exists, builds the address it can be downloaded from,
 * and reports where the running executable lies. The check and the download address use the same
 * platform constants, so both speak of the same build. No result is kept between calls: each
 * download address is built from the API base active at that moment.
 */
#include "service/updater.hpp"

#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/system.hpp"
#include "service/api_url.hpp"
#include "service/platform_ids.hpp"

namespace vm::service {

namespace fs = std::filesystem;

std::string get_launcher_version() { return format_app_version(); }

Result<UpdateInfo> check_for_update(AppHandle& app) {
  const std::string version = format_app_version();
  ApiRequest request;
  request.path = fmt::format("/launcher/check?current_version={}&os={}&arch={}", percent_encode(version),
                             kPlatformOs, kPlatformArch);
  auto answer = send_with_failover(api_of(app), "check launcher update", request);
  if (!answer) return fail("Network error: {}", answer.error());
  if (answer->status < 200 || answer->status > 299) return UpdateInfo{false, version, 0};
  auto body = answer->read_body();
  if (!body) return fail("Parse error: {}", body.error());
  auto check = parse_record<UpdateCheck>(*body);
  if (!check) return fail("Parse error: {}", check.error());
  // A null version falls back to the running one and a null size to 0, so an update announced with
  // both null gives {true, own version, 0}. A size of 0 can therefore also mean unknown.
  return UpdateInfo{check->update_available, check->version.value_or(version), check->size.value_or(0)};
}

std::string build_official_download_url(const Api& api) {
  return fmt::format("{}/launcher/download?os={}&arch={}", active_api_base(api), kPlatformOs, kPlatformArch);
}

Status open_launcher_download(AppHandle& app) {
  const std::string url = build_official_download_url(api_of(app));
  if (!app.system || !app.system->open_uri(url)) return fail_text("Windows could not open the official download URL");
  return {};
}

fs::path launcher_update_dir(const fs::path& app_data_dir) { return app_data_dir / "launcher-updates" / "versions"; }

// Whole components are compared, so /a/bc does not match /a/b although the text begins the same.
bool path_lies_below(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

LauncherInstallState get_launcher_install_state(AppHandle& app) {
  LauncherInstallState state;
  state.current_version = format_app_version();
  std::optional<fs::path> exe = app.system ? app.system->current_exe() : std::nullopt;
  if (exe) state.current_path = to_valid_utf8(exe->string());
  if (exe && app.app_data_dir) {
    if (auto data = app.app_data_dir()) {
      std::error_code dir_error, exe_error;
      // canonical needs an existing path: without an update folder dir_error is set and the flag
      // stays false. Resolving both sides lets them match through symbolic links.
      fs::path dir = fs::canonical(launcher_update_dir(*data), dir_error);
      fs::path file = fs::canonical(*exe, exe_error);
      if (!dir_error && !exe_error) state.running_from_update_dir = path_lies_below(file, dir);
    }
  }
  state.official_download_url = build_official_download_url(api_of(app));
  return state;
}

}  // namespace vm::service
