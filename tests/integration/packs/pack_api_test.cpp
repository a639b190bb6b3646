// The pack API against the fake service: list, manifest, administrator
// manifest and optional files, with and without a stored session.
#include "packs/pack_api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devservice/packs_routes.hpp"
#include "support/service_env.hpp"

namespace vm::packs {
namespace {

using devservice::PackFileSpec;
using devservice::PackSpec;
using devservice::PacksState;
using devservice::Reply;
using devservice::Side;
using ::testing::HasSubstr;

// Each test gets its own service and launcher environment, filled with two packs: pack-1, with one
// ordinary file and two optional ones, and an empty development pack. The tests call the API
// functions through app() and then read the service's request log to see what was really sent.
class PackApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackSpec pack;
    pack.id = "pack-1";
    pack.files = {PackFileSpec{"f1", "mods/a.jar", "aaa"}};
    pack.optional_files = {PackFileSpec{"opt-1", "mods/admin.jar", "admin"}, PackFileSpec{"opt-2", "mods/b.jar", "b"}};
    state().put_pack(pack);
    PackSpec dev;
    dev.id = "dev-pack";
    dev.is_dev = true;
    state().put_pack(dev);
  }
  PacksState& state() { return env.service().state<PacksState>(); }
  AppHandle& app() { return env.app(); }

  vm::test::ServiceEnv env;
};

// Both halves share one request log, so the signed-in call is judged by the last entry: the first
// request has no Authorization header, the second carries the stored access token.
TEST_F(PackApiTest, ListWithoutSessionSendsNoToken) {
  auto list = list_packs(app());
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["id"], "pack-1");
  EXPECT_EQ((*list)[1]["is_dev"], true);
  auto requests = env.service().requests("GET", "/packs/");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "include_dev=true");
  EXPECT_FALSE(requests[0].header("Authorization").has_value());

  auto tokens = env.sign_in("player");
  ASSERT_TRUE(list_packs(app()).ok());
  EXPECT_EQ(env.service().requests("GET", "/packs/").back().bearer(), tokens.access_token);
}

// The list override makes the service answer with a hand-edited entry. Missing is_dev and
// can_download are filled in as false and true, while a missing server_port has no default and
// fails the whole call.
TEST_F(PackApiTest, EntryDefaultsAndUnreadableEntries) {
  Json entry = devservice::pack_summary_json(*state().pack("pack-1"));
  entry.erase("is_dev");
  entry.erase("can_download");
  state().set_list_override(Reply::json(200, Json::array({entry})));
  auto list = list_packs(app());
  ASSERT_TRUE(list.ok()) << list.error();
  // The closing brace in the searched text also pins the place of the two defaults: they end the
  // object, in this order.
  EXPECT_EQ(dump_compact((*list)[0]).find("\"is_dev\":false,\"can_download\":true}") != std::string::npos, true);

  entry.erase("server_port");
  state().set_list_override(Reply::json(200, Json::array({entry})));
  auto bad = list_packs(app());
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error(), HasSubstr("list packs JSON/body decode error: "));
  EXPECT_THAT(bad.error(), HasSubstr("server_port"));
}

// The marker is matched by exact case: the same 426 status with a lower-case detail gives the
// ordinary error text with status and detail.
TEST_F(PackApiTest, OutdatedLauncherMarker) {
  state().set_list_override(Reply::detail(426, "MISSING_LAUNCHER_VERSION"));
  auto outdated = list_packs(app());
  ASSERT_FALSE(outdated.ok());
  EXPECT_EQ(outdated.error(), "LAUNCHER_OUTDATED");

  state().set_list_override(Reply::detail(426, "missing_launcher_version"));
  auto other = list_packs(app());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "list packs failed (426): missing_launcher_version");
}

