/*
 * Checks how a Java runtime is downloaded: the order of its files, which of them become
 * executable, the progress payload, the two commands and the download of a single file. For that
 * last part ScriptedStreamer stands in for the network and plays a fixed answer through the same
 * callbacks a real transfer would use. The fixture's fetch passes it to download_java_file, which
 * writes below the test app's own folder. The tests then read the files, the java:progress events,
 * the error text and the list of requests made.
 */
#include "game/java_download.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/crypto.hpp"
#include "game/java_commands.hpp"
#include "support/headless_app.hpp"
#include "support/packs_test_helpers.hpp"

namespace vm::game {
namespace {

// Equal sizes are ordered by the bytes of the path: "Z" (0x5A) comes before "a" (0x61), and "a"
// before "ab" because it is a prefix. The empty file goes last for its size alone.
TEST(JavaDownloadOrder, LargestFirstThenPathByBytes) {
  std::vector<JavaFileEntry> files{{"b", "", 5, ""}, {"a", "", 5, ""}, {"big", "", 90, ""},
                                   {"ab", "", 5, ""}, {"Z", "", 5, ""}, {"zero", "", 0, ""}};
  std::vector<std::string> order;
  for (const auto& f : order_java_downloads(files)) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"big", "Z", "a", "ab", "b", "zero"}));
}

TEST(JavaExecutableMode, BinJspawnhelperElfAndScripts) {
  struct Case {
    const char* path;
    // The first bytes of the file, which are looked at when the path alone does not decide.
    std::string head;
    bool executable;
  };
  // A file is executable when it lies in the top bin folder (with either slash), is
  // lib/jspawnhelper exactly, or starts with the four ELF bytes or "#!". So "xbin/java" and
  // "lib/jspawnhelper.txt" fail on the path, and "lib/tiny" has only two of the four bytes. The
  // literal is split after "\x7f" because E is a hex digit and would otherwise be read as part of
  // the escape.
  const Case cases[] = {
      {"bin/java", "", true},
      {"bin/keytool", "text", true},
      {"bin\\java", "", true},
      {"lib/jspawnhelper", "", true},
      {"lib/jexec", "\x7f" "ELF", true},
      {"lib/server/libjvm.so", std::string("\x7f" "ELF\x02", 5), true},
      {"lib/run.sh", "#!/b", true},
      {"lib/modules", std::string("\xda\xda\xfe\xca", 4), false},
      {"conf/net.properties", "# Th", false},
      {"lib/jspawnhelper.txt", "", false},
      {"xbin/java", "", false},
      {"lib/tiny", "\x7f" "E", false},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_executable_mode(c.path, c.head), c.executable) << c.path;
}

TEST(JavaProgressPayload, KeysInOrderWithThePercentWriter) {
  EXPECT_EQ(dump_compact(java_progress_json(JavaProgress{1, 4, 12.5f, 25, 200})),
            R"({"done":1,"total":4,"percent":12.5,"downloaded_bytes":25,"total_bytes":200})");
  // The percentage arrives ready made and is only written out, so zero total bytes cause no
  // division here. A whole number keeps its ".0".
  EXPECT_EQ(dump_compact(java_progress_json(JavaProgress{2, 2, 100.0f, 0, 0})),
            R"({"done":2,"total":2,"percent":100.0,"downloaded_bytes":0,"total_bytes":0})");
  // A third: the shortest text that reads back as the same 32-bit float.
  EXPECT_EQ(dump_compact(java_progress_json(JavaProgress{0, 3, 100.0f / 3.0f, 1, 3})),
            R"({"done":0,"total":3,"percent":33.333332,"downloaded_bytes":1,"total_bytes":3})");
}

TEST(JavaCommands, RegisteredAsTasksWithAnU8Version) {
  CommandTable table;
  register_java_commands(table);
  for (const char* name : {"check_java", "download_java"}) {
    const Command* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->mode, Mode::Task);
    ASSERT_EQ(c->args.size(), 1u);
    EXPECT_EQ(c->args[0].key, "version");
    // An 8-bit type limits the version to 0 through 255 before the command body runs.
    EXPECT_EQ(c->args[0].type, ArgType::U8);
  }
}

