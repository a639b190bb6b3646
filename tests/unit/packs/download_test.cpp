/*
 * Runs download_pack_file against a scripted transport, a clock moved by hand and a waiter that
 * returns at once, so retries, stalls and slow transfers are tested without a network or real
 * time. A test fills http.scripts, builds a job from the expected content and calls run; the
 * transport then plays its steps into the download's callbacks. The result is read from the
 * returned status, the recorded events and requests, the counters and the files in a temporary
 * folder. These records pile up over several runs within a test, so a test that needs a fresh
 * start clears them first.
 */
#include "packs/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "support/packs_test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vm::packs {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vm::test::download_statuses;
using vm::test::read_test_file;

// Time stands still unless FakeStreamer adds a step's advance to now, so every elapsed time in an
// expected text follows from the script.
class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() override { return now; }
  std::int64_t unix_seconds() override { return 0; }
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

class RecordingSleeper final : public transfer::RetryWaiter {
 public:
  // Notes the wait and returns without sleeping; the fake clock does not move either. The result
  // is true when the run was cancelled, not when the wait went well.
  bool wait(std::chrono::milliseconds d, const transfer::CancelFlag* cancel) override {
    waits.push_back(d);
    // The interface hands over a const flag. Casting that away is defined only because the tests'
    // flags are themselves not const.
    if (cancel_during_wait && cancel) const_cast<transfer::CancelFlag*>(cancel)->cancel();
    return transfer::is_cancelled(cancel);
  }
  bool cancel_during_wait = false;
  std::vector<std::chrono::milliseconds> waits;
};

// One scripted answer: a transport failure, or a head and then body steps.
struct Step {
  // Chunk delivers data, Tick only reports progress so that time limits can be noticed without
  // data, and BodyError ends the body with data as its error text.
  enum Kind { Chunk, Tick, BodyError } kind;
  std::string data;
  std::chrono::milliseconds advance{0};  // clock moves before the step
};
// A default Script is a complete answer: status 200 with an empty body. With transport_error set,
// no callback is called at all.
struct Script {
  std::optional<std::string> transport_error;
  long status = 200;
  std::vector<Step> steps;
};
Step chunk(std::string data, std::chrono::milliseconds advance = {}) { return {Step::Chunk, std::move(data), advance}; }
Step tick(std::chrono::milliseconds advance) { return {Step::Tick, "", advance}; }
Script body(std::string data) { return Script{std::nullopt, 200, {chunk(std::move(data))}}; }

class FakeStreamer final : public transfer::FileStreamer {
 public:
  explicit FakeStreamer(FakeClock& clock) : clock_(clock) {}
  // Must hold at least one entry before a request is made, or the lookup in stream throws.
  std::vector<Script> scripts;  // the last one repeats
  std::vector<service::HttpRequest> requests;

  Result<service::StreamOutcome> stream(const service::HttpRequest& request,
                                        const service::StreamCallbacks& cb) override {
    // Stored before anything can fail, so failed attempts count too. The number of requests also
    // picks the script: clearing requests starts again at the first one.
    requests.push_back(request);
    const Script& s = scripts.at(std::min(requests.size() - 1, scripts.size() - 1));
    if (s.transport_error) return fail_text(*s.transport_error);
    service::StreamOutcome out;
    out.head.status = s.status;
    // A callback that returns false stops the transfer. The outcome is still returned, with the
    // head filled in and the abort text as the body's error, unlike a transport failure, which
    // fails the whole result.
    if (!cb.on_head(out.head)) return aborted(out);
    for (const auto& step : s.steps) {
      // Moved before the callback, so the download already sees the later time when it handles
      // this step.
      clock_.now += step.advance;
      if (step.kind == Step::BodyError) {
        out.body = fail_text(step.data);
        return out;
      }
      bool go = step.kind == Step::Chunk ? cb.on_chunk(step.data) : cb.on_progress({});
      if (!go) return aborted(out);
    }
    return out;
  }

