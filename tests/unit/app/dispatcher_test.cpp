/*
 * Drives dispatch_command with hand-made calls and checks whether each was handled, what was
 * answered and how often. The fixture fills a small command table, and each call carries a reply
 * function from a ReplyLog, which records answers under a lock. Commands in Mode::Now are checked
 * as soon as dispatch returns, while Mode::Task answers come from another thread, so those tests
 * call wait_first before they read the log. The last tests leave the fixture aside and look at the
 * table filled by register_all_commands, including the mode each listed command is registered
 * with.
 */
#include "app/dispatcher.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_registry.hpp"
#include "core/settings_store.hpp"
#include "support/headless_app.hpp"

namespace vm::app {
namespace {

struct Answer {
  bool ok;
  Json value;
};

// Collects every answer of one call, from whichever thread gives it.
class ReplyLog {
 public:
  // The closure keeps a bare pointer to this log, so the log must outlive every call that may
  // still answer through it.
  ReplyFn fn() {
    return [this](bool ok, Json value) {
      std::lock_guard lock(mu_);
      answers_.push_back({ok, std::move(value)});
      // A promise can be set only once, so later answers are just appended. A double answer then
      // shows up as a size of 2 in the test instead of an exception on the answering thread. The
      // lock is still held here, so a thread woken by wait_first cannot get past answers() until
      // this closure is done.
      if (answers_.size() == 1) first_.set_value();
    };
  }
  // Blocks without a timeout: a command that never answers hangs the test rather than failing it.
  void wait_first() { first_future_.wait(); }
  // Returns a copy, so the caller can index it without holding the lock.
  std::vector<Answer> answers() {
    std::lock_guard lock(mu_);
    return answers_;
  }

 private:
  std::mutex mu_;
  std::vector<Answer> answers_;
  std::promise<void> first_;
  // Must stay declared after first_, because members are initialised in declaration order and this
  // one takes its future from first_.
  std::shared_future<void> first_future_ = first_.get_future().share();
};

// The false flag marks a payload of JSON arguments; BytesPayloadIsRefusedBeforeTheBody passes true
// for the bytes form.
ArgPayload object(Json j) { return ArgPayload{false, std::move(j)}; }

// The table holds one command per outcome: an echoed argument, a refusal, a null success and an
// exception. Tests that need a task or another argument type add their own commands to it.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    table.add({"echo_port", Mode::Now, {{"port", ArgType::U16}},
               [this](CallContext& c, const Args& a) -> Result<Json> {
                 // Only echo_port counts its runs, so a zero in body_runs proves that a call was
                 // stopped before this body, not merely that it failed.
                 ++body_runs;
                 caller_label = c.window_label;
                 return Json(a.u16("port"));
               }});
    table.add({"refuse", Mode::Now, {}, [](CallContext&, const Args&) -> Result<Json> { return fail_text("No."); }});
    table.add({"nothing", Mode::Now, {}, [](CallContext&, const Args&) -> Result<Json> { return Json(nullptr); }});
    table.add({"throws", Mode::Now, {}, [](CallContext&, const Args&) -> Result<Json> {
                 throw std::runtime_error("broken");
               }});
  }

  // Dispatches and returns whether it was handled; answers go to `log`.
  bool dispatch(const std::string& name, ArgPayload args, ReplyLog& log, std::string label = "main") {
    // True means the name was found, not that the command succeeded: a refusal, bad arguments or a
    // throwing body still return true, and the failure is seen only in the log.
    return dispatch_command(table, app.handle(), CommandCall{name, std::move(args), std::move(label), log.fn()});
  }

  test::HeadlessApp app;
  CommandTable table;
  std::atomic<int> body_runs{0};
  // A plain string is enough, since its one writer is a Mode::Now body that has finished when
  // dispatch returns.
  std::string caller_label;
};

