// Every check of the launch that ends it before the game starts, each with
// its exact text, against the fake service and a synchronised pack; what a
// failure leaves behind (the running pack, the stored tokens and device key,
// leftovers of earlier launches).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/folder_lock.hpp"
#include "core/settings_store.hpp"
#include "game/device_identity.hpp"
#include "game/game_commands.hpp"
#include "launch_fixture.hpp"
#include "service/player_session.hpp"
#include "support/packs_test_helpers.hpp"
#include "support/zip_writer.hpp"

namespace vm::game {
namespace {

using devservice::DevService;
using devservice::PackFileSpec;
using devservice::PackSpec;
using devservice::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kPack = "pre-pack";

PackFileSpec file(std::string id, std::string path, std::string content, std::string type = "mod") {
  PackFileSpec f;
  f.id = std::move(id);
  f.path = std::move(path);
  f.content = std::move(content);
  f.file_type = std::move(type);
  return f;
}

// A jar that holds the main class.
std::string library_jar(const std::string& main_class) {
  std::string entry = main_class;
  std::replace(entry.begin(), entry.end(), '.', '/');
  const auto zip = test::build_zip({{entry + ".class", test::bytes_of("class bytes")}});
  return std::string(zip.begin(), zip.end());
}

// A pack with a plain client jar, a mod (protected by its folder), a file
// protected by its flag, the agent and a library with the main class.
PackSpec small_pack(bool with_agent = true) {
  PackSpec p;
  p.id = kPack;
  p.java_version = 17;
  p.files = {file("client", "client.jar", "client bytes", "client"), file("mod", "mods/a.jar", "mod bytes"),
             file("readme", "config/readme.txt", "read me")};
  p.files[2].verify_always = true;
  if (with_agent) p.files.push_back(file("agent", "libs/authlib-injector.jar", "agent bytes", "agent"));
  p.files.push_back(file("launch", "libraries/launch.jar", library_jar(p.main_class), "library"));
  return p;
}

// Fails every read of the device key with a store error of its own; every
// other account is the environment's store.
class DeviceKeyUnreadable : public platform::CredentialStore {
 public:
  explicit DeviceKeyUnreadable(platform::CredentialStore& inner) : inner_(inner) {}
  Result<std::optional<std::string>> read(std::string_view account) override {
    if (account == kDeviceKeyAccount) return fail_text("the keyring is locked");
    return inner_.read(account);
  }
  Status write(std::string_view account, std::string_view secret) override { return inner_.write(account, secret); }
  Result<bool> remove(std::string_view account) override { return inner_.remove(account); }

 private:
  platform::CredentialStore& inner_;
};

class LaunchPreconditionsTest : public ::testing::Test {
 protected:
  // Signed in, the pack synchronised; then `change` breaks one thing.
  void prepare(const PackSpec& pack = small_pack(), const char* username = "player") {
    env.service().state<devservice::PacksState>().put_pack(pack);
    tokens = env.env().sign_in(username);
    auto synced = env.sync(pack.id);
    ASSERT_TRUE(synced) << synced.error();
    env.service().clear_requests();
    env.events().clear();
  }

  // The launch's answer; before the running pack is published.
  std::string launch_error(const LaunchDeps& deps) {
    auto started = env.launch(kPack, deps);
    return started ? std::string("started") : started.error();
  }

  // Failures before the running pack was published touch neither it nor the
  // heartbeat, and show the page no status.
  void expect_nothing_published() {
    EXPECT_FALSE(service::running_pack_id().has_value());
    EXPECT_THAT(env.heartbeats(), IsEmpty());
    EXPECT_THAT(env.statuses(), IsEmpty());
  }

  // Failures after it: taken back, and the service told so last.
  void expect_published_then_taken_back() {
    EXPECT_FALSE(service::running_pack_id().has_value());
    auto beats = env.heartbeats();
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[0]["pack_id"], kPack);
    EXPECT_FALSE(beats[1].contains("pack_id"));
  }

