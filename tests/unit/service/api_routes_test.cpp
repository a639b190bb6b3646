#include "service/api_routes.hpp"

#include <gtest/gtest.h>

namespace vm::service {
namespace {

HttpHead head_with(long status, std::optional<std::string> content_type) {
  HttpHead h;
  h.status = status;
  if (content_type) h.headers.push_back({"Content-Type", *content_type});
  return h;
}

TEST(IsJsonResponse, ContentTypes) {
  struct Case {
    std::optional<std::string> type;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"APPLICATION/JSON; charset=UTF-8", true},
      {"application/problem+json", true},
      {"text/plain; x=+JSON", true},
      {"text/html", false},
      {"application/jsonp", true},  // contains the text, as the rule says
      {"", false},
      {std::nullopt, false},
      {"application/json\x01", false},
      {"application/json\tq=1", true},
      {"application/json \xc3\xa9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_response(head_with(200, c.type)), c.json) << (c.type ? *c.type : "(none)");
  }
}

TEST(IsJsonResponse, HeaderNameIsCaseInsensitive) {
  HttpHead h;
  h.status = 200;
  h.headers.push_back({"content-type", "application/json"});
  EXPECT_TRUE(is_json_response(h));
}

TEST(IsRouteFailure, StatusAndContentType) {
  struct Case {
    long status;
    std::optional<std::string> type;
    bool failure;
  };
  const Case cases[] = {
      {502, "application/json", true}, {503, std::nullopt, true}, {504, "text/html", true},
      {520, "application/json", true}, {521, std::nullopt, true}, {522, std::nullopt, true},
      {523, std::nullopt, true},       {524, std::nullopt, true}, {500, "text/html", false},
      {501, std::nullopt, false},      {505, std::nullopt, false}, {519, std::nullopt, false},
      {525, std::nullopt, false},      {404, "text/html", false}, {401, "application/json", false},
      {429, std::nullopt, false},      {301, std::nullopt, false}, {204, std::nullopt, false},
      {200, "text/html", true},        {200, std::nullopt, true}, {201, "text/plain", true},
      {200, "application/json", false}, {206, "application/vnd.x+json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_route_failure(head_with(c.status, c.type)), c.failure)
        << c.status << " " << (c.type ? *c.type : "(none)");
  }
}

TEST(ReadErrorDetail, Bodies) {
  struct Case {
    std::string body;
    std::string detail;
  };
  const Case cases[] = {
      {R"({"detail":"Pack not found"})", "Pack not found"},
      {R"({"detail":""})", R"({"detail":""})"},
      {R"({"detail":"   "})", R"({"detail":"   "})"},
      {R"({"detail":{"code":7}})", R"({"code":7})"},
      {R"({"detail":null})", "null"},
      {R"({"detail":42})", "42"},
      {R"({"message":"x"})", R"({"message":"x"})"},
      {R"("Service paused")", "Service paused"},
      {R"("  ")", R"("  ")"},
      {"<html><body>Bad gateway</body></html>", "<html><body>Bad gateway</body></html>"},
      {"", ""},
      {R"({"detail":"a","detail":"b"})", R"({"detail":"a","detail":"b"})"},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    r.status = 400;
    r.body = c.body;
    EXPECT_EQ(read_error_detail(r), c.detail) << c.body;
  }
}

TEST(ReadErrorDetail, UnreadableBodyIsEmpty) {
  HttpResponse r;
  r.status = 500;
  r.body = "partial";
  r.body_error = "connection reset";
  EXPECT_EQ(read_error_detail(r), "");
}

TEST(ApiRoutes, ListAndRemember) {
  RouteState state;
  Api api({"https://a.example/api/v1", "https://b.example/api/v1"}, state);
  EXPECT_EQ(list_api_routes(api), (std::vector<std::string>{"https://a.example/api/v1", "https://b.example/api/v1"}));
  remember_api_route(api, "https://b.example/api/v1");
  EXPECT_EQ(state.get(), 1u);
  EXPECT_EQ(list_api_routes(api), (std::vector<std::string>{"https://b.example/api/v1", "https://a.example/api/v1"}));
  EXPECT_EQ(active_api_base(api), "https://b.example/api/v1");
  remember_api_route(api, "https://elsewhere.example/api/v1");
  EXPECT_EQ(state.get(), 0u);
  state.set(7);  // out of range counts as the primary
  EXPECT_EQ(list_api_routes(api).front(), "https://a.example/api/v1");
}

TEST(ApiRoutes, SameBaseTwiceIsListedOnce) {
  RouteState state;
  Api api({"https://a.example/api/v1", "https://a.example/api/v1"}, state);
  EXPECT_EQ(list_api_routes(api), (std::vector<std::string>{"https://a.example/api/v1"}));
}

TEST(ApiRoutes, BuildBasesAndVersionHeader) {
  ASSERT_EQ(api_bases().size(), 2u);
  EXPECT_EQ(&default_api().routes(), &active_route_index());
  EXPECT_EQ(launcher_version_header_value(), "0.5.4");
  AppHandle app;
  EXPECT_EQ(&api_of(app), &default_api());
}

TEST(ApiRoutes, ApiOrigin) {
  RouteState state;
  Api api({"http://127.0.0.1:4100/api/v1", "https://mirror.example/api/v1"}, state);
  EXPECT_TRUE(is_api_origin(api, "http://127.0.0.1:4100/files/a.jar"));
  EXPECT_TRUE(is_api_origin(api, "https://MIRROR.example:443/x"));
  EXPECT_FALSE(is_api_origin(api, "http://127.0.0.1:4101/files/a.jar"));
  EXPECT_FALSE(is_api_origin(api, "http://mirror.example/x"));
  EXPECT_FALSE(is_api_origin(api, "https://mirror.example.evil/x"));
  EXPECT_FALSE(is_api_origin(api, "not a url"));
}

TEST(UrlOrigin, Forms) {
  EXPECT_EQ(url_origin("https://Host.Example/a?b"), "https://host.example:443");
  EXPECT_EQ(url_origin("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(url_origin("relative/path"), std::nullopt);
}

TEST(RouteAttempt, FailureText) {
  RouteAttempt a;
  a.last_failure = "https://b/api/v1: Connection refused";
  EXPECT_EQ(a.failure_text("heartbeat"), "heartbeat failed on all API routes: https://b/api/v1: Connection refused");
  a.client_failed = true;
  EXPECT_EQ(a.failure_text("heartbeat"), "failed to build HTTP client");
}

}  // namespace
}  // namespace vm::service