 private:
  static service::StreamOutcome aborted(service::StreamOutcome out) {
    out.body = fail_text(service::kTransferAborted);
    return out;
  }
  FakeClock& clock_;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.events = &events;
    env.app = &app;
    env.http = &http;
    env.clock = &clock;
    env.waiter = &sleeper;
    // Reads token at each call, so a test can set it between two runs. Without one, loading fails
    // with the text that BearerTokenRules expects.
    env.load_access_token = [this]() -> Result<std::string> {
      if (token) return *token;
      return fail_text("No stored launcher session: no entry");
    };
    // The only address prefix that may get the token; the trailing slash keeps a longer host name
    // from matching.
    env.may_carry_token = [](std::string_view url) { return url.starts_with("http://api/"); };
  }
  DownloadJob job(std::string content, std::string path = "mods/a.jar") {
    // Size and hash come from the expected content, so a script that sends anything else fails a
    // check. The totals describe a run of just this file, and tests change them when they need
    // more.
    DownloadJob j;
    j.base = dir.path();
    j.file.path = std::move(path);
    j.file.size = content.size();
    j.file.sha256 = sha256_hex(std::string_view(content));
    j.file.download_url = "http://api/files/a";
    j.total_files = 1;
    j.total_bytes = content.size();
    return j;
  }
  Status run(const DownloadJob& j, const transfer::CancelFlag* cancel = nullptr) {
    return download_pack_file(env, j, counters, cancel);
  }
  std::vector<Json> progress() const { return events.payloads("download:progress"); }

  vm::test::TempDir dir;
  vm::test::RecordingEventSink events;
  AppHandle app;
  FakeClock clock;
  RecordingSleeper sleeper;
  // Holds a reference to clock, so clock has to be declared before it.
  FakeStreamer http{clock};
  DownloadEnv env;
  DownloadCounters counters;
  std::optional<std::string> token;
};

TEST_F(DownloadTest, EmptyFile) {
  auto j = job("");
  // One answer with no steps: on_chunk is never called, and the file must be created all the same.
  http.scripts = {Script{}};
  ASSERT_TRUE(run(j).ok());
  EXPECT_THAT(download_statuses(events, "mods/a.jar"), ElementsAre("downloading", "done"));
  // Zero of zero bytes is reported as 100 percent, not as a division by zero.
  ASSERT_EQ(progress().size(), 1u);
  EXPECT_EQ(dump_compact(progress()[0]),
            R"({"current":1,"total":1,"file":"mods/a.jar","percent":100.0,"downloaded_bytes":0,"total_bytes":0})");
  EXPECT_TRUE(fs::exists(dir.path() / "mods/a.jar"));
  EXPECT_EQ(fs::file_size(dir.path() / "mods/a.jar"), 0u);
}

TEST_F(DownloadTest, ProgressCadenceAndCommit) {
  std::string content(600 * 1024, 'x');
  auto j = job(content);
  j.total_files = 3;
  // Twice this file's size, so the finished file stands at 614400 of 1228800 bytes, which is 50
  // percent.
  j.total_bytes = 2 * content.size();
  Script s;
  // 600 KiB in pieces of 64 KiB is nine full chunks and one of 24 KiB; the fourth ends at 256 KiB
  // and the eighth at 512 KiB, which is where the events below come from.
  for (std::size_t off = 0; off < content.size(); off += 64 * 1024)
    s.steps.push_back(chunk(content.substr(off, 64 * 1024)));
  http.scripts = {s};
  // An older file at the target has to be replaced, with no ".part" file left next to it.
  vm::test::write_test_file(dir.path() / "mods/a.jar", "old content");
  ASSERT_TRUE(run(j).ok());
  EXPECT_EQ(read_test_file(dir.path() / "mods/a.jar"), content);
  EXPECT_FALSE(fs::exists(dir.path() / "mods/a.jar.part"));
  auto p = progress();
  // At 256 KiB, 512 KiB and the finished file; the event of the body's end
  // would say the same bytes as the finished file's, just before it.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0]["downloaded_bytes"], 262144);
  EXPECT_EQ(p[0]["current"], 0);
  EXPECT_EQ(p[1]["downloaded_bytes"], 524288);
  EXPECT_EQ(p[2]["downloaded_bytes"], 614400);
  EXPECT_EQ(p[2]["percent"], 50.0);
  EXPECT_EQ(p[2]["current"], 1);
  EXPECT_EQ(p[2]["total"], 3);
  EXPECT_EQ(counters.files_done, 1u);
  EXPECT_EQ(counters.bytes_done, content.size());
}