  test::LaunchEnv env;
  service::StoredTokens tokens;
};

TEST_F(LaunchPreconditionsTest, StoredPlayerChecks) {
  struct Case {
    const char* name;
    std::function<void(SettingsStore&)> change;
    const char* text;
  } cases[] = {
      {"no player", [](SettingsStore& s) { s.remove("user"); }, "Увійдіть в акаунт."},
      {"not an object", [](SettingsStore& s) { s.set("user", "player"); }, "Підтвердіть email перед запуском гри."},
      {"no email member",
       [](SettingsStore& s) {
         Json user = *s.get("user");
         user.erase("email_verified");
         s.set("user", user);
       },
       "Підтвердіть email перед запуском гри."},
      {"email as text",
       [](SettingsStore& s) {
         Json user = *s.get("user");
         user["email_verified"] = "true";
         s.set("user", user);
       },
       "Підтвердіть email перед запуском гри."},
  };
  prepare();
  Json signed_in = *env.env().settings()->get("user");
  for (const auto& c : cases) {
    env.env().settings()->set("user", signed_in);
    c.change(*env.env().settings());
    EXPECT_EQ(launch_error(env.deps(true)), c.text) << c.name;
    EXPECT_THAT(env.service().requests(), IsEmpty()) << c.name;
  }
  expect_nothing_published();
}

TEST_F(LaunchPreconditionsTest, UnconfirmedEmailFromTheService) {
  prepare(small_pack(), "newcomer");
  EXPECT_EQ(launch_error(env.deps(true)), "Підтвердіть email перед запуском гри.");
}

TEST_F(LaunchPreconditionsTest, CommandReadsItsArgumentsAndAnswersTheRoadsText) {
  prepare();
  env.env().settings()->remove("user");
  CommandTable table;
  register_game_commands(table);
  const Command* command = table.find("launch_game");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->mode, Mode::Task);
  ArgPayload payload;
  // As the page sends it.
  payload.object = *parse_json_strict(R"({"packId":"pre-pack","ramMb":4096,"optionalFileIds":null})");
  auto args = extract_args(*command, payload);
  ASSERT_TRUE(args) << args.error();
  CallContext ctx{env.app(), "main"};
  auto answer = command->body(ctx, *args);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Увійдіть в акаунт.");
}

TEST_F(LaunchPreconditionsTest, CommandPassesNoOptionalIdsAsThePlainManifestRequest) {
  prepare();
  CommandTable table;
  register_game_commands(table);
  const Command* command = table.find("launch_game");
  ASSERT_NE(command, nullptr);
  CallContext ctx{env.app(), "main"};
  struct Case {
    const char* args;
    std::size_t plain, admin;
  } cases[] = {
      {R"({"packId":"pre-pack","ramMb":0})", 1, 0},
      {R"({"packId":"pre-pack","ramMb":0,"optionalFileIds":null})", 1, 0},
      {R"({"packId":"pre-pack","ramMb":0,"optionalFileIds":[]})", 1, 0},
      {R"({"packId":"pre-pack","ramMb":0,"optionalFileIds":[" opt "]})", 0, 1},
  };
  for (const auto& c : cases) {
    env.service().clear_requests();
    ArgPayload payload;
    payload.object = *parse_json_strict(c.args);
    auto args = extract_args(*command, payload);
    ASSERT_TRUE(args) << args.error();
    // Java is not installed here, so the road ends after the manifest.
    EXPECT_FALSE(command->body(ctx, *args)) << c.args;
    EXPECT_EQ(env.service().count("GET", "/packs/pre-pack"), c.plain) << c.args;
    auto admin = env.service().requests("POST", "/launcher/packs/pre-pack/admin-manifest");
    ASSERT_EQ(admin.size(), c.admin) << c.args;
    if (!admin.empty()) {
      EXPECT_EQ(admin[0].json()->at("optional_file_ids"), Json::array({" opt "}));
    }
  }
}

TEST_F(LaunchPreconditionsTest, NoStableRoute) {
  prepare();
  env.service().script("GET", "/launcher/check", Reply::detail(503, "maintenance"), DevService::kAlways);
  EXPECT_EQ(launch_error(env.deps(true)),
            fmt::format("No stable launcher route is available: {}: launcher check HTTP 503; "
                        "{}: launcher check HTTP 503",
                        env.env().base(devservice::Side::Primary), env.env().base(devservice::Side::Mirror)));
  expect_nothing_published();
}

// A renewal the service refuses, or whose answer is no token pair, asks the
// player to sign in again; an outage on both bases is a network error, which
// signing in again would not mend. Neither changes anything stored.
TEST_F(LaunchPreconditionsTest, RefreshRefusedOrUnreachableChangesNothingStored) {
  struct Case {
    const char* name;
    std::function<void()> breakage;
    std::string text;  // a whole text, or a prefix ending in ": "
  } cases[] = {
      {"session revoked", [this] { env.service().auth().logout(tokens.refresh_token); },
       "Failed to refresh token. Please re-login."},
      {"answer without refresh_token",
       [this] {
         env.service().script("POST", "/auth/refresh", Reply::json(200, Json{{"access_token", "a"}}),
                              DevService::kAlways);
       },
       "Failed to refresh token. Please re-login."},
      {"503 on both bases",
       [this] {
         env.service().script("POST", "/auth/refresh", Reply::detail(503, "Service Unavailable"), DevService::kAlways);
       },
       "Network error: refresh launch session failed (503): Service Unavailable"},
      {"throttled",
       [this] { env.service().script("POST", "/auth/refresh", Reply::detail(429, "Slow down"), DevService::kAlways); },
       "Network error: refresh launch session failed (429): Slow down"},
      {"dropped on both bases",
       [this] { env.service().script("POST", "/auth/refresh", Reply::drop(), DevService::kAlways); },
       "Network error: refresh launch session failed on all API routes: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.service().clear_scripts();
    prepare();
    c.breakage();
    const std::string answer = launch_error(env.deps(true));
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(answer.starts_with(c.text)) << answer;
    } else {
      EXPECT_EQ(answer, c.text);
    }
    EXPECT_EQ(env.env().stored_tokens(), tokens);
    EXPECT_TRUE(env.env().settings()->get("user").has_value());
    expect_nothing_published();
  }
}

