// The streaming side of the HTTP client, its one loop, and its redirect rules.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/api_routes.hpp"
#include "service/http_client.hpp"
#include "support/service_env.hpp"

namespace vm::service {
namespace {

using devservice::Reply;
using devservice::Side;

// The content follows from the position, so lost or swapped bytes show up in a comparison. The
// letters repeat every 26 bytes: index 25 is 'z', index 26 is 'a' again.
std::string payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class HttpStreamTest : public ::testing::Test {
 protected:
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed build
  // is thrown and reported by the test framework. Each test gets its own client and with it a
  // fresh loop.
  HttpStreamTest() {
    auto built = HttpClient::build(ClientOptions{});
    if (!built) throw std::runtime_error(built.error());
    client_ = std::move(built).value();
  }
  devservice::DevService& svc() { return env_.service(); }
  std::string url(Side side, const std::string& path) { return env_.base(side) + path; }

  test::ServiceEnv env_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpStreamTest, ChunksHeadAndProgress) {
  const std::string body = payload(200'000);
  Reply trickle = Reply::text(200, "application/octet-stream", body);
  // 200,000 bytes in pieces of 16,384 make 13 writes with a pause between them. The client may cut
  // the body differently, so the test asks for more than one chunk and not for 13.
  trickle.chunk_bytes = 16'384;
  trickle.chunk_pause = std::chrono::milliseconds(2);
  svc().script("GET", "/files/big.bin", trickle);

  std::string received;
  std::optional<HttpHead> head;
  int chunks = 0;
  std::optional<TransferProgress> last_progress;
  StreamCallbacks cb;
  cb.on_head = [&](const HttpHead& h) {
    head = h;
    return true;
  };
  cb.on_chunk = [&](std::string_view c) {
    received.append(c);
    ++chunks;
    return true;
  };
  cb.on_progress = [&](const TransferProgress& p) {
    last_progress = p;
    return true;
  };
  HttpRequest request;
  request.url = url(Side::Primary, "/files/big.bin");
  auto outcome = client_->stream(request, cb);
  // Success has two levels: the outcome itself fails when no answer came, while outcome->body
  // tells whether the body of an answer arrived to its end.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->body) << outcome->body.error();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), std::to_string(body.size()));
  EXPECT_EQ(received, body);
  EXPECT_GT(chunks, 1);
  ASSERT_TRUE(last_progress);
  EXPECT_EQ(last_progress->content_length, body.size());
  // The request set no such header; the client adds it by itself.
  EXPECT_EQ(svc().requests("GET", "/files/big.bin").front().header("X-Launcher-Version"), "0.5.4");
}

TEST_F(HttpStreamTest, CallbacksCanAbort) {
  const std::string body = payload(100'000);
  struct Case {
    const char* name;
    Reply reply;
    bool stop_at_head;
    bool stop_at_chunk;
    bool stop_when_stalled;
  };
  Reply stalled = Reply::text(200, "application/octet-stream", body);
  // The service sends 1000 bytes and then goes silent, so no further chunk arrives that could end
  // the transfer. Just on_progress is left to do it.
  stalled.stall_after = 1000;
  const Case cases[] = {
      {"head", Reply::text(404, "text/plain", "gone"), true, false, false},
      {"chunk", Reply::text(200, "application/octet-stream", body), false, true, false},
      {"progress", stalled, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc().script("GET", "/files/x", c.reply);
    StreamCallbacks cb;
    std::uint64_t got = 0;
    cb.on_head = [&](const HttpHead&) { return !c.stop_at_head; };
    cb.on_chunk = [&](std::string_view chunk) {
      got += chunk.size();
      return !c.stop_at_chunk;
    };
    // Lets the transfer run until the 1000 bytes before the stall are in, so the abort happens
    // during the silence and not at the start.
    cb.on_progress = [&](const TransferProgress& p) { return !(c.stop_when_stalled && p.body_bytes >= 1000); };
    HttpRequest request;
    request.url = url(Side::Primary, "/files/x");
    auto outcome = client_->stream(request, cb);
    // An abort by a callback is not a failed request: the answer's head was received, so the
    // outcome holds a value and the abort is reported in its body. That is also true for the 404,
    // whose status alone is no error here.
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_FALSE(outcome->body);
    EXPECT_EQ(outcome->body.error(), kTransferAborted);
    if (c.stop_at_head) {
      EXPECT_EQ(got, 0u);
    }
  }
}

// A file download may leave its origin; its token may not.
TEST_F(HttpStreamTest, BearerStaysOnItsOrigin) {
  // The chain runs from the primary to the primary, then to the mirror and back to the primary.
  // Scripts name the path without the API prefix, while a relative Location has to spell it out.
  svc().script("GET", "/files/start", [&] {
    Reply r = Reply::empty(302);
    r.headers.push_back({"Location", "/api/v1/files/same-origin"});
    return r;
  }());
  svc().script("GET", "/files/same-origin", [&] {
    Reply r = Reply::empty(307);
    r.headers.push_back({"Location", url(Side::Mirror, "/files/other-origin")});
    return r;
  }());
  svc().script("GET", "/files/other-origin", [&] {
    Reply r = Reply::empty(302);
    r.headers.push_back({"Location", url(Side::Primary, "/files/back-home")});
    return r;
  }());
  svc().script("GET", "/files/back-home", Reply::text(200, "text/plain", "done"));

  HttpRequest request;
  request.url = url(Side::Primary, "/files/start");
  request.bearer = "secret-token";
  request.file_download = true;
  auto answer = client_->send(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "done");
  // The answer names the URL that was finally reached, not the one requested.
  EXPECT_EQ(answer->url, url(Side::Primary, "/files/back-home"));

  // at(0) throws when a hop was never requested, so a missing hop cannot pass for one without a
  // token. An absent header reads as nullopt.
  auto auth = [&](const char* path) { return svc().requests("GET", path).at(0).header("Authorization"); };
  EXPECT_EQ(auth("/files/start"), "Bearer secret-token");
  EXPECT_EQ(auth("/files/same-origin"), "Bearer secret-token");
  EXPECT_EQ(auth("/files/other-origin"), std::nullopt);
  EXPECT_EQ(auth("/files/back-home"), std::nullopt) << "once it left its origin, the token stays behind";
}

TEST_F(HttpStreamTest, RedirectMethodRulesAndLimit) {
  // A 303 turns the POST into a GET, and the "{}" of the form must not travel along: the request
  // for the result has an empty body.
  Reply see_other = Reply::empty(303);
  see_other.headers.push_back({"Location", "/api/v1/files/result"});
  svc().script("POST", "/files/form", see_other);
  svc().script("GET", "/files/result", Reply::text(200, "text/plain", "ok"));
  HttpRequest post;
  post.method = "POST";
  post.url = url(Side::Primary, "/files/form");
  post.body = "{}";
  post.content_type = "application/json";
  auto answer = client_->send(post);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "ok");
  EXPECT_EQ(svc().requests("GET", "/files/result").at(0).body, "");

  Reply loop = Reply::empty(302);
  loop.headers.push_back({"Location", "/api/v1/files/loop"});
  svc().script("GET", "/files/loop", loop, devservice::DevService::kAlways);
  HttpRequest looping;
  looping.url = url(Side::Primary, "/files/loop");
  // Three redirects are followed after the first request, which makes four requests in all. At the
  // limit the last 302 is handed back as a normal answer, not as an error.
  looping.max_redirects = 3;
  auto last = client_->send(looping);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->status, 302);
  EXPECT_EQ(svc().count("GET", "/files/loop"), 4u);
}

TEST_F(HttpStreamTest, OnlyHttpSchemesAreFollowed) {
  Reply to_file = Reply::empty(302);
  // A Location with another scheme makes send() itself fail, unlike the redirect limit, which
  // returns the 302. Followed, it could make the client read a local file.
  to_file.headers.push_back({"Location", "file:///etc/passwd"});
  svc().script("GET", "/files/evil", to_file);
  HttpRequest request;
  request.url = url(Side::Primary, "/files/evil");
  auto answer = client_->send(request);
  EXPECT_FALSE(answer);
}

// Waits for a state another thread brings about; the test's own time limit
// bounds it.
template <class Pred>
void wait_for_state(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

// A reader slower than the body: the transfer is paused rather than the body
// piled up in memory, and resumed once the reader has caught up; or the
// reader gives up while it is paused.
TEST_F(HttpStreamTest, ASlowReaderPausesTheTransfer) {
  // At 16 MiB the body is large enough that the loop has to pause while the reader is held. A body
  // that fitted into the buffers would cause no pause, and the reader would wait forever.
  const auto body = std::make_shared<const std::string>(payload(16u * 1024 * 1024));
  for (bool give_up : {false, true}) {
    SCOPED_TRACE(give_up ? "gives up while paused" : "catches up");
    svc().script("GET", "/files/large.bin", Reply::shared(200, "application/octet-stream", body));
    // The counter runs over the client's whole life, so the second round has to compare with its
    // own starting value; the pause of the first round would otherwise release the reader at once.
    const std::uint64_t pauses_before = client_->pauses();
    std::string received;
    StreamCallbacks cb;
    // This callback blocks until the loop has paused, which works because the loop does not run on
    // the thread that calls it. Were both on one thread, the pause could never come.
    cb.on_chunk = [&](std::string_view c) {
      // The first piece holds the reader until the loop has had to pause.
      if (received.empty()) wait_for_state([&] { return client_->pauses() > pauses_before; });
      received.append(c);
      return !give_up;
    };
    HttpRequest request;
    request.url = url(Side::Primary, "/files/large.bin");
    auto outcome = client_->stream(request, cb);
    ASSERT_TRUE(outcome) << outcome.error();
    if (give_up) {
      ASSERT_FALSE(outcome->body);
      EXPECT_EQ(outcome->body.error(), kTransferAborted);
    } else {
      EXPECT_TRUE(outcome->body) << outcome->body.error();
      // Compared inside EXPECT_TRUE so that a mismatch prints a size and not 16 MiB of text.
      EXPECT_TRUE(received == *body) << "got " << received.size() << " bytes";
    }
  }
  // The loop goes on with the next request.
  svc().script("GET", "/files/after", Reply::text(200, "text/plain", "after"));
  HttpRequest after;
  after.url = url(Side::Primary, "/files/after");
  auto answer = client_->send(after);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "after");
}

// Many transfers at once on the client's one loop, among them one that fails
// at once and one whose body never comes: every other one arrives whole while
// the stuck one is still waiting, and the stuck one ends when its reader says so.
TEST_F(HttpStreamTest, ManyTransfersAtOnceAndOneStuckOrFailedHoldsNoneUp) {
  Reply stuck = Reply::text(200, "application/octet-stream", payload(1000));
  // Not one byte of the body is sent, so this transfer can end through on_progress alone.
  stuck.stall_after = 0;
  svc().script("GET", "/files/stuck", stuck);
  // Every time: libcurl sends a request again whose kept connection died.
  svc().script("GET", "/files/broken", Reply::drop(), devservice::DevService::kAlways);
  constexpr int kCount = 40;
  std::vector<std::string> bodies;
  for (int i = 0; i < kCount; ++i) {
    // Sizes grow from 1000 to 309,841 bytes (1000 + 39 * 7919). As they all differ, a body
    // delivered to the wrong reader is noticed.
    bodies.push_back(payload(1000 + static_cast<std::size_t>(i) * 7919));
    svc().script("GET", "/files/f" + std::to_string(i), Reply::text(200, "application/octet-stream", bodies.back()));
  }

  // The flags are atomic because two threads use them at the same time. stuck_outcome is a plain
  // value and may be read only after the join.
  std::atomic<bool> release{false}, stuck_ended{false};
  std::optional<Result<StreamOutcome>> stuck_outcome;
  std::thread stuck_reader([&] {
    StreamCallbacks cb;
    cb.on_progress = [&](const TransferProgress&) { return !release.load(); };
    HttpRequest request;
    request.url = url(Side::Primary, "/files/stuck");
    stuck_outcome = client_->stream(request, cb);
    stuck_ended = true;
  });
  // The stuck request must have reached the service before the others start, or they might finish
  // without ever having run beside it.
  wait_for_state([&] { return svc().count("GET", "/files/stuck") == 1; });

  // Sized before the threads start: each reader writes to its own element, so no lock is needed
  // and no element moves.
  std::vector<std::string> received(kCount);
  std::vector<std::optional<std::string>> failures(kCount);
  std::optional<std::string> broken_failure;
  {
    // The jthreads are joined when this vector goes out of scope, so the results below are
    // complete once the block has ended.
    std::vector<std::jthread> readers;
    readers.emplace_back([&] {
      HttpRequest request;
      request.url = url(Side::Primary, "/files/broken");
      StreamCallbacks cb;
      auto outcome = client_->stream(request, cb);
      // A dropped connection gives no head, so the error is expected in the outcome itself and not
      // in its body.
      broken_failure = outcome ? std::string("answered") : outcome.error();
    });
    for (int i = 0; i < kCount; ++i) {
      // `i` is captured by value, since the loop changes it while the threads are running.
      readers.emplace_back([&, i] {
        StreamCallbacks cb;
        cb.on_chunk = [&](std::string_view c) {
          received[i].append(c);
          return true;
        };
        HttpRequest request;
        request.url = url(Side::Primary, "/files/f" + std::to_string(i));
        auto outcome = client_->stream(request, cb);
        if (!outcome)
          failures[i] = outcome.error();
        else if (!outcome->body)
          failures[i] = outcome->body.error();
      });
    }
  }
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(failures[i], std::nullopt) << i;
    EXPECT_TRUE(received[i] == bodies[i]) << i << ": got " << received[i].size() << " bytes";
  }
  ASSERT_TRUE(broken_failure);
  EXPECT_NE(*broken_failure, "answered");
  EXPECT_FALSE(stuck_ended.load()) << "the stuck transfer is still waiting for its body";

  // Released before the join: until then on_progress keeps answering true, and the join would wait
  // without end.
  release = true;
  stuck_reader.join();
  ASSERT_TRUE(stuck_outcome && *stuck_outcome) << (stuck_outcome ? stuck_outcome->error() : "");
  ASSERT_FALSE((*stuck_outcome)->body);
  EXPECT_EQ((*stuck_outcome)->body.error(), kTransferAborted);
}

}  // namespace
}  // namespace vm::service