// A small file sends one progress event, the finished file's; an attempt
// whose whole body failed its check still sends the body's, then takes its
// bytes back.
TEST_F(DownloadTest, TheBodysLastEventComesOnlyWithAFailedCheck) {
  http.scripts = {body("abc")};
  ASSERT_TRUE(run(job("abc")).ok());
  ASSERT_EQ(progress().size(), 1u);
  EXPECT_EQ(progress()[0]["current"], 1);
  EXPECT_EQ(progress()[0]["downloaded_bytes"], 3);

  events.clear();
  // Also sets the script list back to its start; otherwise "hello" would be sent first and the
  // failing attempt skipped.
  http.requests.clear();
  counters.files_done = 0;
  counters.bytes_done = 0;
  // "jello" has the right length, so it passes the size check and fails only on the hash. The
  // events then run 5, 0, 5: body complete, bytes taken back, second attempt done.
  http.scripts = {body("jello"), body("hello")};
  ASSERT_TRUE(run(job("hello")).ok());
  auto p = progress();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0]["downloaded_bytes"], 5);
  EXPECT_EQ(p[0]["current"], 0);
  EXPECT_EQ(p[1]["downloaded_bytes"], 0);
  EXPECT_EQ(p[2]["downloaded_bytes"], 5);
  EXPECT_EQ(p[2]["current"], 1);
}

TEST_F(DownloadTest, FailuresRetryFourTimesWithTheirTexts) {
  struct Case {
    const char* name;
    Script script;
    std::string last_text;
    const char* retry;
  };
  const std::string content = "hello";
  const std::string sha = sha256_hex(std::string_view(content));
  // Each script repeats for every attempt, so all four fail alike. In the stall case the ticks add
  // 14 and 1 seconds after the last data, which just reaches the 15 s limit and gives a retry
  // status of its own.
  const std::vector<Case> cases = {
      {"not found", Script{std::nullopt, 404, {}}, "HTTP 404 for mods/a.jar", "retrying"},
      {"server error", Script{std::nullopt, 500, {}}, "HTTP 500 for mods/a.jar", "retrying"},
      {"transport", Script{"Connection refused", 200, {}}, "Download error for mods/a.jar: Connection refused",
       "retrying"},
      {"reset mid-body", Script{std::nullopt, 200, {chunk("he"), Step{Step::BodyError, "Recv failure", {}}}},
       "Stream error for mods/a.jar: Recv failure", "retrying"},
      {"short body", body("hell"), "Size mismatch for mods/a.jar: expected 5, got 4", "retrying"},
      {"extra byte", body("hello!"), "Downloaded too many bytes for mods/a.jar: expected 5, got at least 6",
       "retrying"},
      {"wrong content", body("jello"),
       "SHA-256 mismatch for mods/a.jar: expected " + sha + ", got " + sha256_hex(std::string_view("jello")),
       "retrying"},
      {"stall", Script{std::nullopt, 200, {chunk("he"), tick(std::chrono::seconds(14)), tick(std::chrono::seconds(1))}},
       "Stalled download for mods/a.jar: no data for 15s", "retrying_stalled"},
  };
  for (const auto& c : cases) {
    events.clear();
    sleeper.waits.clear();
    http.requests.clear();
    http.scripts = {c.script};
    auto r = run(job(content));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), "Download failed for mods/a.jar after 4 attempts: " + c.last_text) << c.name;
    std::vector<std::string> want;
    // Three failed attempts announce a retry; the fourth ends in "error" instead, with no wait
    // after it. That is why there are four requests but only three waits, growing by 500 ms each.
    for (int i = 0; i < 3; ++i) want.insert(want.end(), {"downloading", c.retry});
    want.insert(want.end(), {"downloading", "error"});
    EXPECT_EQ(download_statuses(events, "mods/a.jar"), want) << c.name;
    EXPECT_EQ(http.requests.size(), 4u) << c.name;
    EXPECT_THAT(sleeper.waits, ElementsAre(std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
                                           std::chrono::milliseconds(1500)))
        << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "mods/a.jar")) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "mods/a.jar.part")) << c.name;
    // The bytes of failed attempts must not stay in the shared total.
    EXPECT_EQ(counters.bytes_done, 0u) << c.name;
  }
}

TEST_F(DownloadTest, UpperCaseManifestHashNeverMatches) {
  auto j = job("abc");
  // sha256_hex gives lower-case digits and the comparison is exact, so the right content with an
  // upper-case hash still fails. The error quotes the hash as the manifest has it.
  for (auto& ch : j.file.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  http.scripts = {body("abc")};
  auto r = run(j);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("SHA-256 mismatch for mods/a.jar: expected " + j.file.sha256));
}

TEST_F(DownloadTest, RecoversAfterOneFailure) {
  http.scripts = {Script{std::nullopt, 503, {}}, body("abc")};
  ASSERT_TRUE(run(job("abc")).ok());
  EXPECT_THAT(download_statuses(events, "mods/a.jar"), ElementsAre("downloading", "retrying", "downloading", "done"));
  EXPECT_EQ(read_test_file(dir.path() / "mods/a.jar"), "abc");
}

