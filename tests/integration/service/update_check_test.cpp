// The update check and the download address against the fake service.
#include <gtest/gtest.h>

#include "devservice/launcher_routes.hpp"
#include "service/updater.hpp"
#include "support/service_env.hpp"

namespace vm::service {
namespace {

using devservice::Reply;
using devservice::Side;

class UpdateCheckTest : public ::testing::Test {
 protected:
  devservice::DevService& svc() { return env_.service(); }
  test::ServiceEnv env_;
};

TEST_F(UpdateCheckTest, ServiceOffers) {
  auto none = check_for_update(env_.app());
  ASSERT_TRUE(none) << none.error();
  // With no offer set, the service's answer turns into the running version and size 0, so callers
  // always have a version to show.
  EXPECT_EQ(dump_record(*none), R"({"available":false,"version":"0.5.4","size":0})");
  auto check = svc().requests("GET", "/launcher/check").at(0);
  EXPECT_EQ(check.query, "current_version=0.5.4&os=linux&arch=x64");
  EXPECT_EQ(check.header("X-Launcher-Version"), "0.5.4");
  // The check is open to signed-out players, so it carries no token.
  EXPECT_EQ(check.header("Authorization"), std::nullopt);

  // From here on the service offers a higher version; the second check must report its version and
  // size unchanged.
  svc().state<devservice::LauncherState>().set_offer({"0.6.0", 48'000'000});
  auto newer = check_for_update(env_.app());
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_EQ(dump_record(*newer), R"({"available":true,"version":"0.6.0","size":48000000})");
}

TEST_F(UpdateCheckTest, AnswerForms) {
  struct Case {
    const char* name;
    Reply reply;
    // One column serves both outcomes and is compared as a prefix, so a row may give only the
    // start of a parser message.
    std::string expected;  // UpdateInfo JSON, or the error text
  };
  // Only the flag is required: a missing or null version falls back to 0.5.4 and a missing or null
  // size to 0. The array form is read by position and needs all three elements, so two are an
  // error rather than a partial answer.
  const Case cases[] = {
      {"404", Reply::detail(404, "Not Found"), R"({"available":false,"version":"0.5.4","size":0})"},
      {"bare flag", Reply::json(200, Json{{"update_available", true}}), R"({"available":true,"version":"0.5.4","size":0})"},
      {"nulls", Reply::json(200, Json{{"update_available", false}, {"version", nullptr}, {"size", nullptr}}),
       R"({"available":false,"version":"0.5.4","size":0})"},
      {"array of three", Reply::json(200, Json::array({true, "1.0.0", 5})), R"({"available":true,"version":"1.0.0","size":5})"},
      {"missing flag", Reply::json(200, Json{{"version", "1.0.0"}}), "Parse error: missing field `update_available`"},
      {"null flag", Reply::json(200, Json{{"update_available", nullptr}}), "Parse error: invalid type: null, expected a boolean"},
      {"array of two", Reply::json(200, Json::array({true, "1.0.0"})),
       "Parse error: invalid length 2, expected struct UpdateCheck with 3 elements"},
      {"negative size", Reply::json(200, Json{{"update_available", true}, {"size", -1}}), "Parse error: invalid value"},
      {"trailing text", Reply::text(200, "application/json", R"({"update_available":true} x)"), "Parse error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One reply per case on the primary, the base asked first, so each case uses up its own reply.
    svc().script("GET", "/launcher/check", c.reply, 1, Side::Primary);
    auto info = check_for_update(env_.app());
    // Folds success and failure into one string, so a case that succeeds where an error is
    // expected shows the record it returned.
    std::string got = info ? dump_record(*info) : info.error();
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
  }
}

TEST_F(UpdateCheckTest, GatewayErrorsOnBothBasesMeanNoUpdate) {
  // An empty 503 sends the request on to the next base, so both need one for the check to run out
  // of bases.
  svc().script("GET", "/launcher/check", Reply::empty(503), 1, Side::Primary);
  svc().script("GET", "/launcher/check", Reply::empty(503), 1, Side::Mirror);
  auto info = check_for_update(env_.app());
  // An answer did arrive, so the result is no update and not an error, unlike the case below where
  // no base answers.
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->available);
  // The failover left the mirror as the active route, and the download address is built from that
  // route. That is why both addresses below start with the mirror.
  EXPECT_EQ(env_.routes().get(), 1u);
  EXPECT_EQ(build_official_download_url(env_.api()),
            env_.base(Side::Mirror) + "/launcher/download?os=linux&arch=x64");
  EXPECT_EQ(get_launcher_install_state(env_.app()).official_download_url,
            env_.base(Side::Mirror) + "/launcher/download?os=linux&arch=x64");
}

TEST_F(UpdateCheckTest, NoBaseAnswering) {
  svc().stop();
  auto info = check_for_update(env_.app());
  ASSERT_FALSE(info);
  // Only the start is compared, since the network detail after it depends on the system.
  EXPECT_EQ(info.error().rfind("Network error: check launcher update failed on all API routes: ", 0), 0u)
      << info.error();
}

}  // namespace
}  // namespace vm::service