TEST_F(DispatcherTest, OnlyTheExactNameIsHandled) {
  // Near misses in case, length, leading space and prefix, plus the empty name. Each must return
  // false and leave the log empty, so an unhandled call gets no error answer either.
  for (const char* name : {"Echo_port", "ECHO_PORT", "echo_portx", "echo_por", " echo_port", "", "plugin:echo_port"}) {
    ReplyLog log;
    EXPECT_FALSE(dispatch(name, object({{"port", 1u}}), log)) << name;
    EXPECT_TRUE(log.answers().empty()) << name;
  }
  EXPECT_EQ(body_runs, 0);
}

TEST_F(DispatcherTest, AtOnceCommandAnswersBeforeReturningWithItsCaller) {
  ReplyLog log;
  // The surplus key "extra" must not cause a refusal, and the label differs from the default
  // "main" so that a hard-coded caller would be noticed.
  ASSERT_TRUE(dispatch("echo_port", object({{"port", 25565u}, {"extra", "ignored"}}), log, "overlay"));
  auto answers = log.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, Json(25565));
  EXPECT_EQ(caller_label, "overlay");
}

TEST_F(DispatcherTest, EachOutcomeIsAnsweredExactlyOnce) {
  struct Case {
    const char* name;
    Json args;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"nothing", Json::object(), true, Json(nullptr)},
      {"refuse", Json::object(), false, Json("No.")},
      {"echo_port", {{"port", 70000u}}, false,
       Json("invalid args `port` for command `echo_port`: invalid value: integer `70000`, expected u16")},
      {"echo_port", {{"port", -1}}, false,
       Json("invalid args `port` for command `echo_port`: invalid value: integer `-1`, expected u16")},
      {"echo_port", {{"port", "80"}}, false,
       Json("invalid args `port` for command `echo_port`: invalid type: string \"80\", expected u16")},
      {"echo_port", Json::object(), false,
       Json("invalid args `port` for command `echo_port`: command echo_port missing required key port")},
      {"throws", Json::object(), false, Json("command throws failed: broken")},
  };
  for (const auto& c : cases) {
    // A fresh log per case keeps the count of one tied to that case alone.
    ReplyLog log;
    ASSERT_TRUE(dispatch(c.name, object(c.args), log)) << c.name;
    auto answers = log.answers();
    ASSERT_EQ(answers.size(), 1u) << c.name << " " << c.args.dump();
    EXPECT_EQ(answers[0].ok, c.ok) << c.args.dump();
    EXPECT_EQ(answers[0].value, c.value);
  }
  // Only the well-formed call reached the body.
  EXPECT_EQ(body_runs, 0);
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedBeforeTheBody) {
  ReplyLog log;
  // The JSON part is null here; the refusal must name the bytes payload rather than report a
  // missing key.
  ASSERT_TRUE(dispatch("echo_port", ArgPayload{true, nullptr}, log));
  auto answers = log.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value, Json("invalid args `port` for command `echo_port`: command echo_port expected a value "
                                   "for key port but the IPC call used a bytes payload"));
  EXPECT_EQ(body_runs, 0);
}

TEST_F(DispatcherTest, TaskRunsOnAWorkerAndNothingWaitsForIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> body_started{false};
  std::thread::id body_thread;
  // The body captures the test's locals by reference, so the test has to wait for the answer
  // before it returns.
  table.add({"slow_task", Mode::Task, {{"value", ArgType::Text}},
             [&](CallContext& c, const Args& a) -> Result<Json> {
               body_thread = std::this_thread::get_id();
               body_started = true;
               // If the dispatcher ran this body on the calling thread, it would block here for
               // good, because release is set only after dispatch returns.
               released.wait();
               return Json(a.text("value") + "@" + c.window_label);
             }});
  ReplyLog log;
  ASSERT_TRUE(dispatch("slow_task", object({{"value", "x"}}), log, "main"));
  // The dispatcher returned while the body still waits to be released.
  EXPECT_TRUE(log.answers().empty());
  release.set_value();
  // Besides waiting, this orders the threads: body_thread is not atomic, but it is written before
  // the answer and read only after this wait.
  log.wait_first();
  auto answers = log.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, Json("x@main"));
  EXPECT_TRUE(body_started);
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, TaskArgumentFailureIsAnsweredByTheTask) {
  table.add({"task_port", Mode::Task, {{"port", ArgType::U16}},
             [](CallContext&, const Args&) -> Result<Json> { return Json(nullptr); }});
  ReplyLog log;
  // 65536 is one past the largest u16. Dispatch still returns true, and the refusal arrives
  // through the log; the body would have answered with success, so a false ok shows that it was
  // not used.
  ASSERT_TRUE(dispatch("task_port", object({{"port", 65536u}}), log));
  log.wait_first();
  auto answers = log.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].value,
            Json("invalid args `port` for command `task_port`: invalid value: integer `65536`, expected u16"));
}