TEST_F(PackApiTest, ManifestAsReadAndItsFailures) {
  auto manifest = get_pack_manifest(app(), "pack-1");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  // The manifest is handed on as a JSON object, so this counts its top-level keys.
  EXPECT_EQ(manifest->size(), 22u);
  EXPECT_EQ((*manifest)["files"][0]["path"], "mods/a.jar");

  auto missing = get_pack_manifest(app(), "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Network error: get pack manifest failed (404): Pack not found");

  // The id is one encoded path segment; ids that would name another resource never leave.
  EXPECT_FALSE(get_pack_manifest(app(), "a b/c").ok());
  // The blank becomes %20 and the slash %2F, so the id stays one segment. The call itself fails,
  // as no such pack exists; only the logged path matters here.
  EXPECT_EQ(env.service().requests("GET", "/packs/a%20b%2Fc").size(), 1u);
  // Emptied so that the last check sees only requests made for the refused ids.
  env.service().clear_requests();
  for (const char* bad : {"", ".", ".."}) {
    auto r = get_pack_manifest(app(), bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Invalid pack id: ") + bad);
  }
  EXPECT_TRUE(env.service().requests().empty());
}

// Without ids the call is the plain GET and needs no session. With ids it is a POST, which is
// refused before sending when nobody is signed in.
TEST_F(PackApiTest, AdminManifestNeedsSessionOnlyWithIds) {
  auto plain = fetch_admin_pack_manifest(app(), "pack-1", {});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(env.service().count("GET", "/packs/pack-1"), 1u);

  auto refused = fetch_admin_pack_manifest(app(), "pack-1", {"opt-1"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Not logged in");
  EXPECT_EQ(env.service().count("POST", "/launcher/packs/pack-1/admin-manifest"), 0u);

  env.sign_in("admin");
  auto admin = fetch_admin_pack_manifest(app(), "pack-1", {"opt-1", "opt-2", "opt-1"});
  ASSERT_TRUE(admin.ok()) << admin.error();
  // One ordinary file plus two optional ones: the repeated opt-1 is sent to the service as given
  // but comes back once.
  ASSERT_EQ(admin->files.size(), 3u);
  EXPECT_TRUE(admin->files[1].admin_optional);
  auto posts = env.service().requests("POST", "/launcher/packs/pack-1/admin-manifest");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"optional_file_ids":["opt-1","opt-2","opt-1"]})");
  EXPECT_TRUE(posts[0].bearer().has_value());
}

// The same call under three conditions: no session gives a local error text, a player gets the
// service's 403, and an administrator gets the list.
TEST_F(PackApiTest, OptionalMods) {
  auto none = get_admin_optional_mods(app(), "pack-1");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Not logged in");

  env.sign_in("player");
  auto forbidden = get_admin_optional_mods(app(), "pack-1");
  ASSERT_FALSE(forbidden.ok());
  EXPECT_EQ(forbidden.error(), "Network error: list admin optional mods failed (403): Administrator access required");

  env.sign_in("admin");
  auto mods = get_admin_optional_mods(app(), "pack-1");
  ASSERT_TRUE(mods.ok()) << mods.error();
  ASSERT_EQ(mods->size(), 2u);
  EXPECT_EQ((*mods)[0]["id"], "opt-1");
  EXPECT_EQ((*mods)[0]["path"], "mods/admin.jar");
  EXPECT_EQ((*mods)[0].size(), 10u);
}

// The rewrite works in place on a copy, so the fetched manifest keeps the first address for
// comparison. On an unchanged route the rewrite changes nothing; after the switch to route 1 the
// address starts with the mirror's base.
TEST_F(PackApiTest, ManifestUrlsFollowTheActiveRoute) {
  auto manifest = fetch_pack_manifest(app(), "pack-1");
  ASSERT_TRUE(manifest.ok());
  PackManifest m = *manifest;
  rewrite_manifest_urls(app(), m);
  EXPECT_EQ(m.files[0].download_url, manifest->files[0].download_url);
  env.routes().set(1);
  rewrite_manifest_urls(app(), m);
  EXPECT_EQ(m.files[0].download_url, env.service().base(Side::Mirror) + "/pack-files/pack-1/f1");
}

}  // namespace
}  // namespace vm::packs