TEST(JavaCommands, CheckWithoutJavaAnswersFalse) {
  test::HeadlessApp app;
  CommandTable table;
  register_java_commands(table);
  CallContext ctx{app.handle(), "main"};
  const Command* check = table.find("check_java");
  // Goes through extract_args like a call from the page, so the command's declared argument and
  // its body are tested together. The new test app holds no Java folder, and that counts as the
  // answer false, not as an error.
  auto args = extract_args(*check, ArgPayload{false, Json::parse(R"({"version":17})")});
  ASSERT_TRUE(args.ok()) << args.error();
  auto answer = check->body(ctx, *args);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json(false));
}

// Plays one scripted answer per request, chunk by chunk.
class ScriptedStreamer final : public transfer::FileStreamer {
 public:
  struct Answer {
    long status = 200;
    std::vector<std::string> chunks;
    std::optional<std::string> body_error;       // after the chunks
    std::optional<std::string> transport_error;  // instead of any answer
  };
  explicit ScriptedStreamer(Answer answer) : answer_(std::move(answer)) {}

  Result<service::StreamOutcome> stream(const service::HttpRequest& request,
                                        const service::StreamCallbacks& callbacks) override {
    // Recorded before anything can fail, so an empty list proves that the download never got as
    // far as asking.
    requests.push_back(request);
    // A transport error comes instead of an answer, so neither callback is called.
    if (answer_.transport_error) return fail_text(*answer_.transport_error);
    service::StreamOutcome outcome;
    outcome.head.status = answer_.status;
    if (!callbacks.on_head(outcome.head)) return outcome;
    for (const auto& chunk : answer_.chunks) {
      // A receiver that returns false stops the transfer, and the remaining chunks are not
      // delivered. The outcome then carries the abort text as its body error, and the receiver has
      // to report its own reason.
      if (!callbacks.on_chunk(chunk)) {
        outcome.body = fail_text(service::kTransferAborted);
        return outcome;
      }
    }
    if (answer_.body_error) outcome.body = fail_text(*answer_.body_error);
    return outcome;
  }

  std::vector<service::HttpRequest> requests;

 private:
  Answer answer_;
};

class JavaFileDownloadTest : public ::testing::Test {
 protected:
  // Sets the counters up as a run of this one file, so finishing it brings the progress to 100
  // percent.
  Status fetch(ScriptedStreamer& http, const JavaFileEntry& entry) {
    counters_.total = 1;
    counters_.total_bytes = entry.size;
    return download_java_file(app_.handle(), env_of(http), dir(), entry, counters_);
  }
  // The environment keeps plain pointers, so the streamer must live until the download returns.
  static transfer::FileDownloadEnv env_of(transfer::FileStreamer& http) {
    transfer::FileDownloadEnv env;
    env.http = &http;
    env.clock = &system_clock();
    return env;
  }
  fs::path dir() const { return app_.dir() / "rt"; }
  // Size and digest come from the content given here. A test provokes a mismatch by scripting
  // other bytes than these.
  JavaFileEntry entry(const std::string& path, const std::string& content) const {
    return JavaFileEntry{path, sha256_hex(std::string_view(content)), content.size(), "http://127.0.0.1:9/f"};
  }

  test::HeadlessApp app_;
  JavaRunCounters counters_;
};

