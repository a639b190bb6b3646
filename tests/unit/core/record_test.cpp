/*
 * Checks how JSON text becomes typed records and how records become text again. A record type
 * lists its fields once in fields(), and reading, defaults, error texts and writing all follow
 * that list. The strict parser beneath is tested on its own for repeated keys, nesting depth,
 * trailing bytes and item-by-item reading of lists. Most checks compare the exact error text, so
 * rewording a message breaks them.
 */
#include "core/record.hpp"

#include <gtest/gtest.h>

namespace vm {
namespace {

// The nested record. Its kRecordName turns up in messages such as "expected struct Skin", and its
// one field is required, so an empty object is refused.
struct Skin {
  std::string url;
  static constexpr const char* kRecordName = "Skin";
  static auto fields() { return std::tuple{rec::required("url", &Skin::url)}; }
};

// Has one field of each kind: required, defaulted, optional, and optional with a nested record.
// The order in fields() is part of the format, since it gives the positions in the array form and
// the order of the written keys.
struct User {
  std::string id;
  bool email_verified = false;
  std::optional<std::string> skin_url;
  std::optional<Skin> skin;
  static constexpr const char* kRecordName = "User";
  static auto fields() {
    return std::tuple{rec::required("id", &User::id),
                      rec::with_default("email_verified", &User::email_verified, false),
                      rec::optional("skin_url", &User::skin_url), rec::optional("skin", &User::skin)};
  }
};

// One field for each unsigned width. All have defaults, so a case can give a single key and test
// its range alone.
struct Numbers {
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t d = 0;
  static constexpr const char* kRecordName = "Numbers";
  static auto fields() {
    return std::tuple{rec::with_default("a", &Numbers::a, 0), rec::with_default("b", &Numbers::b, 0),
                      rec::with_default("c", &Numbers::c, 0u), rec::with_default("d", &Numbers::d, 0u)};
  }
};

TEST(RecordRead, ObjectFormSkipsUndeclaredKeysAndAppliesDefaults) {
  // The undeclared value is nested on purpose: it has to be skipped as a whole before "id" is
  // reached.
  auto u = parse_record<User>(R"({"extra":[1,{"x":2}],"id":"u1"})");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->id, "u1");
  EXPECT_FALSE(u->email_verified);
  EXPECT_FALSE(u->skin_url);
  EXPECT_FALSE(u->skin);
}

TEST(RecordRead, OptionalNullAbsentAndValue) {
  auto absent = parse_record<User>(R"({"id":"a"})");
  auto null = parse_record<User>(R"({"id":"a","skin_url":null,"skin":null})");
  auto value = parse_record<User>(R"({"id":"a","skin_url":"s","skin":{"url":"k"},"email_verified":true})");
  ASSERT_TRUE(absent && null && value);
  EXPECT_FALSE(absent->skin_url);
  EXPECT_FALSE(null->skin_url);
  EXPECT_FALSE(null->skin);
  EXPECT_EQ(value->skin_url, "s");
  ASSERT_TRUE(value->skin);
  EXPECT_EQ(value->skin->url, "k");
  EXPECT_TRUE(value->email_verified);
}

TEST(RecordRead, ArrayForm) {
  // Values are matched by position in fields(): id, email_verified, skin_url, skin. The nested
  // record may use the array form too.
  auto full = parse_record<User>(R"(["u2", true, "s", ["k"]])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->id, "u2");
  EXPECT_TRUE(full->email_verified);
  EXPECT_EQ(full->skin_url, "s");
  EXPECT_EQ(full->skin->url, "k");

  // Missing values at the end are filled in like absent keys, provided that the required ones are
  // there.
  auto shortened = parse_record<User>(R"(["u3"])");
  ASSERT_TRUE(shortened) << shortened.error();
  EXPECT_FALSE(shortened->email_verified);
  EXPECT_FALSE(shortened->skin_url);

  // With nothing for the required id, the array form reports its length, where the object form
  // would name the missing field.
  EXPECT_EQ(parse_record<User>("[]").error(), "invalid length 0, expected struct User with 4 elements");
  EXPECT_EQ(parse_record<User>(R"(["a",true,null,null,5])").error(),
            "invalid length 5, expected struct User with 4 elements");
}

TEST(RecordRead, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","skin":{"url":"x","url":"y"}})", "duplicate field `url`"},
      {R"({"email_verified":true})", "missing field `id`"},
      {R"({"id":"a","skin":{}})", "missing field `url`"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","email_verified":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"a","skin":"k"})", "invalid type: string \"k\", expected struct Skin"},
      {R"("text")", "invalid type: string \"text\", expected struct User"},
      {R"(null)", "invalid type: null, expected struct User"},
  };
  for (const auto& c : cases) {
    auto r = parse_record<User>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(RecordRead, OnlyADeclaredKeyGivenTwiceIsRefused) {
  // The second text is the expected error, empty when the input is accepted. Repeats count only
  // for declared keys, at whichever level the record declares them; the same value given twice is
  // no excuse. In the last case the repeat is reported although its second value also has the
  // wrong type.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"a","extra":[{"k":1,"k":2}]})", ""},
      {R"({"x":1,"id":"a","x":2})", ""},
      {R"({"x":1,"id":"a","x":{"y":[1]},"x":null})", ""},
      {R"({"id":"a","skin":{"url":"x","n":1,"n":2}})", ""},
      {R"({"id":"a","id":"a"})", "duplicate field `id`"},
      {R"({"id":"a","id":"b","id":"c"})", "duplicate field `id`"},
      {R"({"id":"a","skin":{"url":"x","url":"x"}})", "duplicate field `url`"},
      {R"({"id":"a","email_verified":true,"email_verified":{"deep":[1,2]}})", "duplicate field `email_verified`"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_record<User>(text);
    if (*error == '\0') {
      // Not an ASSERT, so that the remaining cases still run; the value is then read only after a
      // check.
      EXPECT_TRUE(r) << text << ": " << r.error();
      if (r) {
        EXPECT_EQ(r->id, "a");
      }
    } else {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error(), error) << text;
    }
  }
  // A lone value read whole, list elements included.
  EXPECT_EQ(parse_as<std::vector<Skin>>(R"([{"url":"a","z":1,"z":2},{"url":"b"}])")->size(), 2u);
  EXPECT_EQ(parse_as<std::vector<Skin>>(R"([{"url":"a"},{"url":"b","url":"c"}])").error(), "duplicate field `url`");
}

TEST(StrictParse, RepeatedKeysAreRefusedOrKeptLastAsAsked) {
  EXPECT_EQ(parse_json_strict(R"({"a":{"b":1,"b":2}})").error(), "duplicate field `b`");
  // KeepLast replaces the value but keeps the place of the first occurrence, so "a" still comes
  // before "b".
  EXPECT_EQ(dump_compact(*parse_json_strict(R"({"a":1,"b":[],"a":{"c":2}})", RepeatedKeys::KeepLast)),
            R"({"a":{"c":2},"b":[]})");
  // Mark lets the parse succeed and leaves a recognisable marker in place of the repeated member,
  // so the decision can be made when that member is read. Members given once keep their values.
  auto marked = parse_json_strict(R"({"a":1,"b":2,"a":3})", RepeatedKeys::Mark);
  ASSERT_TRUE(marked);
  EXPECT_TRUE(is_repeated_member((*marked)["a"]));
  EXPECT_EQ((*marked)["b"], 2);
  // An object with many keys: every one found, a repeat far down refused.
  std::string many = "{";
  // The text ends with a comma after each pass, so both uses below add one last member and the
  // closing brace.
  for (int i = 0; i < 5000; ++i) many += fmt::format("\"k{}\":{},", i, i);
  EXPECT_EQ(parse_json_strict(many + "\"k4321\":0}").error(), "duplicate field `k4321`");
  auto wide = parse_json_strict(many + "\"end\":0}");
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ((*wide)["k4999"], 4999);
  EXPECT_EQ(wide->size(), 5001u);
}

TEST(StrictParse, NestingIsLimitedTo128Levels) {
  auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Wraps a 0 in the given number of objects: two levels give {"a":{"a":0}}.
  auto objects = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\":";
    text += "0";
    return text + std::string(levels, '}');
  };
  for (auto repeated : {RepeatedKeys::Refuse, RepeatedKeys::Mark, RepeatedKeys::KeepLast}) {
    EXPECT_TRUE(parse_json_strict(arrays(128), repeated));
    EXPECT_TRUE(parse_json_strict(objects(128), repeated));
    EXPECT_EQ(parse_json_strict(arrays(129), repeated).error(), "recursion limit exceeded");
    EXPECT_EQ(parse_json_strict(objects(129), repeated).error(), "recursion limit exceeded");
    // Refused before the rest is read: an unterminated 8 MiB text too.
    EXPECT_EQ(parse_json_strict(std::string(8u << 20, '['), repeated).error(), "recursion limit exceeded");
  }
  // The value of a repeated key that is skipped still counts its levels.
  EXPECT_EQ(parse_json_strict("{\"a\":1,\"a\":" + arrays(128) + "}", RepeatedKeys::Mark).error(),
            "recursion limit exceeded");
}