TEST_F(DispatcherTest, TwoTasksOfOneCommandRunAtTheSameTime) {
  // Each body waits until both have started: this only ends when neither
  // waits for the other.
  std::atomic<int> started{0};
  std::promise<void> both;
  auto both_started = both.get_future().share();
  table.add({"meet", Mode::Task, {}, [&](CallContext&, const Args&) -> Result<Json> {
               // The atomic increment gives each body its own number, so only one of them sees 2
               // and the promise is set once.
               if (++started == 2) both.set_value();
               both_started.wait();
               return Json(true);
             }});
  ReplyLog first, second;
  ASSERT_TRUE(dispatch("meet", object(Json::object()), first));
  // Both calls go out before either wait. Waiting for the first one earlier would hang, as its
  // body needs the second to start.
  ASSERT_TRUE(dispatch("meet", object(Json::object()), second));
  first.wait_first();
  second.wait_first();
  EXPECT_EQ(first.answers().size(), 1u);
  EXPECT_EQ(second.answers().size(), 1u);
}

// Hostile values for every unsigned argument kind, as the page's text would
// carry them: each is either converted once and read by the body exactly as
// checked, or refused before the body; none may end the process.
TEST_F(DispatcherTest, EveryNumberArgumentIsCheckedAndConvertedInOneStep) {
  struct Kind {
    const char* command;
    ArgType type;
    std::uint64_t max;
    const char* name;
  };
  const Kind kinds[] = {{"take_u8", ArgType::U8, 0xff, "u8"},
                        {"take_u16", ArgType::U16, 0xffff, "u16"},
                        {"take_u32", ArgType::U32, 0xffffffff, "u32"}};
  for (const auto& kind : kinds) {
    // kind is captured by value, so the stored body does not depend on the loop variable.
    table.add({kind.command, Mode::Now, {{"n", kind.type}}, [kind](CallContext&, const Args& a) -> Result<Json> {
                 switch (kind.type) {
                   case ArgType::U8: return Json(a.u8("n"));
                   case ArgType::U16: return Json(a.u16("n"));
                   default: return Json(a.u32("n"));
                 }
               }});
  }
  // Integers: in range for a kind, they are the answer; past it, refused.
  const std::pair<const char*, std::uint64_t> integers[] = {
      {"-0", 0},         {"0", 0},          {"255", 255},
      {"256", 256},      {"65535", 65535},  {"65536", 65536},
      {"4294967295", 4294967295u},          {"4294967296", 4294967296u},
      {"18446744073709551615", 18446744073709551615u},
  };
  // Everything else is refused for every kind with the reader's message.
  const std::pair<const char*, std::string> others[] = {
      {"-1", "invalid value: integer `-1`, expected {}"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected {}"},
      {"-0.0", "invalid type: floating point `-0.0`, expected {}"},
      {"0.0", "invalid type: floating point `0.0`, expected {}"},
      {"1e2", "invalid type: floating point `100.0`, expected {}"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected {}"},
      {"true", "invalid type: boolean `true`, expected {}"},
      {"\"7\"", "invalid type: string \"7\", expected {}"},
      {"null", "invalid type: null, expected {}"},
      {"[1]", "invalid type: sequence, expected {}"},
      {"{}", "invalid type: map, expected {}"},
  };
  // Splices the value unquoted into JSON text, so 256 becomes {"n":256} and "7" with its quotes
  // stays a string. Going through the parser matters: 18446744073709551616 is one past the 64-bit
  // range and arrives as a floating point number, which no C++ integer literal could show.
  auto call = [&](const char* command, const std::string& value) {
    ReplyLog log;
    // EXPECT is used because the ASSERT macros return without a value, which a lambda returning an
    // Answer does not allow.
    EXPECT_TRUE(dispatch(command, object(parse_json_strict(fmt::format(R"({{"n":{}}})", value)).value()), log));
    auto answers = log.answers();
    EXPECT_EQ(answers.size(), 1u);
    // With no answer, a failed placeholder is returned so that the caller's comparisons report it
    // instead of indexing an empty vector.
    return answers.empty() ? Answer{false, Json()} : answers[0];
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (const auto& [text, value] : integers) {
      Answer answer = call(kind.command, text);
      // The same text changes sides with the kind: 256 is refused for u8, whose maximum is 255,
      // but is the answer for u16 and u32.
      if (value <= kind.max) {
        EXPECT_TRUE(answer.ok) << text << ": " << answer.value;
        EXPECT_EQ(answer.value, Json(value)) << text;
      } else {
        EXPECT_FALSE(answer.ok) << text;
        EXPECT_EQ(answer.value, Json(fmt::format("invalid args `n` for command `{}`: invalid value: integer `{}`, "
                                                 "expected {}",
                                                 kind.command, value, kind.name)));
      }
    }
    for (const auto& [text, reason] : others) {
      Answer answer = call(kind.command, text);
      EXPECT_FALSE(answer.ok) << text;
      // Formatted in two steps: the inner call puts the kind's name into the reason, giving for
      // example "expected u8", and the outer one adds the command. The reason is not a
      // compile-time string, hence fmt::runtime.
      EXPECT_EQ(answer.value, Json(fmt::format("invalid args `n` for command `{}`: {}", kind.command,
                                               fmt::format(fmt::runtime(reason), kind.name))))
          << text;
    }
  }
}

TEST(DispatcherRegistryTest, SaveSettingsWithoutRamMbIsRefusedAndStoresNothing) {
  test::HeadlessApp app;
  CommandTable table;
  register_all_commands(table);
  ReplyLog log;
  ASSERT_TRUE(dispatch_command(table, app.handle(),
                               CommandCall{"save_settings", object({{"installDir", "/games"}}), "main", log.fn()}));
  // Read without waiting, which relies on save_settings being Mode::Now; the next test pins that
  // mode.
  auto answers = log.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].value,
            Json("invalid args `ramMb` for command `save_settings`: command save_settings missing required key ramMb"));
  auto store = open_settings_store(app.handle());
  ASSERT_TRUE(store);
  // install_dir was supplied and valid in form, so its absence shows that nothing is stored
  // piecemeal before the missing key is noticed.
  EXPECT_FALSE((*store)->get("settings_initialized"));
  EXPECT_FALSE((*store)->get("install_dir"));
  // Checked after the store was opened and read, so this also requires that neither of those
  // creates the file.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "settings.json"));
}