// One refused refresh is not remembered: the next launch asks the service
// again with the stored token, and goes on when it is accepted.
TEST_F(LaunchPreconditionsTest, TheLaunchAfterARefusedRefreshRefreshesAgainAndGoesOn) {
  prepare();
  for (auto side : {devservice::Side::Primary, devservice::Side::Mirror}) {
    env.service().script("POST", "/auth/refresh", Reply::detail(401, "try again"), 1, side);
  }
  EXPECT_EQ(launch_error(env.deps()), "Failed to refresh token. Please re-login.");
  EXPECT_EQ(env.env().stored_tokens(), tokens);
  const std::size_t refused = env.service().count("POST", "/auth/refresh");
  ASSERT_GE(refused, 1u);
  env.service().clear_scripts();

  // Past the refresh, the next check of the road (no Java here) ends it.
  EXPECT_EQ(launch_error(env.deps()), "Java 17 not found. Please download it in Settings.");
  EXPECT_EQ(env.service().count("POST", "/auth/refresh"), refused + 1);
  EXPECT_NE(env.env().stored_tokens(), tokens) << "the accepted refresh stored its new pair";
}

TEST_F(LaunchPreconditionsTest, JavaRuntimeNotInstalled) {
  prepare();
  // The real check: no runtime on disk.
  EXPECT_EQ(launch_error(env.deps()), "Java 17 not found. Please download it in Settings.");
  expect_nothing_published();
}

TEST_F(LaunchPreconditionsTest, PackFilesOnDisk) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    const char* text;
  } cases[] = {
      {"missing plain file", [](const auto& dir) { std::filesystem::remove(dir / "client.jar"); },
       "Missing file: client.jar. Please run the download first."},
      {"missing protected file", [](const auto& dir) { std::filesystem::remove(dir / "config/readme.txt"); },
       "Missing file: config/readme.txt. Please run the download first."},
      {"flag-protected file changed",
       [](const auto& dir) { test::write_test_file(dir / "config/readme.txt", "READ ME"); },
       "Protected file changed: config/readme.txt. Please run the download again."},
      {"protected file changed", [](const auto& dir) { test::write_test_file(dir / "mods/a.jar", "MOD BYTES"); },
       "Protected file changed: mods/a.jar. Please run the download again."},
      {"protected file longer", [](const auto& dir) { test::write_test_file(dir / "mods/a.jar", "mod bytes!"); },
       "Protected file size mismatch: mods/a.jar. Please run the download again."},
      {"agent removed", [](const auto& dir) { std::filesystem::remove(dir / "libs/authlib-injector.jar"); },
       "Missing file: libs/authlib-injector.jar. Please run the download first."},
      {"protected file is a folder",
       [](const auto& dir) {
         std::filesystem::remove(dir / "config/readme.txt");
         std::filesystem::create_directories(dir / "config/readme.txt");
       },
       "Protected file size mismatch: config/readme.txt. Please run the download again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    c.change(env.instance(kPack));
    EXPECT_EQ(launch_error(env.deps(true)), c.text);
    expect_nothing_published();
  }
}

TEST_F(LaunchPreconditionsTest, UnprotectedFolderPassesAndDigestsCompareAsWritten) {
  prepare();
  // A plain file present as a folder counts as there: the road goes on to
  // the executable (missing here).
  const auto dir = env.instance(kPack);
  std::filesystem::remove(dir / "client.jar");
  std::filesystem::create_directories(dir / "client.jar");
  EXPECT_EQ(launch_error(env.deps(true)), "Java не найдена. Запустите загрузку Java.");

  // The right content under a digest written in upper case never matches.
  PackSpec pack = small_pack();
  std::string upper = sha256_hex(std::string_view(pack.files[1].content));
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  pack.files[1].sha256_text = upper;
  env.service().state<devservice::PacksState>().put_pack(pack);
  EXPECT_EQ(launch_error(env.deps(true)), "Protected file changed: mods/a.jar. Please run the download again.");
}

