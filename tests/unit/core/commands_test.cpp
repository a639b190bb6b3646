/*
 * Tests the step between a raw call and a command's body: extract_args reads the payload by the
 * command's argument list and gives either typed values or an error naming the argument and the
 * command. The commands defined here serve only for their argument lists; their bodies are not
 * run. The last test covers lookup and registration in the command table.
 */
#include "core/commands.hpp"

#include <gtest/gtest.h>

namespace vm {
namespace {

// The body only has to exist for the command to be complete, so it just answers null.
Command command(std::string name, std::vector<ArgSpec> args) {
  return Command{std::move(name), Mode::Now, std::move(args), [](CallContext&, const Args&) -> Result<Json> {
                   return Json(nullptr);
                 }};
}

// The parse result is used without a check, so `text` must be valid JSON. The leading false marks
// a JSON payload; true stands for one of raw bytes.
ArgPayload json_payload(std::string_view text) { return ArgPayload{false, *parse_json_strict(text)}; }

const Command kSaveSettings = command("save_settings", {{"ramMb", ArgType::U32}, {"installDir", ArgType::OptText}});
const Command kPing = command("ping_server", {{"address", ArgType::Text}, {"port", ArgType::U16}});
// The order of the list matters: arguments are checked in this order and the first failure is the
// one reported.
const Command kLaunch = command("launch_game", {{"packId", ArgType::Text},
                                                {"ramMb", ArgType::U32},
                                                {"optionalFileIds", ArgType::OptTextList}});
const Command kJava = command("check_java", {{"version", ArgType::U8}});
const Command kNotes = command("get_notifications", {{"unreadOnly", ArgType::Bool}});
const Command kMark = command("mark_notifications_read", {{"ids", ArgType::TextList}});
const Command kNone = command("get_app_version", {});

TEST(ExtractArgs, Refusals) {
  struct Case {
    const Command* command;
    const char* payload;
    const char* error;
  };
  // Two kinds of refusal are kept apart. A number outside the range is an "invalid value", such as
  // 70000 for a u16 that ends at 65535 or 256 for a u8 that ends at 255; another JSON type is an
  // "invalid type". For lists the error names the offending element, not the list. A payload of
  // null is treated like an object without keys.
  const Case cases[] = {
      {&kSaveSettings, R"({})",
       "invalid args `ramMb` for command `save_settings`: command save_settings missing required key ramMb"},
      {&kSaveSettings, R"({"installDir":"x"})",
       "invalid args `ramMb` for command `save_settings`: command save_settings missing required key ramMb"},
      {&kPing, R"({"address":"h","port":70000})",
       "invalid args `port` for command `ping_server`: invalid value: integer `70000`, expected u16"},
      {&kSaveSettings, R"({"ramMb":-1})",
       "invalid args `ramMb` for command `save_settings`: invalid value: integer `-1`, expected u32"},
      {&kSaveSettings, R"({"ramMb":"x"})",
       "invalid args `ramMb` for command `save_settings`: invalid type: string \"x\", expected u32"},
      {&kSaveSettings, R"({"ramMb":1024,"installDir":5})",
       "invalid args `installDir` for command `save_settings`: invalid type: integer `5`, expected a string"},
      {&kJava, R"({"version":256})",
       "invalid args `version` for command `check_java`: invalid value: integer `256`, expected u8"},
      {&kNotes, R"({"unreadOnly":"true"})",
       "invalid args `unreadOnly` for command `get_notifications`: invalid type: string \"true\", expected a boolean"},
      {&kMark, R"({"ids":"a"})",
       "invalid args `ids` for command `mark_notifications_read`: invalid type: string \"a\", expected a sequence"},
      {&kLaunch, R"({"packId":"p","ramMb":2048,"optionalFileIds":["a",7]})",
       "invalid args `optionalFileIds` for command `launch_game`: invalid type: integer `7`, expected a string"},
      // The first failing argument in table order decides.
      {&kLaunch, R"({"ramMb":"x","optionalFileIds":[1]})",
       "invalid args `packId` for command `launch_game`: command launch_game missing required key packId"},
      {&kPing, R"(null)",
       "invalid args `address` for command `ping_server`: command ping_server missing required key address"},
  };
  for (const auto& c : cases) {
    auto r = extract_args(*c.command, json_payload(c.payload));
    ASSERT_FALSE(r) << c.payload;
    EXPECT_EQ(r.error(), c.error) << c.payload;
  }
}

TEST(ExtractArgs, BytesPayload) {
  // Both arguments are unreadable in a bytes payload, and again the first one is reported.
  auto r = extract_args(kPing, ArgPayload{true, Json()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `address` for command `ping_server`: command ping_server expected a value for key address "
            "but the IPC call used a bytes payload");
  // A command without arguments never looks at the payload.
  EXPECT_TRUE(extract_args(kNone, ArgPayload{true, Json()}));
  // Even an array, which could not hold named arguments, is accepted here.
  EXPECT_TRUE(extract_args(kNone, json_payload("[1]")));
}

TEST(ExtractArgs, OptionalAbsentNullAndValue) {
  // Leaving an optional argument out and sending null must give the same result: no value.
  for (const char* payload : {R"({"packId":"p","ramMb":2048})", R"({"packId":"p","ramMb":2048,"optionalFileIds":null})"}) {
    auto r = extract_args(kLaunch, json_payload(payload));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->opt_list("optionalFileIds")) << payload;
    EXPECT_EQ(r->text("packId"), "p");
    EXPECT_EQ(r->u32("ramMb"), 2048u);
  }
  // 4294967295 is the largest u32 and must arrive whole. The extra key "x" is not in the argument
  // list and is ignored.
  auto r = extract_args(kLaunch, json_payload(R"({"packId":"p","ramMb":4294967295,"optionalFileIds":["a","b"],"x":1})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->u32("ramMb"), 4294967295u);
  EXPECT_EQ(r->opt_list("optionalFileIds"), (std::vector<std::string>{"a", "b"}));

  // 0 passes, because only the type's own range is checked at this stage; limits that belong to a
  // setting are left to the command.
  auto s = extract_args(kSaveSettings, json_payload(R"({"ramMb":0,"installDir":"/g"})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->opt_text("installDir"), "/g");
}

TEST(ExtractArgs, Getters) {
  auto p = extract_args(kPing, json_payload(R"({"address":"h","port":65535})"));
  auto j = extract_args(kJava, json_payload(R"({"version":17})"));
  auto n = extract_args(kNotes, json_payload(R"({"unreadOnly":true})"));
  auto m = extract_args(kMark, json_payload(R"({"ids":[]})"));
  // All four are dereferenced below, so the test stops if one was refused.
  ASSERT_TRUE(p && j && n && m);
  EXPECT_EQ(p->u16("port"), 65535);
  EXPECT_EQ(j->u8("version"), 17);
  EXPECT_TRUE(n->boolean("unreadOnly"));
  // An empty list is a valid value for a required list.
  EXPECT_TRUE(m->list("ids").empty());
}

TEST(CommandTable, FindsExactNamesOnly) {
  CommandTable table;
  table.add(kPing);
  table.add(kJava);
  EXPECT_NE(table.find("ping_server"), nullptr);
  EXPECT_EQ(table.find("Ping_server"), nullptr);
  EXPECT_EQ(table.find("ping_serverx"), nullptr);
  // Names come back sorted, not in the order in which they were added.
  EXPECT_EQ(table.names(), (std::vector<std::string>{"check_java", "ping_server"}));
  // The second add runs in a child process, which must end with this text on its error output; the
  // table in this process is unchanged.
  EXPECT_DEATH(table.add(kPing), "registered twice");
}

}  // namespace
}  // namespace vm