TEST(RecordRead, DuplicateKeysInDifferentObjectsAreFine) {
  // Repeats are counted within one object; the same key in a parent, a child or a sibling is no
  // repeat.
  auto r = parse_json_strict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})");
  EXPECT_TRUE(r) << r.error();
}

TEST(RecordRead, IntegerRanges) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  // The first case has the largest value of each width, and 256 and 4294967296 are each one too
  // many. A wrong sign or size is an "invalid value", whereas a string, fraction or boolean is an
  // "invalid type".
  const Case cases[] = {
      {R"({"a":255,"b":65535,"c":4294967295,"d":18446744073709551615})", ""},
      {R"({"a":256})", "invalid value: integer `256`, expected u8"},
      {R"({"b":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"c":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"a":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"c":-5})", "invalid value: integer `-5`, expected u32"},
      {R"({"d":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"c":"7"})", "invalid type: string \"7\", expected u32"},
      {R"({"c":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"c":true})", "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = parse_record<Numbers>(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->a, 255);
      EXPECT_EQ(r->d, 18446744073709551615ull);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // Values built in code as signed integers are read by their value.
  EXPECT_EQ(read_as<std::uint32_t>(Json(5)).value(), 5u);
  // Json(-1) holds a signed integer; converted without a check it would wrap to 255 and pass as a
  // u8.
  EXPECT_EQ(read_as<std::uint8_t>(Json(-1)).error(), "invalid value: integer `-1`, expected u8");
  // Above u64: nlohmann reads it as a float.
  EXPECT_EQ(parse_record<Numbers>(R"({"d":18446744073709551616})").error(),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64");
}

TEST(StrictParse, RefusesWhatIsNotOneJsonValue) {
  // Covers text after the value, an empty or blank text, a trailing comma, single quotes, a byte
  // that is not UTF-8, and a comment.
  const char* bad[] = {"{} x", R"({"a":1}})", "", "   ", "[1,]", "{'a':1}", "\"\xff\"", "// c\n{}"};
  for (const char* text : bad) {
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r) << text;
    // The exception prefix of the JSON library must not reach the caller's message.
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_NE(parse_json_strict("{} x").error().find("expected end of input"), std::string::npos);
  EXPECT_TRUE(parse_json_strict(" {\"a\":[1,2]} \n\t"));
}

// The whole text counts, by its length: nothing but white space may follow
// the value, a NUL byte included (the library's lexer takes it for the end).
TEST(StrictParse, EveryByteAfterTheValueCounts) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL, which a plain literal would lose when made into a
  // string. Columns count from 1: {"a":1} takes seven, so the NUL is at column 8. White space
  // after the value is passed over but counted, and a newline starts the next line at column 1.
  const std::pair<std::string, std::string> refused[] = {
      {"{\"a\":1}\0garbage"s, "trailing characters at line 1 column 8"},
      {"123\0\0"s, "trailing characters at line 1 column 4"},
      {"[1] \0"s, "trailing characters at line 1 column 5"},
      {"{}\n\0{}"s, "trailing characters at line 2 column 1"},
  };
  for (const auto& [text, error] : refused) {
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r) << text.size();
    EXPECT_EQ(r.error(), error);
  }
  for (const std::string& text : {"\0{}"s, "\"a\0b\""s, "{\"a\":1\0}"s}) {
    EXPECT_FALSE(parse_json_strict(text)) << "a NUL before or inside the value";
  }
  EXPECT_EQ(parse_json_strict("\"a\\u0000b\""s).value(), Json("a\0b"s)) << "an escaped NUL is text";
}

