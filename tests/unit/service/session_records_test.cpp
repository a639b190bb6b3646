#include "service/session_records.hpp"

#include <gtest/gtest.h>

#include "service/player_session.hpp"
#include "service/token_vault.hpp"

namespace vm::service {
namespace {

constexpr const char* kFullUser =
    R"({"id":"u1","uuid":"uu","username":"Steve","email":"s@x","email_verified":true,"role":"admin",)"
    R"("is_tester":true,"skin_url":"https://s/k.png"})";

TEST(UserRecord, ReadsBothForms) {
  auto object = parse_record<User>(kFullUser);
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->username, "Steve");
  EXPECT_TRUE(object->is_tester);
  EXPECT_EQ(object->skin_url, "https://s/k.png");

  auto array = parse_record<User>(R"(["u1","uu","Steve","s@x",true,"admin",true,"https://s/k.png"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, *object);

  auto null_skin = parse_record<User>(R"(["u1","uu","Steve","s@x",true,"admin",false,null])");
  ASSERT_TRUE(null_skin) << null_skin.error();
  EXPECT_FALSE(null_skin->skin_url);
}

TEST(UserRecord, DefaultsAndSkippedKeys) {
  auto u = parse_record<User>(
      R"( {"created_at":{"deep":[1,2]},"id":"u1","uuid":"uu","username":"n","email":"e","email_verified":false,"role":"user"} )");
  ASSERT_TRUE(u) << u.error();
  EXPECT_FALSE(u->is_tester);
  EXPECT_FALSE(u->skin_url);
  EXPECT_EQ(serialize_user(*u),
            R"({"id":"u1","uuid":"uu","username":"n","email":"e","email_verified":false,"role":"user",)"
            R"("is_tester":false,"skin_url":null})");
}

TEST(UserRecord, Refusals) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"id":"u1","username":"n","email":"e","email_verified":false,"role":"user"})", "missing field `uuid`"},
      {R"({"id":"u1","id":"u2","uuid":"uu","username":"n","email":"e","email_verified":false,"role":"r"})", "id"},
      {R"({"id":"u1","uuid":"uu","username":"n","email":"e","email_verified":"true","role":"r"})",
       "expected a boolean"},
      {R"(["u1","uu","Steve","s@x",true,"admin",true])", "invalid length 7, expected struct User with 8 elements"},
      {R"(["u1","uu","Steve","s@x",true,"admin",true,null,1])", "invalid length 9"},
      {R"("u1")", "struct User"},
      {R"({"id":"u1"} x)", ""},
  };
  for (const auto& c : cases) {
    auto u = parse_record<User>(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_NE(u.error().find(c.error_part), std::string::npos) << c.text << " -> " << u.error();
  }
}

TEST(UserRecord, StoredValueHasKeysInByteOrder) {
  auto u = parse_record<User>(kFullUser);
  ASSERT_TRUE(u);
  EXPECT_EQ(dump_compact(write_user_value(*u)),
            R"({"email":"s@x","email_verified":true,"id":"u1","is_tester":true,"role":"admin",)"
            R"("skin_url":"https://s/k.png","username":"Steve","uuid":"uu"})");
  auto back = read_record<User>(write_user_value(*u));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *u);
}

TEST(TokenRecords, LengthErrorNamesTheRecord) {
  EXPECT_EQ(parse_record<TokenResponse>(R"(["a"])").error(),
            "invalid length 1, expected struct TokenResponse with 2 elements");
  EXPECT_NE(parse_record<StoredTokens>("5").error().find("struct StoredTokens"), std::string::npos);
}

TEST(RequestBodies, ByteExact) {
  EXPECT_EQ(dump_compact(login_request_body("steve", "pw\"1", std::nullopt)),
            R"({"password":"pw\"1","username":"steve"})");
  EXPECT_EQ(dump_compact(login_request_body("steve", "pw", std::string("123456"))),
            R"({"password":"pw","totp_code":"123456","username":"steve"})");
  EXPECT_EQ(dump_compact(login_request_body(" steve ", "", std::string(""))),
            R"({"password":"","totp_code":"","username":" steve "})");
  EXPECT_EQ(dump_compact(refresh_token_body("rt_1")), R"({"refresh_token":"rt_1"})");
}

TEST(StoredTokensSecret, CompactWithStandardEscapes) {
  EXPECT_EQ(tokens_secret_text({"a b", "c\"\\\n\x01\xc3\xa9/"}),
            "{\"access_token\":\"a b\",\"refresh_token\":\"c\\\"\\\\\\n\\u0001\xc3\xa9/\"}");
}

TEST(LoginFailureDetail, Rules) {
  struct Case {
    std::string body;
    std::string detail;
  };
  const Case cases[] = {
      {R"({"detail":"2FA code required"})", "2FA code required"},
      {R"({"detail":""})", ""},
      {R"({"detail":"  "})", "  "},
      {R"({"detail":{"x":1}})", R"({"detail":{"x":1}})"},
      {R"({"detail":5})", R"({"detail":5})"},
      {R"({"error":"x"})", R"({"error":"x"})"},
      {"Unauthorized", "Unauthorized"},
      {R"("text")", R"("text")"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(login_failure_detail(c.body), c.detail) << c.body;
}

}  // namespace
}  // namespace vm::service