TEST(DispatcherRegistryTest, RegistersTheInlineAndSettingsCommandsAsAtOnce) {
  CommandTable table;
  register_all_commands(table);
  const char* at_once[] = {"get_app_version",    "close_window",        "minimize_window",
                           "toggle_maximize",    "save_settings",       "load_settings",
                           "mark_settings_initialized", "load_optional_mods", "save_optional_mods",
                           "get_default_install_dir",   "get_system_memory_mb"};
  for (const char* name : at_once) {
    const Command* command = table.find(name);
    // ASSERT ends the test on a missing name, since the next line dereferences the pointer; a
    // wrong mode only records a failure and the loop goes on.
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->mode, Mode::Now) << name;
  }
}

TEST(DispatcherRegistryTest, RegistersTheSocialCommandsAsTasks) {
  CommandTable table;
  register_all_commands(table);
  // Moving one of these to Mode::Now would make its body run before dispatch returns, holding up
  // the caller for as long as it takes.
  for (const char* name : {"ping_server", "get_friends_online", "get_cases_overlay", "open_case", "get_notifications",
                           "get_unread_count", "mark_notifications_read", "get_dashboard"}) {
    const Command* command = table.find(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->mode, Mode::Task) << name;
  }
}

}  // namespace
}  // namespace vm::app
