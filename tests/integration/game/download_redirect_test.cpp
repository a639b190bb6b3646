// File downloads, checked by their hash, may follow redirects to another
// origin (a file store apart from the service), with no bearer token there.
#include <gtest/gtest.h>

#include "devservice/java_routes.hpp"
#include "devservice/packs_routes.hpp"
#include "game/java_download.hpp"
#include "packs/install_layout.hpp"
#include "packs/packs_commands.hpp"
#include "packs/sync.hpp"
#include "support/java_runtime_fixture.hpp"
#include "support/packs_test_helpers.hpp"

namespace vm::game {
namespace {

using devservice::Reply;
using devservice::Side;

// Two services run side by side: the one in env_ plays the launcher's own, and store_, on its own
// port, counts as another origin. Tests put the address from moved() into a file's download_url,
// run the real download, then check the files on disk and what the store recorded.
class DownloadRedirectTest : public ::testing::Test {
 protected:
  DownloadRedirectTest() {
    if (auto started = store_.start(); !started) throw std::runtime_error(started.error());
  }
  // The file behind the service's address `path`: redirected with `status`
  // to the store, which answers `content`.
  std::string moved(const std::string& path, int status, const std::string& content) {
    // Both scripts are given without a count and so serve one request each: a file can be fetched
    // once through its redirect, and a second fetch would not be redirected again.
    env_.service().script("GET", path, Reply::redirect(status, store_.base(Side::Primary) + "/store" + path));
    store_.script("GET", "/store" + path, Reply::text(200, "application/octet-stream", content));
    return env_.base(Side::Primary) + path;
  }

  test::ServiceEnv env_;
  devservice::DevService store_;  // another origin
};

TEST_F(DownloadRedirectTest, PackFilesArriveFromAnotherOrigin) {
  env_.sign_in("player");
  devservice::PackSpec pack;
  pack.id = "pack-1";
  int status_index = 0;
  for (int status : {301, 302, 303, 307, 308}) {
    const std::string name = "f" + std::to_string(status);
    devservice::PackFileSpec file{name, "mods/" + name + ".jar", "content of " + name};
    // Alternates over the list: 301, 303 and 308 need the token while 302 and 307 do not, so both
    // kinds of file cross to the store.
    file.requires_auth = status_index++ % 2 == 0;  // the token goes to the service, not to the store
    file.download_url = moved("/moved/" + name, status, file.content);
    pack.files.push_back(file);
  }
  env_.service().state<devservice::PacksState>().put_pack(pack);

  packs::ClientStreamer streamer([this] { return env_.api().client(); });
  packs::SyncDeps deps = packs::sync_deps_for(env_.app(), streamer);
  // Must be set before download_pack, which takes its verifying key from deps.
  deps.key = packs::VerifyingKey{*devservice::test_verifying_key_hex()};
  auto synced = packs::download_pack(env_.app(), deps, pack.id, {});
  ASSERT_TRUE(synced) << synced.error();
  const auto instance = packs::instances_dir(env_.app()) / pack.id;
  for (const auto& f : pack.files) EXPECT_EQ(test::read_test_file(instance / f.path), f.content) << f.path;
  for (const auto& r : store_.requests()) EXPECT_FALSE(r.header("Authorization")) << r.path;
  // Five files, five requests: each came through the store exactly once. Without this count, the
  // header check above would also pass on an empty list.
  EXPECT_EQ(store_.requests().size(), pack.files.size());
}

TEST_F(DownloadRedirectTest, JavaFilesArriveFromAnotherOrigin) {
  constexpr std::uint8_t kMajor = 21;
  auto spec = test::small_java_runtime();
  // Taken by reference, so the new addresses land in spec itself; this has to happen before
  // put_runtime hands it to the service.
  for (auto& f : spec.files) f.download_url = moved("/moved-java/" + f.path, 302, f.content);
  env_.service().state<devservice::JavaState>().put_runtime(kMajor, spec);
  test::JavaDownloadParts parts(env_);
  auto installed = download_java(env_.app(), parts.deps(), kMajor);
  ASSERT_TRUE(installed) << installed.error();
  for (const auto& f : spec.files)
    EXPECT_EQ(test::read_test_file(java_runtime_dir(env_.app(), kMajor) / f.path), f.content) << f.path;
  // As many store requests as files means that none was fetched twice or came straight from the
  // service.
  EXPECT_EQ(store_.requests().size(), spec.files.size());
}

}  // namespace
}  // namespace vm::game