TEST_F(LaunchPreconditionsTest, AgentNotListed) {
  prepare(small_pack(false));
  EXPECT_EQ(launch_error(env.deps(true)), "authlib-injector.jar not found in pack files. Add it through admin panel.");
  expect_nothing_published();
}

TEST_F(LaunchPreconditionsTest, JavaExecutableGoneAfterTheCheckAndLeftoversCleaned) {
  prepare();
  const auto dir = env.instance(kPack);
  for (const char* name : {".vnargs-1-2.tmp", ".vnargs-.tmp", ".jvm_args", ".vnargs-1-2.txt", "x.vnargs-1.tmp",
                           "sub/.vnargs-3.tmp"})
    test::write_test_file(dir / name, "old");
  std::filesystem::create_directories(dir / ".vnargs-folder.tmp");

  // Java counts as ready, but there is no executable.
  EXPECT_EQ(launch_error(env.deps(true)), "Java не найдена. Запустите загрузку Java.");
  expect_published_then_taken_back();
  EXPECT_THAT(env.statuses(), IsEmpty());
  // The device was proved before the executable was looked up.
  EXPECT_EQ(env.launches().game_tokens().size(), 1u);

  for (const char* gone : {".vnargs-1-2.tmp", ".vnargs-.tmp", ".jvm_args"})
    EXPECT_FALSE(std::filesystem::exists(dir / gone)) << gone;
  for (const char* kept : {".vnargs-1-2.txt", "x.vnargs-1.tmp", "sub/.vnargs-3.tmp", ".vnargs-folder.tmp"})
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
}

// The launch deletes files in the instance folder (leftovers, unlisted files)
// only under the lock a sync holds: a sync running then keeps its ".part"
// files, and the launch goes on once it has ended.
TEST_F(LaunchPreconditionsTest, CleanUpAndPruningWaitForARunningSync) {
  prepare();
  const auto dir = env.instance(kPack);
  test::write_test_file(dir / "mods/a.jar.part", "a sync's download in flight");
  auto lock = folder_lock(dir);
  std::unique_lock held(*lock);
  auto launch = std::async(std::launch::async, [&] { return launch_error(env.deps(true)); });
  EXPECT_EQ(launch.wait_for(std::chrono::seconds(2)), std::future_status::timeout) << "the launch did not wait";
  EXPECT_TRUE(std::filesystem::exists(dir / "mods/a.jar.part"));
  held.unlock();
  EXPECT_EQ(launch.get(), "Java не найдена. Запустите загрузку Java.");
  EXPECT_FALSE(std::filesystem::exists(dir / "mods/a.jar.part"));
}

// "\\" is a separator: a pack that lists "mods\\b.jar" is synchronised once,
// never pruned, and found by the launch.
TEST_F(LaunchPreconditionsTest, APathWrittenWithBackslashesIsFoundWhereTheSyncPutIt) {
  PackSpec pack = small_pack();
  pack.files.push_back(file("b", "mods\\b.jar", "bee"));
  prepare(pack);
  EXPECT_EQ(launch_error(env.deps(true)), "Java не найдена. Запустите загрузку Java.");
  EXPECT_TRUE(std::filesystem::exists(env.instance(kPack) / "mods/b.jar"));
  EXPECT_TRUE(env.events().payloads("sync:removed").empty());
}

TEST_F(LaunchPreconditionsTest, UnreadableDeviceKeyEndsTheLaunchAndIsNotReplaced) {
  prepare();
  const std::string stored_key = base64_encode(Bytes(32, 7));
  env.env().store().put(kDeviceKeyAccount, stored_key);
  DeviceKeyUnreadable store(env.env().store());
  env.app().credentials = &store;
  const int writes = env.env().store().writes();

  EXPECT_EQ(launch_error(env.deps(true)), "the keyring is locked");
  EXPECT_EQ(env.env().store().get(kDeviceKeyAccount), stored_key);
  EXPECT_EQ(env.env().store().writes(), writes + 1);  // only the launch's refreshed token pair
  EXPECT_EQ(env.service().count("POST", "/launcher/device-challenge"), 0u);
  expect_published_then_taken_back();
}

TEST_F(LaunchPreconditionsTest, ServiceRefusingTheDeviceEndsTheLaunchAfterTakingThePackBack) {
  prepare();
  env.service().script("POST", "/launcher/game-token", Reply::detail(403, "Invalid device signature"));
  EXPECT_EQ(launch_error(env.deps(true)),
            "Game session network error: request game token failed (403): Invalid device signature");
  expect_published_then_taken_back();
}

}  // namespace
}  // namespace vm::game
