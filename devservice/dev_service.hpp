#pragma once
// The fake service: the service's web API on loopback, for tests (in
// process, ephemeral ports) and for the demo (the server binary).
//
// One DevService runs two servers that share one state, standing for the two
// API bases (primary and mirror). Every request is recorded. A test can
// script the answer of any route (status, content type, body, delay, a
// dropped connection, a trickled or stalled body) for a number of requests,
// and otherwise the route's own behaviour answers.
//
// Routes are registered by route modules: every devservice/<name>_routes.cpp
// defines `void register_<name>_routes(DevService&)`, and the build calls
// all of them when a DevService is made (see README.md).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vm::devservice {

enum class Side { Primary, Mirror };
const char* side_name(Side side);

struct HeaderField {
  std::string name;
  std::string value;
};
using HeaderList = std::vector<HeaderField>;
// First value, names compared without regard to ASCII case.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

enum class Fault {
  None,
  DropBeforeHead,  // the connection is closed before any answer
  DropMidBody,     // the head and half the body go out, then the connection is closed
  StallBeforeHead, // nothing is sent until the server stops
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Bytes a route keeps for many answers (large archives): sent in place of
  // `body` without being copied.
  std::shared_ptr<const std::string> shared_body;
  HeaderList headers;
  std::chrono::milliseconds delay{0};  // before anything is sent
  Fault fault = Fault::None;
  // A trickle: the body goes out in pieces of `chunk_bytes`, with
  // `chunk_pause` before every piece after the first.
  std::size_t chunk_bytes = 0;
  std::chrono::milliseconds chunk_pause{0};
  // A stall: after this many body bytes nothing more is sent until the
  // server stops.
  std::optional<std::size_t> stall_after;
  // Script entries only: wait `delay`, then let the route answer; a
  // `fault` then applies to the route's answer (the route's work is done,
  // its answer lost).
  bool from_route = false;

  static Reply json(int status, const Json& body);
  static Reply text(int status, std::string content_type, std::string body);
  static Reply shared(int status, std::string content_type, std::shared_ptr<const std::string> body);
  // {"detail": text}
  static Reply detail(int status, std::string_view text);
  static Reply empty(int status);
  // An empty answer that sends the client to `location`.
  static Reply redirect(int status, std::string location);
  static Reply drop();
  static Reply route_after(std::chrono::milliseconds delay);
  // The route runs, then its answer is dropped or stalled (DropBeforeHead,
  // StallBeforeHead), so the client sees no answer to work that was done.
  static Reply route_then(Fault fault);
};

// A received request, as the record and the routes see it.
struct Request {
  Side side = Side::Primary;
  std::string method;
  std::string path;   // under the API prefix, percent-encoding kept ("/auth/login")
  std::string query;  // raw, without "?"
  HeaderList headers;
  std::string body;
  std::map<std::string, std::string> params;  // path parameters of the route, decoded

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
  // The token of "Authorization: Bearer {}".
  std::optional<std::string> bearer() const;
  // A query value, decoded.
  std::optional<std::string> query_value(std::string_view key) const;
  // The body as JSON (strict: a repeated key is refused).
  Result<Json> json() const;
};

using Handler = std::function<Reply(const Request&)>;

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

struct Options {
  std::string host = "127.0.0.1";
  std::string api_prefix = "/api/v1";
  std::optional<TlsFiles> tls;  // HTTPS on both servers
  bool seed_demo_accounts = true;
  // Print the current one-time code to standard error when a login needs one
  // (for the demo, where nobody runs an authenticator).
  bool announce_one_time_codes = false;
  // Requests each server works on at once (each held answer takes one); the
  // others wait for a free one.
  std::size_t request_threads = 32;
};

class AuthState;

class DevService {
 public:
  static constexpr int kAlways = -1;

  explicit DevService(Options options = {});
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Starts both servers; port 0 picks a free one.
  Status start(int primary_port = 0, int mirror_port = 0);
  void stop();
  // Stops one server: its port then refuses connections.
  void stop(Side side);

  int port(Side side) const;
  std::string origin(Side side) const;  // "http://127.0.0.1:PORT"
  std::string base(Side side) const;    // origin + API prefix
  std::vector<std::string> bases() const;  // [primary, mirror]
  const Options& options() const { return options_; }

  // Adds a route; `pattern` is a path under the prefix whose "{name}"
  // segments capture one path segment each ("/packs/{pack_id}"). A second
  // registration of the same method and pattern replaces the first.
  void route(std::string method, std::string pattern, Handler handler);

  // The next `times` requests (kAlways: every request) of `method` and
  // `path` (under the prefix, no query) on `side` (default: either) get
  // `reply` instead of the route's answer. Entries are used in the order given.
  void script(std::string method, std::string path, Reply reply, int times = 1,
              std::optional<Side> side = std::nullopt);
  void clear_scripts();
  // Holds every answer this long before its head, on top of any scripted
  // delay: the round trip of a distant service (benchmarks give requests a
  // real cost this way). Ends at once when the server stops, like any delay.
  void set_answer_delay(std::chrono::milliseconds delay);

  std::vector<Request> requests() const;
  std::vector<Request> requests(std::string_view method, std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  // Waits until at least `count` such requests arrived; false on time-out.
  bool wait_for(std::string_view method, std::string_view path, std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  void clear_requests();

  // The service's clock (token expiry, one-time codes): real time plus an offset.
  std::int64_t now() const;
  void advance_clock(std::chrono::seconds by);

  AuthState& auth();

  // State of a route module, made on first use; T guards itself.
  template <typename T>
  T& state() {
    std::lock_guard lock(state_mu_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  // Waits `d` unless `side`'s server stops first; true when it stopped.
  bool wait_unless_stopped(Side side, std::chrono::milliseconds d) const;

  struct Impl;

 private:
  Options options_;
  std::unique_ptr<Impl> impl_;
  std::mutex state_mu_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Generated by the build from the devservice/*_routes.cpp files.
void register_route_modules(DevService& service);

// The decoded form of a percent-encoded text ("+" stays "+").
std::string percent_decode(std::string_view text);

}  // namespace vm::devservice
