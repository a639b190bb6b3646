#include "transfer/http_client.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/version.hpp"
#include "transfer/transfer_loop.hpp"

namespace vm::transfer {
namespace {

using SteadyClock = std::chrono::steady_clock;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_http_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool curl_ready() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

// A write to a closed socket must never end the process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Loops for file downloads: one for every two cores the process may run on,
// at most eight. On few cores one loop's single poll costs least; on many,
// the network side of a batch of small files would wait for one thread.
std::size_t download_loop_count() {
  std::size_t cores = std::thread::hardware_concurrency();
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  return std::clamp<std::size_t>(cores / 2, 1, 8);
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Body bytes of a redirect answer that are read (and dropped) before the
// connection is given up.
constexpr std::size_t kRedirectBodyLimit = 64 * 1024;

// libcurl's receive buffer for a streamed body.
constexpr long kStreamBufferSize = 128 * 1024;

// Body bytes of a streamed answer that may wait for the thread that asked
// for it; past them the transfer is paused until that thread has caught up.
// The reader works off one batch while the loop fills the other, so this is
// a few hashing steps' worth, and with two batches per transfer it bounds
// what a download holds in memory.
constexpr std::size_t kRelayLimit = 8 * kStreamBufferSize;

// Body buffers of streamed answers, kept for the next transfer while any
// runs, so a download's batches reuse memory already in place rather than
// allocate (and fault in) their pages every time; let go once none runs.
class BatchBuffers {
 public:
  // The two buffers of one transfer.
  std::pair<std::string, std::string> take() {
    std::lock_guard lock(mu_);
    ++users_;
    return {next(), next()};
  }
  void give_back(std::string a, std::string b) {
    std::vector<std::string> dropped;  // freed outside the lock
    std::lock_guard lock(mu_);
    a.clear();
    b.clear();
    idle_.push_back(std::move(a));
    idle_.push_back(std::move(b));
    if (--users_ == 0) dropped.swap(idle_);
  }

 private:
  std::string next() {
    if (idle_.empty()) return {};
    std::string b = std::move(idle_.back());
    idle_.pop_back();
    return b;
  }
  std::mutex mu_;
  std::vector<std::string> idle_;
  std::size_t users_ = 0;
};

// One transfer between the loop thread and the thread that waits for it:
// the head, then the body's bytes in arrival order.
class Relay final : public LoopJob {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::optional<HttpHead> head;
  std::optional<std::uint64_t> content_length;
  std::string body;     // bytes not yet taken by the reader
  bool paused = false;  // the loop paused the transfer for want of room
  bool ended = false;
  CURLcode rc = CURLE_OK;

  // Loop thread: false when there is no room (the transfer is then paused).
  bool offer(const char* data, std::size_t n) {
    std::lock_guard lock(mu);
    if (!body.empty() && body.size() + n > kRelayLimit) {
      paused = true;
      return false;
    }
    body.append(data, n);
    return true;
  }
  void offer_head(HttpHead h, std::optional<std::uint64_t> length) {
    std::lock_guard lock(mu);
    head = std::move(h);
    content_length = length;
  }
  bool has_news() const { return ended || head || !body.empty(); }

 protected:
  void on_end(CURLcode result) override {
    // Notified under the lock: the waiter may drop the relay once it sees the end.
    std::lock_guard lock(mu);
    ended = true;
    rc = result;
    cv.notify_one();
  }
  void on_pass_end() override {
    std::lock_guard lock(mu);
    cv.notify_one();
  }
};

// One request to one address: a single libcurl transfer.
struct Hop {
  const ClientOptions* options = nullptr;
  const StreamCallbacks* callbacks = nullptr;  // null: buffered
  std::size_t body_limit = kJsonBodyLimit;
  bool may_redirect = false;
  std::chrono::milliseconds read_timeout{0};
  std::string url;

  long status = 0;
  Headers headers;
  // The next header line is a status line: the first of the transfer, or
  // the first after the head of an interim or redirect answer.
  bool expect_status = true;
  std::optional<std::string> bad_status;
  bool head_done = false;
  bool redirect = false;
  std::string body;
  std::uint64_t body_bytes = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> over_limit;
  bool aborted = false;
  bool stalled = false;
  std::optional<std::string> proxy;  // the proxy this hop goes through
  bool proxy_refused = false;
  std::size_t redirect_body = 0;
  curl_off_t last_upload = 0;
  SteadyClock::time_point last_activity = SteadyClock::now();
  // When the request last went out on a connection (new or kept).
  std::optional<SteadyClock::time_point> request_sent;
  // libcurl wanted a new connection for a request whose connection had just
  // timed out: refused, the host is dark.
  bool dark = false;
  // While the transfer runs on the loop (a streamed answer's pieces go there).
  TransferLoop* loop = nullptr;
  Relay* relay = nullptr;

  void touch() { last_activity = SteadyClock::now(); }

  HttpHead head() const { return HttpHead{status, headers, url}; }
};

// "HTTP/{version} {three digits}[ {reason}]": the status, or none when the
// line is no status line.
std::optional<long> parse_status_line(std::string_view line) {
  line = trim_http_space(line);
  if (line.rfind("HTTP/", 0) != 0) return std::nullopt;
  std::size_t i = 5;
  const std::size_t version_start = i;
  while (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || line[i] == '.')) ++i;
  if (i == version_start || i >= line.size() || line[i] != ' ') return std::nullopt;
  ++i;
  if (i + 3 > line.size()) return std::nullopt;
  long status = 0;
  for (std::size_t k = i; k < i + 3; ++k) {
    if (line[k] < '0' || line[k] > '9') return std::nullopt;
    status = status * 10 + (line[k] - '0');
  }
  if (i + 3 < line.size() && line[i + 3] != ' ') return std::nullopt;
  return status;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t n = size * count;
  hop.touch();
  std::string_view line(data, n);
  if (hop.expect_status) {
    auto status = parse_status_line(line);
    if (!status) {
      hop.bad_status = "the server sent an invalid status line";
      return 0;
    }
    hop.status = *status;
    hop.headers.clear();
    hop.head_done = false;
    hop.expect_status = false;
    return n;
  }
  // Lines after the head (trailers of a chunked body) are not part of it.
  if (hop.head_done) return n;
  std::string_view content = trim_http_space(line);
  if (content.empty()) {
    if (hop.status >= 100 && hop.status < 200) {
      hop.expect_status = true;  // an interim answer ended; the final one follows
      return n;
    }
    // The proxy's refusal is no answer of the address asked: its page is not read.
    if (hop.proxy && hop.status == 407) {
      hop.proxy_refused = true;
      return 0;
    }
    hop.head_done = true;
    if (is_redirect_status(hop.status)) hop.expect_status = true;
    hop.redirect = hop.may_redirect && is_redirect_status(hop.status) && find_header(hop.headers, "Location");
    if (auto len = find_header(hop.headers, "Content-Length")) {
      try {
        hop.content_length = std::stoull(*len);
      } catch (...) {
        hop.content_length.reset();
      }
    }
    if (!hop.redirect && hop.callbacks) {
      hop.relay->offer_head(hop.head(), hop.content_length);
      hop.loop->note(*hop.relay);
    }
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !hop.headers.empty()) {
    // Folded continuation of the previous header.
    hop.headers.back().value += ' ';
    hop.headers.back().value += content;
    return n;
  }
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return n;
  hop.headers.push_back(Header{std::string(trim_http_space(content.substr(0, colon))),
                               std::string(trim_http_space(content.substr(colon + 1)))});
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t n = size * count;
  hop.touch();
  if (hop.redirect) {
    hop.redirect_body += n;
    return hop.redirect_body > kRedirectBodyLimit ? 0 : n;
  }
  if (hop.callbacks) {
    // libcurl hands the same bytes again once the transfer is resumed.
    if (!hop.relay->offer(data, n)) {
      hop.loop->count_pause();
      return CURL_WRITEFUNC_PAUSE;
    }
    hop.body_bytes += n;
    hop.loop->note(*hop.relay);
    return n;
  }
  hop.body_bytes += n;
  if (hop.body.size() + n > hop.body_limit) {
    hop.over_limit = fmt::format("response body exceeds the limit of {} bytes", hop.body_limit);
    return 0;
  }
  // An announced length within the cap is taken at its word once, so the
  // body is not grown by doubling (and copied) on the way.
  if (hop.body.empty() && hop.content_length && *hop.content_length <= hop.body_limit)
    hop.body.reserve(static_cast<std::size_t>(*hop.content_length));
  hop.body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& hop = *static_cast<Hop*>(user);
  if (ulnow != hop.last_upload) {
    hop.last_upload = ulnow;
    hop.touch();
  }
  // A transfer paused for its reader is not waiting for the server.
  if (hop.relay && hop.callbacks) {
    std::lock_guard lock(hop.relay->mu);
    if (hop.relay->paused) hop.touch();
  }
  if (SteadyClock::now() - hop.last_activity > hop.read_timeout) {
    hop.stalled = true;
    return 1;
  }
  return 0;
}


// A new connection gives up once data it sent stays unacknowledged for the
// connect time-out. A request that goes out on a kept-alive connection to a
// host gone dark then fails over in about that time, not after the read
// time-out; a live service acknowledges the request at once, however long
// it takes to answer, so it still gets the whole read time-out.
//
// When a kept connection dies before any answer, libcurl sends the request
// again on a new connection to the same host. That is right when the server
// had merely closed an idle connection, but a connection that died of the
// time-out says the host is dark: another connect to it would only cost a
// second time-out before the next base is asked, so it is refused.
int on_socket(void* user, curl_socket_t fd, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  auto& hop = *static_cast<Hop*>(user);
  const auto timeout = hop.options->connect_timeout;
  if (hop.request_sent && SteadyClock::now() - *hop.request_sent >= timeout) {
    hop.dark = true;
    return CURL_SOCKOPT_ERROR;
  }
#ifdef TCP_USER_TIMEOUT
  const unsigned int ms = static_cast<unsigned int>(timeout.count());
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
#else
  (void)fd;
#endif
  return CURL_SOCKOPT_OK;
}

// The same holds when libcurl sends it again on another kept connection to
// that host (the loop's pool keeps several): each would cost one more time-out.
int on_request_sent(void* user, char*, char*, int, int) {
  auto& hop = *static_cast<Hop*>(user);
  const auto now = SteadyClock::now();
  if (hop.request_sent && now - *hop.request_sent >= hop.options->connect_timeout) {
    hop.dark = true;
    return CURL_PREREQFUNC_ABORT;
  }
  hop.request_sent = now;
  return CURL_PREREQFUNC_OK;
}

struct ChainState {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  bool bearer_allowed = true;
  std::string first_origin;
  // Redirects may not leave the first origin.
  bool confined = false;
};

// Whether `request`'s redirects must stay on its first origin: it carries a
// body or a credential and is no plain file download.
bool confined_to_origin(const HttpRequest& request) {
  const bool carries_secret = request.body.has_value() || request.bearer.has_value();
  const bool plain_download = request.file_download && request.method == "GET" && !request.body;
  return carries_secret && !plain_download;
}

}  // namespace

// Every transfer runs on a loop thread of the client, whose multi handle
// keeps the connections (libcurl's connection cache is for one thread).
// Transfer handles, without connections of their own, wait in a small pool
// for the next request; DNS and TLS sessions are in the share.
struct HttpClient::Shared {
  // The first loop takes every request; file downloads are spread over all.
  std::vector<std::unique_ptr<TransferLoop>> loops;
  std::atomic<std::size_t> next_loop{0};
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mu;
  std::vector<CURL*> idle;
  BatchBuffers buffers;
  std::size_t idle_limit = 32;
  ~Shared() {
    loops.clear();
    for (CURL* e : idle) curl_easy_cleanup(e);
    if (share) curl_share_cleanup(share);
  }
  // An idle handle (its options cleared when it was given back), or a new one.
  CURL* take() {
    {
      std::lock_guard lock(idle_mu);
      if (!idle.empty()) {
        CURL* e = idle.back();
        idle.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* e) {
    {
      std::lock_guard lock(idle_mu);
      if (idle.size() < idle_limit) {
        idle.push_back(e);
        return;
      }
    }
    curl_easy_cleanup(e);
  }
  TransferLoop& loop_for(const HttpRequest& request) {
    if (!request.file_download) return *loops.front();
    return *loops[next_loop.fetch_add(1, std::memory_order_relaxed) % loops.size()];
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

namespace {

// One transfer's handle, from the client's pool and back to it.
struct EasyHandle {
  explicit EasyHandle(HttpClient::Shared& pool) : shared(pool), handle(pool.take()) {}
  ~EasyHandle() {
    if (handle) {
      // The handle's options point at this hop's buffers; cleared before it idles.
      curl_easy_reset(handle);
      shared.give_back(handle);
    }
    if (headers) curl_slist_free_all(headers);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  HttpClient::Shared& shared;
  CURL* handle;
  curl_slist* headers = nullptr;
};

struct Engine {
  const ClientOptions& options;
  HttpClient::Shared& shared;

  // Runs the whole redirect chain. `final_hop` holds the last transfer.
  // Returns the transport failure text when no final answer head arrived.
  std::optional<std::string> run(const HttpRequest& request, const StreamCallbacks* callbacks, Hop& final_hop,
                                 std::string& final_url, std::string& body_failure) {
    const auto start = SteadyClock::now();
    // Every hop of the chain on one loop, where its connections are kept.
    TransferLoop& loop = shared.loop_for(request);
    ChainState chain{request.method, request.url, request.body, true, url_origin(request.url).value_or(""),
                     confined_to_origin(request)};
    for (int redirects_left = request.max_redirects;; --redirects_left) {
      Hop hop;
      hop.options = &options;
      hop.callbacks = callbacks;
      hop.body_limit = request.body_limit;
      hop.may_redirect = redirects_left > 0;
      hop.read_timeout = options.read_timeout;
      hop.url = chain.url;
      hop.proxy = proxy_for_url(options.proxy, chain.url);

      EasyHandle easy(shared);
      if (!easy.handle) return std::string("could not create a transfer handle");
      char errbuf[CURL_ERROR_SIZE] = {0};
      CURL* e = easy.handle;

      std::optional<std::chrono::milliseconds> remaining;
      if (options.total_timeout) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
        remaining = *options.total_timeout - spent;
        if (remaining->count() <= 0) return std::string("operation timed out");
      }
      if (auto err = configure(e, easy.headers, request, chain, hop, errbuf, remaining)) return err;

      CURLcode rc = perform(e, hop, loop);
      if (!hop.head_done) {
        if (rc == CURLE_OK) return std::string("the server sent no answer");
        return describe(e, rc, errbuf, hop);
      }
      if (hop.redirect) {
        char* location = nullptr;
        curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
        if (location && *location) {
          std::string next(location);
          const std::optional<std::string> next_origin = url_origin(next);
          if (chain.confined && (!next_origin || *next_origin != chain.first_origin)) {
            if (!next_origin) return std::string(kForeignRedirect);
            return fmt::format("{}: {}", kForeignRedirect, *next_origin);
          }
          if (hop.status == 303 && chain.method != "HEAD") {
            chain.method = "GET";
            chain.body.reset();
          } else if ((hop.status == 301 || hop.status == 302) && chain.method == "POST") {
            chain.method = "GET";
            chain.body.reset();
          }
          if (next_origin.value_or("") != chain.first_origin) chain.bearer_allowed = false;
          chain.url = std::move(next);
          continue;
        }
        body_failure = "redirect without a usable location";
        final_url = chain.url;
        final_hop = std::move(hop);
        return std::nullopt;
      }
      if (rc != CURLE_OK) body_failure = hop.over_limit ? *hop.over_limit : describe(e, rc, errbuf, hop);
      final_url = chain.url;
      final_hop = std::move(hop);
      return std::nullopt;
    }
  }

  // Runs one transfer on the loop and waits for its end. A streamed answer's
  // head and pieces are handed to the callbacks here, on the asking thread,
  // with a progress call after each batch of them and at least once a
  // second; a callback that says no ends the transfer.
  CURLcode perform(CURL* e, Hop& hop, TransferLoop& loop) {
    const StreamCallbacks* cb = hop.callbacks;
    Relay relay;
    // The loop fills one buffer while this thread works off the other.
    std::string batch;
    if (cb) std::tie(relay.body, batch) = shared.buffers.take();
    hop.loop = &loop;
    hop.relay = &relay;
    loop.add(relay, e);
    std::unique_lock lock(relay.mu);
    if (!cb) {
      relay.cv.wait(lock, [&] { return relay.ended; });
      hop.relay = nullptr;
      return relay.rc;
    }
    bool aborted = false;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> length;
    auto next_tick = SteadyClock::now() + std::chrono::seconds(1);
    std::optional<HttpHead> head;
    for (;;) {
      relay.cv.wait_until(lock, next_tick, [&] { return relay.has_news(); });
      if (relay.ended && !relay.head && relay.body.empty()) break;
      if (relay.head) {
        head = std::move(relay.head);
        relay.head.reset();
        length = relay.content_length;
      }
      batch.swap(relay.body);
      const bool resume = std::exchange(relay.paused, false);
      lock.unlock();
      // Resumed before the batch is worked off: the next bytes come in meanwhile.
      if (resume && !aborted) loop.resume(relay);
      const bool was_aborted = aborted;
      const bool arrived = head || !batch.empty();
      if (head && !aborted && cb->on_head && !cb->on_head(*head)) aborted = true;
      head.reset();
      if (!batch.empty() && !aborted) {
        received += batch.size();
        if (cb->on_chunk && !cb->on_chunk(batch)) aborted = true;
      }
      batch.clear();
      const auto now = SteadyClock::now();
      if (!aborted && (arrived || now >= next_tick)) {
        next_tick = now + std::chrono::seconds(1);
        if (cb->on_progress && !cb->on_progress(TransferProgress{received, length})) aborted = true;
      }
      if (aborted && !was_aborted) loop.abort(relay);
      lock.lock();
    }
    lock.unlock();
    hop.relay = nullptr;
    // The loop is done with the relay: its buffer goes back with this one.
    shared.buffers.give_back(std::move(relay.body), std::move(batch));
    if (aborted) {
      hop.aborted = true;
      return relay.rc == CURLE_OK ? CURLE_ABORTED_BY_CALLBACK : relay.rc;
    }
    return relay.rc;
  }

  std::string describe(CURL* e, CURLcode rc, const char* errbuf, const Hop& hop) const {
    if (hop.bad_status) return *hop.bad_status;
    if (hop.proxy) {
      long connect_code = 0;
      curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connect_code);
      if (hop.proxy_refused || connect_code == 407)
        return fmt::format("{}: {} asks for credentials (407)", kProxyRefused, proxy_display(*hop.proxy));
      // With a proxy every connection goes to it: one that never came about is the proxy's.
      curl_off_t connected = 0;
      curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected);
      const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT || hop.stalled;
      if (hop.dark || rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY || (timed_out && connected == 0)) {
        std::string why = hop.stalled ? fmt::format("nothing received for {} ms", options.read_timeout.count())
                          : hop.dark              ? dark_text()
                          : (errbuf && errbuf[0]) ? std::string(errbuf)
                                                  : std::string(curl_easy_strerror(rc));
        return fmt::format("{}: {}: {}", kProxyUnreachable, proxy_display(*hop.proxy), why);
      }
    }
    if (hop.stalled)
      return fmt::format("operation timed out: nothing received for {} ms", options.read_timeout.count());
    if (hop.dark) return dark_text();
    if (hop.aborted) return kTransferAborted;
    if (errbuf && errbuf[0]) return errbuf;
    return curl_easy_strerror(rc);
  }

  std::string dark_text() const {
    return fmt::format("connection timed out: nothing acknowledged for {} ms", options.connect_timeout.count());
  }

  std::optional<std::string> configure(CURL* e, curl_slist*& list, const HttpRequest& request, const ChainState& chain,
                                       Hop& hop, char* errbuf, std::optional<std::chrono::milliseconds> remaining) {
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_URL, chain.url.c_str());
    set(CURLOPT_SHARE, shared.share);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Chosen here, so a failure can say it was the proxy's; "" keeps libcurl
    // from choosing one of its own from the environment.
    set(CURLOPT_PROXY, hop.proxy ? hop.proxy->c_str() : "");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (remaining) set(CURLOPT_TIMEOUT_MS, static_cast<long>(remaining->count()));
    set(CURLOPT_TCP_NODELAY, 1L);
    set(CURLOPT_SOCKOPTFUNCTION, &on_socket);
    set(CURLOPT_SOCKOPTDATA, static_cast<void*>(&hop));
    set(CURLOPT_PREREQFUNCTION, &on_request_sent);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&hop));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.extra_ca_file.empty()) set(CURLOPT_CAINFO, options.extra_ca_file.c_str());
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_keep.count()));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&hop));
    // A streamed body (a file download) is read in larger pieces than the
    // 16 KiB default, as the curl tool does: fewer callbacks per file.
    if (hop.callbacks) set(CURLOPT_BUFFERSIZE, kStreamBufferSize);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&hop));
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&hop));
    set(CURLOPT_NOPROGRESS, 0L);

    if (chain.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (chain.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      if (chain.method != "POST") set(CURLOPT_CUSTOMREQUEST, chain.method.c_str());
      const std::string& body = chain.body ? *chain.body : empty_body_;
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      set(CURLOPT_POSTFIELDS, body.c_str());
    }

    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (!next) {
        ok = false;
        return;
      }
      list = next;
    };
    // A token with a line break would add headers of its own: never sent.
    if (request.bearer && has_control_character(*request.bearer))
      return std::string("the bearer token holds a control character");
    if (options.version_header) add("X-Launcher-Version: " + launcher_version_header_value());
    if (request.bearer && chain.bearer_allowed) add("Authorization: Bearer " + *request.bearer);
    if (chain.body && !request.content_type.empty()) add("Content-Type: " + request.content_type);
    for (const auto& h : request.headers) {
      if (h.value.find_first_of("\r\n") != std::string::npos || h.name.find_first_of(":\r\n") != std::string::npos)
        return fmt::format("invalid header {}", h.name);
      add(h.name + ": " + h.value);
    }
    add("Expect:");  // no 100-continue round trip
    set(CURLOPT_HTTPHEADER, list);
    if (!ok) return std::string("could not configure the request");
    return std::nullopt;
  }

  const std::string empty_body_;
};

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