TEST(RecordWrite, DeclarationOrderAndNullForAbsentOptionals) {
  User u{"z", true, std::nullopt, Skin{"k"}};
  EXPECT_EQ(dump_record(u), R"({"id":"z","email_verified":true,"skin_url":null,"skin":{"url":"k"}})");
  // The null written for skin_url has to read back as an absent optional, or a record could not
  // survive its own output.
  auto back = read_record<User>(write_record(u));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->skin->url, "k");
}

TEST(Json, SortedUsesByteOrderAtEveryDepth) {
  Json j = Json::object();
  j["b"] = 1;
  j["\xc3\xa9"] = 2;  // é, two bytes starting 0xC3
  j["B"] = 3;
  j["a"] = Json::array({Json{{"z", 1}, {"Z", 2}, {"y", 3}}});
  j["\xe2\x82\xac"] = 4;  // €
  j["_"] = 5;
  // The first bytes decide: B is 0x42, _ is 0x5F, a is 0x61, b is 0x62, then 0xC3 and 0xE2. The
  // object inside the array is sorted too, while the array keeps its order.
  EXPECT_EQ(dump_compact(sorted(j)),
            "{\"B\":3,\"_\":5,\"a\":[{\"Z\":2,\"y\":3,\"z\":1}],\"b\":1,\"\xc3\xa9\":2,\"\xe2\x82\xac\":4}");
}