TEST_F(DownloadTest, TakesBackTheBytesOfAFailedAttempt) {
  std::string content(400'000, 'y');
  auto j = job(content);
  // One chunk of 300,000 bytes passes the 256 KiB mark and sends an event; 15 s without data then
  // end the attempt as stalled.
  Script first{std::nullopt, 200, {chunk(content.substr(0, 300'000)), tick(std::chrono::seconds(15))}};
  http.scripts = {first, body(content)};
  ASSERT_TRUE(run(j).ok());
  auto p = progress();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0]["downloaded_bytes"], 300'000);
  EXPECT_EQ(p[1]["downloaded_bytes"], 0);
  EXPECT_THAT(download_statuses(events, "mods/a.jar"),
              ElementsAre("downloading", "retrying_stalled", "downloading", "done"));
  // Only the second attempt counts: 400,000 bytes, not 700,000.
  EXPECT_EQ(counters.bytes_done, content.size());
}

// Every attempt is rate-checked, the last one too: a file that always
// trickles ends its download instead of holding the sync.
TEST_F(DownloadTest, SlowCheckAppliesFromOneMiBOnEveryAttempt) {
  // Exactly at the limit and one byte below it: only the first size is held to the minimum rate.
  for (std::uint64_t size : {transfer::kSlowCheckMinSize, transfer::kSlowCheckMinSize - 1}) {
    events.clear();
    http.requests.clear();
    std::string content(size, 'z');
    // 1 KiB at once, then nothing for 21 s, then the rest.
    Script s{
        std::nullopt, 200, {chunk(content.substr(0, 1024)), chunk(content.substr(1024), std::chrono::seconds(21))}};
    http.scripts = {s};
    auto j = job(content, "mods/big.jar");
    auto r = run(j);
    // All 1,048,576 bytes have arrived, but after 21 s that is 49,932 B/s, which is too slow even
    // for the last attempt. The file one byte smaller is complete when its time is checked, so it
    // passes.
    if (size == transfer::kSlowCheckMinSize) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Download failed for mods/big.jar after 4 attempts: "
                           "Slow download for mods/big.jar: 49932 B/s for 21s");
      EXPECT_THAT(download_statuses(events, "mods/big.jar"),
                  ElementsAre("downloading", "retrying_slow", "downloading", "retrying_slow", "downloading",
                              "retrying_slow", "downloading", "error"));
      EXPECT_FALSE(fs::exists(dir.path() / "mods/big.jar.part"));
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_THAT(download_statuses(events, "mods/big.jar"), ElementsAre("downloading", "done"));
    }
  }
}

// A file below the rate check's size has a deadline instead: the time its
// size takes at the minimum rate, never under the check's first wait. A
// trickle ends there, with or without a chunk, on every attempt.
TEST_F(DownloadTest, ASmallFileStillShortAtItsDeadlineIsSlow) {
  std::string content(1000, 's');
  // Two of 1,000 bytes after 10 + 11 = 21 s, which rounds down to 0 B/s. The last data is only 11
  // s old, under the 15 s stall limit, so the failure is reported as slow and not as stalled.
  http.scripts = {Script{std::nullopt, 200, {chunk("s"), chunk("s", std::chrono::seconds(10)), tick(std::chrono::seconds(11))}}};
  auto r = run(job(content));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Download failed for mods/a.jar after 4 attempts: Slow download for mods/a.jar: 0 B/s for 21s");
  EXPECT_EQ(http.requests.size(), 4u);

  transfer::DownloadLimits limits;
  EXPECT_EQ(transfer::small_file_deadline(limits, transfer::kSlowCheckMinSize - 1), transfer::kSlowCheckAfter);
  limits.min_rate = 1000;
  EXPECT_EQ(transfer::small_file_deadline(limits, 50'000), std::chrono::seconds(50));
  // The division rounds up: 50,001 bytes at 1,000 B/s get 51 s, so a file arriving exactly at the
  // minimum rate is not cut off.
  EXPECT_EQ(transfer::small_file_deadline(limits, 50'001), std::chrono::seconds(51));
}

TEST_F(DownloadTest, BearerTokenRules) {
  auto j = job("abc");
  j.file.requires_auth = true;
  http.scripts = {body("abc")};

  // A missing token is treated like any other failed attempt: retried to the end, with no request
  // sent without it.
  auto no_token = run(j);
  ASSERT_FALSE(no_token.ok());
  EXPECT_EQ(no_token.error(), "Download failed for mods/a.jar after 4 attempts: No stored launcher session: no entry");
  EXPECT_TRUE(http.requests.empty());
  EXPECT_THAT(download_statuses(events, "mods/a.jar"), ElementsAre("downloading", "retrying", "downloading", "retrying",
                                                                   "downloading", "retrying", "downloading", "error"));

  token = "tok";
  ASSERT_TRUE(run(j).ok());
  EXPECT_EQ(http.requests.back().bearer, "tok");

  // The file asks for authorization, but this address may not get the token; the request goes out
  // without it and the download succeeds.
  j.file.download_url = "http://cdn.elsewhere/files/a";
  ASSERT_TRUE(run(j).ok());
  EXPECT_FALSE(http.requests.back().bearer.has_value());

  // The reverse case: the address may get the token, but the file does not ask for one, so none is
  // sent.
  j.file.requires_auth = false;
  j.file.download_url = "http://api/files/a";
  ASSERT_TRUE(run(j).ok());
  EXPECT_FALSE(http.requests.back().bearer.has_value());
}

TEST_F(DownloadTest, RefusedPathSendsNothing) {
  auto j = job("abc", "../escape");
  auto r = run(j);
  ASSERT_FALSE(r.ok());
  // Refused before the first attempt: no status event, no request and no "after 4 attempts" in the
  // text.
  EXPECT_EQ(r.error(), "Unsafe manifest path blocked: ../escape");
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(DownloadTest, FolderAtTargetIsNeverRemoved) {
  // The download itself works and only the last step fails, because a folder with content holds
  // the target's name.
  fs::create_directories(dir.path() / "mods/a.jar/inside");
  http.scripts = {body("abc")};
  auto r = run(job("abc"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("Replace file error for mods/a.jar: Is a directory"));
  EXPECT_TRUE(fs::exists(dir.path() / "mods/a.jar/inside"));
}

TEST_F(DownloadTest, ZeroTotalBytesGivesFullPercent) {
  auto j = job("abc");
  j.total_bytes = 0;
  http.scripts = {body("abc")};
  ASSERT_TRUE(run(j).ok());
  // A total of zero cannot give a share, so every event says 100.
  for (const auto& p : progress()) EXPECT_EQ(p["percent"], 100.0);
}

TEST_F(DownloadTest, CancelledRunStopsWithoutFurtherAttempts) {
  transfer::CancelFlag cancel;
  // Set before the run, so the download has to look at the flag before its first request.
  cancel.cancel();
  http.scripts = {body("abc")};
  auto r = run(job("abc"), &cancel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kDownloadCancelled);
  EXPECT_TRUE(http.requests.empty());
}

// The wait before the next attempt belongs to the run: a cancel that comes
// during it ends the download there, with no further attempt.
TEST_F(DownloadTest, ACancelDuringTheWaitBetweenAttemptsEndsTheDownload) {
  transfer::CancelFlag cancel;
  sleeper.cancel_during_wait = true;
  // The second answer would succeed, so a single request shows that the cancel, and not another
  // failure, ended the download.
  http.scripts = {Script{std::nullopt, 404, {}}, body("abc")};
  auto r = run(job("abc"), &cancel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kDownloadCancelled);
  EXPECT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(sleeper.waits.size(), 1u);
}

TEST(PercentField, ShortestFloatTextOrNull) {
  auto text = [](float f) {
    Json o = Json::object();
    // The value is written with the fewest digits that give back the same float: 0.1f becomes 0.1,
    // where widening it to double first would show extra digits. JSON has no NaN or infinity, so
    // both become null.
    write_percent_field(o, f);
    return dump_compact(o);
  };
  EXPECT_EQ(text(100.0f / 3.0f), R"({"percent":33.333332})");
  EXPECT_EQ(text(0.1f), R"({"percent":0.1})");
  EXPECT_EQ(text(std::nanf("")), R"({"percent":null})");
  EXPECT_EQ(text(INFINITY), R"({"percent":null})");
  EXPECT_EQ(byte_percent(5, 0), 100.0f);
  // 300 of 200 bytes would be 150 percent and is held at 100.
  EXPECT_EQ(byte_percent(300, 200), 100.0f);
  EXPECT_EQ(byte_percent(1, 4), 25.0f);
}

}  // namespace
}  // namespace vm::packs