Result<std::string> HttpResponse::read_body() const {
  if (body_error) return fail_text(*body_error);
  return body;
}

std::string launcher_version_header_value() {
  const std::string& v = format_app_version();
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return "unknown";
  return v;
}

HttpClient::HttpClient(ClientOptions options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::build(const ClientOptions& options) {
  if (!curl_ready()) return fail_text("libcurl could not be initialised");
  ignore_sigpipe();
  if (!options.extra_ca_file.empty()) {
    std::ifstream probe(options.extra_ca_file);
    if (!probe) return fail("CA file {} cannot be read", options.extra_ca_file);
  }
  auto shared = std::make_unique<Shared>();
  shared->idle_limit = static_cast<std::size_t>(std::max(1L, options.max_idle_connections));
  shared->share = curl_share_init();
  if (!shared->share) return fail_text("could not create the connection pool");
  bool ok = curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
            curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
            curl_share_setopt(shared->share, CURLSHOPT_USERDATA, static_cast<void*>(shared.get())) == CURLSHE_OK &&
            curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return fail_text("could not configure the connection pool");
  for (std::size_t i = 0, n = download_loop_count(); i < n; ++i) {
    auto loop = TransferLoop::start(std::max(1L, options.max_idle_connections));
    if (!loop) return fail_text(loop.error());
    shared->loops.push_back(std::move(loop).value());
  }
  return std::unique_ptr<HttpClient>(new HttpClient(options, std::move(shared)));
}

std::uint64_t HttpClient::pauses() const {
  std::uint64_t n = 0;
  for (const auto& loop : shared_->loops) n += loop->pauses();
  return n;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  Engine engine{options_, *shared_, {}};
  Hop hop;
  std::string url, body_failure;
  if (auto failure = engine.run(request, nullptr, hop, url, body_failure)) return fail_text(std::move(*failure));
  HttpResponse response;
  response.status = hop.status;
  response.headers = std::move(hop.headers);
  response.url = std::move(url);
  response.body = std::move(hop.body);
  if (!body_failure.empty()) response.body_error = std::move(body_failure);
  return response;
}

Result<StreamOutcome> HttpClient::stream(const HttpRequest& request, const StreamCallbacks& callbacks) {
  Engine engine{options_, *shared_, {}};
  Hop hop;
  std::string url, body_failure;
  if (auto failure = engine.run(request, &callbacks, hop, url, body_failure)) return fail_text(std::move(*failure));
  StreamOutcome outcome{hop.head(), Status{}};
  if (!body_failure.empty()) outcome.body = fail_text(std::move(body_failure));
  return outcome;
}

std::optional<std::string> url_origin(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string s = std::string(scheme) + "://" + host + ":" + port;
      std::transform(s.begin(), s.end(), s.begin(), ascii_lower);
      out = std::move(s);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace vm::transfer