TEST(Json, DumpCompactKeepsUtf8) {
  Json j = {{"name", "Jürgen ✓"}, {"n", 1.5}};
  EXPECT_EQ(dump_compact(j), "{\"name\":\"Jürgen ✓\",\"n\":1.5}");
  // A byte that is not UTF-8 is written as U+FFFD (EF BF BD), so writing such text does not fail.
  EXPECT_EQ(dump_compact(Json("bad\xff")), "\"bad\xef\xbf\xbd\"");
}

TEST(StrictParse, ItemsOfAListAreHandedOverOneByOne) {
  struct Case {
    std::string text;
    std::string items;  // the items handed over, each as compact text, then "|" and the error
  };
  // Items are handed over before the rest of the text is checked. In "[1,2]" followed by a NUL,
  // both items arrive and the error comes afterwards, so a caller must not take the items as final
  // until the whole read has succeeded.
  const std::vector<Case> cases = {
      {R"([1,{"a":[2,{"b":3}]},[],"x",null])", R"(1 {"a":[2,{"b":3}]} [] "x" null |)"},
      {"[]", "|"},
      {R"({"a":1})", "|not a sequence"},
      {"7", "|not a sequence"},
      {R"([1,{"a":1,"a":2},2])", "1 |duplicate field `a`"},
      {R"([1,"stop",2])", R"(1 "stop" |stopped)"},
      {std::string("[1,2]\0[", 7), "1 2 |trailing characters at line 1 column 6"},
      {"[1,[[[[",
       "1 |parse error at line 1, column 8: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    std::string seen;
    // Returning false ends the read, and the text put into error becomes the result's error; the
    // item 2 after "stop" is not delivered.
    auto read = parse_json_strict_items(c.text, RepeatedKeys::Refuse, [&seen](Json& item, std::string& error) {
      seen += dump_compact(item) + " ";
      if (item == "stop") error = "stopped";
      return item != "stop";
    });
    EXPECT_EQ(seen + "|" + (read ? "" : read.error()), c.items) << c.text;
  }
}

TEST(Json, WritingAValueAwayGivesItsCompactTextAndLetsGoOfIt) {
  const std::vector<Json> values = {
      Json::array(), Json::object(), nullptr, Json("bad\xff"), Json(1.5),
      Json::parse(R"([{"user":{"uuid":"u1","skin_url":null},"on":true},[],[1,[2,{"k\"ey":"v"}]],"x",3])"),
      Json::parse(R"({"a\nb":{"c":[1,2]},"d":null,"é":"ü"})"),
  };
  for (const auto& value : values) {
    // The leading "<" shows that the text is appended and does not replace what the string held.
    std::string out = "<";
    // A copy, because the call empties its argument and the original is still needed for the
    // comparison.
    Json consumed = value;
    append_compact_releasing(out, std::move(consumed));
    EXPECT_EQ(out, "<" + dump_compact(value));
    EXPECT_TRUE(consumed.is_null());
  }
}

TEST(Json, DescribeJson) {
  EXPECT_EQ(describe_json(Json("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(describe_json(Json(5)), "integer `5`");
  EXPECT_EQ(describe_json(Json(-5)), "integer `-5`");
  // The ".0" stays, so a float with a whole value can be told from an integer in messages.
  EXPECT_EQ(describe_json(Json(2.0)), "floating point `2.0`");
  EXPECT_EQ(describe_json(Json(false)), "boolean `false`");
  EXPECT_EQ(describe_json(Json(nullptr)), "null");
  EXPECT_EQ(describe_json(Json::object()), "map");
  EXPECT_EQ(describe_json(Json::array()), "sequence");
}

}  // namespace
}  // namespace vm
