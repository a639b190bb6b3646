// The agent's metadata prefetch over the API routes, and what of its answer
// becomes the Java 8 property.
#include <gtest/gtest.h>

#include "game/command_line.hpp"
#include "loopback_service.hpp"
#include "support/headless_app.hpp"

namespace vm::game {
namespace {

TEST(YggdrasilPrefetch, AsksTheServiceWithoutABearerToken) {
  test::LoopbackService service;
  test::LoopbackApi api(service);
  test::HeadlessApp app;
  app.handle().api = &api.api();
  service.on("GET", "/yggdrasil", [](const httplib::Request&, httplib::Response& res) {
    test::LoopbackService::answer_json(res, 200, R"({"meta":{}})");
  });

  auto answer = yggdrasil_prefetch(app.handle())();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"meta":{}})");
  EXPECT_EQ(prefetched_metadata_value(*answer), "eyJtZXRhIjp7fX0=");
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/v1/yggdrasil");
  EXPECT_EQ(requests[0].authorization, "");

  // A refusal is an answer, but not one the property is made from.
  service.on("GET", "/yggdrasil", [](const httplib::Request&, httplib::Response& res) {
    test::LoopbackService::answer_json(res, 404, R"({"detail":"no"})");
  });
  answer = yggdrasil_prefetch(app.handle())();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_FALSE(prefetched_metadata_value(*answer));
}

TEST(YggdrasilPrefetch, NoAnswerFromAnyBaseIsNone) {
  service::RouteState routes;
  // Port 9 on loopback: nothing listens there.
  service::Api api({"http://127.0.0.1:9/api/v1", "http://127.0.0.1:9/api/v1"}, routes);
  test::HeadlessApp app;
  app.handle().api = &api;
  EXPECT_FALSE(yggdrasil_prefetch(app.handle())());
}

}  // namespace
}  // namespace vm::game