TEST_F(JavaFileDownloadTest, CommitsAVerifiedFileWithItsMode) {
  // Two chunks of 300,000 bytes: the first alone passes the 262,144 byte step for progress events,
  // and the second completes the 600,000.
  const std::string half(300'000, 'x');
  ScriptedStreamer http({200, {half, half}, std::nullopt, std::nullopt});
  ASSERT_TRUE(fetch(http, entry("bin/tool", half + half)).ok());
  ASSERT_EQ(http.requests.size(), 1u);
  // The request for a runtime file must carry no bearer token.
  EXPECT_FALSE(http.requests[0].bearer.has_value());
  EXPECT_EQ(test::read_test_file(dir() / "bin" / "tool"), half + half);
  EXPECT_FALSE(fs::exists(dir() / "bin" / "tool.part"));
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "bin" / "tool").c_str(), &st), 0);
  // The mask drops the file type bits. The bin folder gives this file the owner's execute bit,
  // while the plain file in the next test stays at 0600.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // One event past 262,144 bytes, one at the full size, one for the file.
  auto events = app_.events().payloads("java:progress");
  // The done count stays 0 in the byte events and becomes 1 only in the last one, sent once the
  // file is finished.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["done"], 0);
  EXPECT_EQ(events[0]["downloaded_bytes"], 300'000);
  EXPECT_EQ(events[1]["downloaded_bytes"], 600'000);
  EXPECT_EQ(events[2]["done"], 1);
  EXPECT_EQ(events[2]["percent"], 100.0);
}

TEST_F(JavaFileDownloadTest, PlainFilesStayNotExecutable) {
  ScriptedStreamer http({200, {"a=b\n"}, std::nullopt, std::nullopt});
  ASSERT_TRUE(fetch(http, entry("conf/x.properties", "a=b\n")).ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "conf" / "x.properties").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(JavaFileDownloadTest, FailuresHaveTheirTexts) {
  struct Case {
    const char* name;
    ScriptedStreamer::Answer answer;
    std::string text;
  };
  const std::string content = "0123456789";
  const std::string digest = sha256_hex(std::string_view(content));
  // "too long" gets 5 and then 6 bytes; the total of 11 passes the expected 10, and since the
  // transfer is cut there the text can only say "at least". "other bytes" has the right length of
  // 10, so it gets past the size check and only the digest tells it apart.
  const Case cases[] = {
      {"transport", {200, {}, std::nullopt, "Connection refused"}, "Download error for lib/f: Connection refused"},
      {"status", {503, {}, std::nullopt, std::nullopt}, "HTTP 503 for lib/f"},
      {"broken body", {200, {"0123"}, "connection reset", std::nullopt}, "Stream error for lib/f: connection reset"},
      {"too long", {200, {"01234", "567890"}, std::nullopt, std::nullopt},
       "Downloaded too many bytes for lib/f: expected 10, got at least 11"},
      {"too short", {200, {"012345678"}, std::nullopt, std::nullopt}, "Size mismatch for lib/f: expected 10, got 9"},
      {"other bytes", {200, {"0123456780"}, std::nullopt, std::nullopt},
       "SHA-256 mismatch for lib/f: expected " + digest + ", got " + sha256_hex(std::string_view("0123456780"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the folder between cases, so a file left by one case cannot be blamed on the next.
    fs::remove_all(dir());
    ScriptedStreamer http(c.answer);
    Status st = fetch(http, entry("lib/f", content));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.text);
    // No partial file stays behind, whatever ended the download.
    EXPECT_FALSE(fs::exists(dir() / "lib" / "f.part"));
    EXPECT_FALSE(fs::exists(dir() / "lib" / "f"));
  }
}

TEST_F(JavaFileDownloadTest, RefusedPathTouchesNothing) {
  ScriptedStreamer http({200, {"x"}, std::nullopt, std::nullopt});
  Status st = fetch(http, entry("../escape", "x"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Unsafe Java manifest path blocked: ../escape");
  // The path is checked before the request is made, so a refused entry costs no traffic and
  // creates no file.
  EXPECT_TRUE(http.requests.empty());
  EXPECT_FALSE(fs::exists(app_.dir() / "escape"));
}

TEST_F(JavaFileDownloadTest, ACancelledRunStartsNothing) {
  ScriptedStreamer http({200, {"x"}, std::nullopt, std::nullopt});
  transfer::CancelFlag cancel;
  cancel.cancel();
  counters_.total = 1;
  // Called directly because fetch passes no cancel flag. The flag is already set, so the run has
  // to stop before its first request.
  Status st = download_java_file(app_.handle(), env_of(http), dir(), entry("lib/x", "x"), counters_, &cancel);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(http.requests.empty());
}

}  // namespace
}  // namespace vm::game
