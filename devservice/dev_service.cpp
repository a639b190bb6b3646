/*
 * Runs a fake HTTP or HTTPS service on two ports, a primary and a mirror, that can be told to
 * answer late, wrongly or not at all. A request is recorded first, then answered by a matching
 * script, a route handler or, outside the API prefix, a site picture; the last step applies delays
 * and faults. One mutex guards the routes, scripts, record and stop flags. Its condition variable
 * wakes both callers waiting for a request and workers sleeping in a delay. Stopping sets the flag
 * before it joins the thread, so that sleeping workers leave early.
 */
#include "devservice/dev_service.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include "devservice/auth_state.hpp"
#include "devservice/site_pictures.hpp"

namespace vm::devservice {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty segments are kept: "/auth/login" gives "", "auth" and "login", and a trailing slash adds
// one more, so "/auth/login/" does not match that route.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Other address families give -1, which equals no port.
int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// Shuts down the server's side of connections without closing the socket
// (the server library still owns it): one connection (remote_port > 0) or
// every connection accepted on `local_port` (remote_port 0). The library gives
// handlers no socket, so it is found by its port numbers.
void shutdown_connection(int local_port, int remote_port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    // "." and ".." become 0 here and are skipped together with the standard streams.
    int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    // This fails for a listening socket, which has no peer, so the listener is left alone even
    // though its local port matches.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    // With the server on 8080 and a client on 50000, the server's end has local port 8080 and peer
    // 50000. A client in the same process holds the reverse pair and is not touched.
    if (port_of(local) != local_port) continue;
    if (remote_port == 0) {
      ::shutdown(fd, SHUT_RDWR);
    } else if (port_of(peer) == remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  ::closedir(dir);
}

// The server library listens with a backlog of 5, so a burst of parallel
// connections (downloads) waits for SYN retries; widen it after binding.
template <typename Base>
struct WideListener : Base {
  using Base::Base;
  // Calling listen again on a listening socket updates its backlog. The derived class is needed to
  // reach svr_sock_.
  void widen_backlog() { ::listen(this->svr_sock_, 128); }
};

// segments is the pattern split once at registration, so that matching need not split it for each
// request.
struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;
  Handler handler;
};

// An empty side matches both servers. remaining is the number of answers left, unless it is
// kAlways, which is not counted down.
struct ScriptEntry {
  std::string method;
  std::string path;
  std::optional<Side> side;
  Reply reply;
  int remaining;
};

// Gives the parameters, possibly none, or nullopt when the path does not fit. "/files/{name}"
// against "/files/a%2Fb" gives name "a/b": decoding comes after splitting, so an escaped slash
// stays inside its segment. Fixed segments are compared undecoded.
std::optional<std::map<std::string, std::string>> match(const Route& route, const std::vector<std::string>& path) {
  if (route.segments.size() != path.size()) return std::nullopt;
  std::map<std::string, std::string> params;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::string& seg = route.segments[i];
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      if (path[i].empty()) return std::nullopt;  // a parameter is never an empty segment
      params[seg.substr(1, seg.size() - 2)] = percent_decode(path[i]);
    } else if (seg != path[i]) {
      return std::nullopt;
    }
  }
  return params;
}

}  // namespace

const char* side_name(Side side) { return side == Side::Primary ? "primary" : "mirror"; }

// The first header of that name wins, whatever its letter case.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

// "%41" becomes 4 * 16 + 1 = 65, the letter A. An incomplete or invalid escape such as "%4" or
// "%zz" is kept as it stands, and '+' is not changed.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

Reply Reply::json(int status, const Json& body) {
  Reply r;
  r.status = status;
  r.body = dump_compact(body);
  return r;
}

Reply Reply::text(int status, std::string content_type, std::string body) {
  Reply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

// The body is held by pointer, so many answers can send one large body without copying it.
Reply Reply::shared(int status, std::string content_type, std::shared_ptr<const std::string> body) {
  Reply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.shared_body = std::move(body);
  return r;
}

Reply Reply::detail(int status, std::string_view text) { return json(status, Json{{"detail", std::string(text)}}); }

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  // With both the body and the type empty, deliver sets no content at all.
  r.content_type.clear();
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r = empty(status);
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

Reply Reply::drop() {
  Reply r;
  r.fault = Fault::DropBeforeHead;
  return r;
}

// from_route makes this an instruction, not an answer: handle waits for the delay and then runs
// the registered route, so the handler sees the state as it is after the wait.
Reply Reply::route_after(std::chrono::milliseconds delay) {
  Reply r;
  r.delay = delay;
  r.from_route = true;
  return r;
}

// The route runs with all its effects before the fault hits its answer. With DropBeforeHead the
// work is done but the client never hears of it.
Reply Reply::route_then(Fault fault) {
  Reply r;
  r.from_route = true;
  r.fault = fault;
  return r;
}

std::optional<std::string> Request::bearer() const {
  auto value = header("Authorization");
  // 7 is the length of "Bearer " with its space. A header that ends there gives an empty token,
  // not nullopt.
  if (!value || value->size() < 7 || !iequals(std::string_view(*value).substr(0, 7), "Bearer ")) return std::nullopt;
  return value->substr(7);
}

// The first pair with this name wins. A name without '=' gives an empty value, which differs from
// nullopt for a missing name.
std::optional<std::string> Request::query_value(std::string_view key) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    std::string name = percent_decode(pair.substr(0, eq));
    if (name == key) {
      std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      // Must come before decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a b+c".
      std::replace(value.begin(), value.end(), '+', ' ');
      return percent_decode(value);
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Result<Json> Request::json() const { return parse_json_strict(body); }

struct DevService::Impl {
  struct Endpoint {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    // Starts true, so a wait made before the server starts returns at once.
    bool stopped = true;
  };

  DevService& owner;
  Options options;
  std::unique_ptr<AuthState> auth;
  // Seconds added to the system clock. Being atomic, it lets now() work without mu, as AuthState
  // calls it while holding its own mutex.
  std::atomic<std::int64_t> clock_offset{0};
  std::atomic<std::int64_t> answer_delay_ms{0};

  mutable std::mutex mu;  // routes, scripts, record, endpoint flags
  mutable std::condition_variable changed;
  std::vector<Route> routes;
  std::vector<ScriptEntry> scripts;
  std::vector<Request> record;
  Endpoint endpoints[2];

  Impl(DevService& o, Options opts) : owner(o), options(std::move(opts)) {}

  Endpoint& endpoint(Side side) { return endpoints[side == Side::Primary ? 0 : 1]; }
  const Endpoint& endpoint(Side side) const { return endpoints[side == Side::Primary ? 0 : 1]; }

  // The caller must hold mu, under which the flag is written.
  bool stopped(Side side) const { return endpoint(side).stopped; }

  Request to_request(Side side, const httplib::Request& req) const {
    Request r;
    r.side = side;
    r.method = req.method;
    std::string_view target = req.target;
    auto qmark = target.find('?');
    std::string_view raw_path = target.substr(0, qmark);
    if (qmark != std::string_view::npos) r.query = std::string(target.substr(qmark + 1));
    const std::string& prefix = options.api_prefix;
    // Routes, scripts and the record therefore name paths without the prefix. A path outside it is
    // kept whole.
    if (raw_path.substr(0, prefix.size()) == prefix) raw_path.remove_prefix(prefix.size());
    r.path = std::string(raw_path);
    for (const auto& [name, value] : req.headers) r.headers.push_back(HeaderField{name, value});
    r.body = req.body;
    return r;
  }

  // Scripts are tried in the order they were added. With one entry for 1 time and a second for 2
  // times on the same path, the first request gets the first reply, the next two get the second,
  // and later ones reach the route.
  std::optional<Reply> take_script(const Request& r) {
    std::lock_guard lock(mu);
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      if (it->method != r.method || it->path != r.path || (it->side && *it->side != r.side)) continue;
      // Copied first, because the erase below destroys the entry.
      Reply reply = it->reply;
      if (it->remaining != kAlways && --it->remaining <= 0) scripts.erase(it);
      return reply;
    }
    return std::nullopt;
  }

  // The first registered match wins, so a fixed path must be registered before a parameter pattern
  // that also fits it. A known path with another method gets 404 as well.
  Reply dispatch(Request& r) {
    auto segments = split_path(r.path);
    Handler handler;
    {
      std::lock_guard lock(mu);
      for (const auto& route : routes) {
        if (route.method != r.method) continue;
        if (auto params = match(route, segments)) {
          r.params = std::move(*params);
          handler = route.handler;
          break;
        }
      }
    }
    if (!handler) return Reply::detail(404, "Not Found");
    // Called after the lock is released: a handler may itself use service methods that lock mu,
    // and a slow one must not block other requests.
    return handler(r);
  }

  void handle(Side side, const httplib::Request& req, httplib::Response& res) {
    Request r = to_request(side, req);
    {
      std::lock_guard lock(mu);
      // Recorded before any delay or fault, so wait_for can see a request that is still being
      // held. The copy has no route parameters yet.
      record.push_back(r);
    }
    changed.notify_all();

    // Tested on the raw target, because r.path has already lost the prefix.
    const bool under_prefix = std::string_view(req.target).substr(0, options.api_prefix.size()) == options.api_prefix;
    Reply reply;
    if (!under_prefix) {
      auto picture = req.method == "GET" ? site_picture(req.path) : std::nullopt;
      reply = picture ? std::move(*picture) : Reply::detail(404, "Not Found");
    } else if (auto scripted = take_script(r); scripted && !scripted->from_route) {
      reply = std::move(*scripted);
    } else {
      // Here scripted is either empty or a from_route entry, whose delay is spent before the
      // handler runs. A stop during the wait leaves the request without a reply of ours.
      if (scripted && owner.wait_unless_stopped(side, scripted->delay)) return;
      reply = dispatch(r);
      // Without a scripted fault, one set by the handler itself stays in force.
      if (scripted && scripted->fault != Fault::None) reply.fault = scripted->fault;
    }
    // The general delay comes on top: a scripted reply of 200 ms with a general delay of 100 ms
    // waits 300 ms.
    reply.delay += std::chrono::milliseconds(answer_delay_ms.load());
    deliver(side, req, res, std::move(reply));
  }

  void deliver(Side side, const httplib::Request& req, httplib::Response& res, Reply reply) {
    if (reply.delay.count() > 0 && owner.wait_unless_stopped(side, reply.delay)) {
      shutdown_connection(req.local_port, req.remote_port);
      return;
    }
    // The socket is shut down before the library writes its head, so the client gets no status
    // line.
    if (reply.fault == Fault::DropBeforeHead) {
      shutdown_connection(req.local_port, req.remote_port);
      return;
    }
    if (reply.fault == Fault::StallBeforeHead) {
      // The 24 hours only stand for "until stopped"; stopping the side ends the wait early.
      owner.wait_unless_stopped(side, std::chrono::hours(24));
      shutdown_connection(req.local_port, req.remote_port);
      return;
    }
    res.status = reply.status;
    for (const auto& h : reply.headers) res.set_header(h.name, h.value);
    // These cases need control over each written piece, so they go through a content provider.
    const bool shaped = reply.fault == Fault::DropMidBody || reply.chunk_bytes > 0 || reply.stall_after;
    if (!shaped && !reply.shared_body) {
      if (reply.body.empty() && reply.content_type.empty()) return;
      // set_content copies; a body of tens of megabytes is moved in instead.
      res.set_content("", 0, reply.content_type);
      res.body = std::move(reply.body);
      return;
    }
    // The library calls the provider after this function has returned, so the body is kept alive
    // by the shared pointer it captures.
    std::shared_ptr<const std::string> body =
        reply.shared_body ? std::move(reply.shared_body) : std::make_shared<const std::string>(std::move(reply.body));
    std::size_t limit = body->size();
    if (reply.fault == Fault::DropMidBody) limit = body->size() / 2;
    // The smaller limit counts: a body of 1000 bytes with DropMidBody and stall_after 300 stops at
    // 300 and is then held, not dropped.
    if (reply.stall_after) limit = std::min(limit, *reply.stall_after);
    const bool stall = reply.stall_after.has_value();
    const std::size_t chunk = reply.chunk_bytes;
    const auto pause = reply.chunk_pause;
    // The full size is announced even when limit is lower, which is how the client can tell that
    // the body was cut short.
    res.set_content_provider(
        body->size(), reply.content_type,
        [this, side, body, limit, stall, chunk, pause](std::size_t offset, std::size_t length,
                                                       httplib::DataSink& sink) {
          if (offset >= limit) {
            // Hold a stalled connection until the server stops; a dropped one ends now.
            if (stall) owner.wait_unless_stopped(side, std::chrono::hours(24));
            return false;
          }
          std::size_t n = std::min(length, limit - offset);
          if (chunk > 0) n = std::min(n, chunk);
          // No pause before the first piece. With pieces of 1000 bytes and a limit of 2500, the
          // writes are 1000, 1000 and 500, with a pause before the second and third.
          if (offset > 0 && pause.count() > 0 && owner.wait_unless_stopped(side, pause)) return false;
          return sink.write(body->data() + offset, n);
        });
  }

  Status start_endpoint(Side side, int port) {
    auto& ep = endpoint(side);
    std::unique_ptr<httplib::Server> server;
    // Keeps a way to the derived class after the pointer is moved into the plain Server type.
    // Moving the owner does not move the object, so the raw pointer stays good.
    std::function<void()> widen_backlog;
    if (options.tls) {
      auto tls = std::make_unique<WideListener<httplib::SSLServer>>(options.tls->cert_file.c_str(),
                                                                    options.tls->key_file.c_str());
      widen_backlog = [raw = tls.get()] { raw->widen_backlog(); };
      server = std::move(tls);
    } else {
      auto plain = std::make_unique<WideListener<httplib::Server>>();
      widen_backlog = [raw = plain.get()] { raw->widen_backlog(); };
      server = std::move(plain);
    }
    if (!server->is_valid()) return fail("the {} server cannot be set up (certificate or key unusable)", side_name(side));
    // A delayed or stalled answer occupies its worker for the whole wait, so this number limits
    // how many can be held at once. The library deletes the pool.
    server->new_task_queue = [threads = options.request_threads] { return new httplib::ThreadPool(threads); };
    server->set_tcp_nodelay(true);
    auto handler = [this, side](const httplib::Request& req, httplib::Response& res) { handle(side, req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);
    // Port 0 lets the system choose a free port; otherwise success is turned into the port itself
    // and failure into -1.
    int bound = port == 0 ? server->bind_to_any_port(options.host)
                          : (server->bind_to_port(options.host, port) ? port : -1);
    if (bound <= 0) return fail("the {} server cannot listen on {}:{}", side_name(side), options.host, port);
    widen_backlog();
    {
      // Cleared before the thread starts, or the first requests would find their side stopped and
      // their delays would end at once.
      std::lock_guard lock(mu);
      ep.port = bound;
      ep.stopped = false;
    }
    httplib::Server* raw = server.get();
    ep.server = std::move(server);
    ep.thread = std::thread([raw] { raw->listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs; the library has
    // no ready signal, so wait for the loop here.
    for (int i = 0; i < 5000 && !raw->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reached after about five seconds of polling if the loop never came up.
    if (!raw->is_running()) return fail("the {} server did not start", side_name(side));
    return {};
  }

  // The order matters: set the flag, wake the sleepers, end the accept loop, cut open connections,
  // then join. Joining first could wait for a worker in a 24-hour stall.
  void stop_endpoint(Side side) {
    auto& ep = endpoint(side);
    {
      std::lock_guard lock(mu);
      if (ep.stopped && !ep.server) return;
      ep.stopped = true;
    }
    changed.notify_all();
    if (ep.server) ep.server->stop();
    // Idle keep-alive connections would hold the server's workers until their
    // time-out; ending them lets the server stop at once.
    shutdown_connection(ep.port, 0);
    // The thread uses the server through a raw pointer, so it must end before the server is
    // destroyed.
    if (ep.thread.joinable()) ep.thread.join();
    ep.server.reset();
  }
};

DevService::DevService(Options options) : options_(options), impl_(std::make_unique<Impl>(*this, std::move(options))) {
  // Created after impl_ because the clock function reads impl_ through now().
  impl_->auth = std::make_unique<AuthState>([this] { return now(); });
  if (options_.seed_demo_accounts) impl_->auth->seed_demo_accounts();
  register_route_modules(*this);
}

// The threads must be joined before Impl goes, since destroying a joinable std::thread ends the
// process.
DevService::~DevService() { stop(); }

Status DevService::start(int primary_port, int mirror_port) {
  // A client that gives up mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  VM_TRY(impl_->start_endpoint(Side::Primary, primary_port));
  Status mirror = impl_->start_endpoint(Side::Mirror, mirror_port);
  if (!mirror) {
    // If the mirror fails, the primary is taken down again, so a failed start does not leave it
    // serving.
    impl_->stop_endpoint(Side::Primary);
    return mirror;
  }
  return {};
}

void DevService::stop() {
  impl_->stop_endpoint(Side::Primary);
  impl_->stop_endpoint(Side::Mirror);
}

void DevService::stop(Side side) { impl_->stop_endpoint(side); }

// 0 before the first start. Stopping does not reset it, so the last bound port stays readable.
int DevService::port(Side side) const {
  std::lock_guard lock(impl_->mu);
  return impl_->endpoint(side).port;
}

std::string DevService::origin(Side side) const {
  return fmt::format("{}://{}:{}", options_.tls ? "https" : "http", options_.host, port(side));
}

std::string DevService::base(Side side) const { return origin(side) + options_.api_prefix; }

std::vector<std::string> DevService::bases() const { return {base(Side::Primary), base(Side::Mirror)}; }

// The same method and pattern text replaces the handler in place and keeps its rank in the
// matching order. "/a/{x}" and "/a/{y}" count as two routes.
void DevService::route(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(impl_->mu);
  auto segments = split_path(pattern);
  for (auto& r : impl_->routes) {
    if (r.method == method && r.pattern == pattern) {
      r.handler = std::move(handler);
      return;
    }
  }
  impl_->routes.push_back(Route{std::move(method), std::move(pattern), std::move(segments), std::move(handler)});
}

void DevService::script(std::string method, std::string path, Reply reply, int times, std::optional<Side> side) {
  // take_script counts down after choosing an entry, so one with 0 would still be served once.
  if (times == 0) return;
  std::lock_guard lock(impl_->mu);
  impl_->scripts.push_back(ScriptEntry{std::move(method), std::move(path), side, std::move(reply), times});
}

void DevService::clear_scripts() {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.clear();
}

void DevService::set_answer_delay(std::chrono::milliseconds delay) { impl_->answer_delay_ms = delay.count(); }

std::vector<Request> DevService::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->record;
}

std::vector<Request> DevService::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->record)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

std::size_t DevService::count(std::string_view method, std::string_view path) const {
  return requests(method, path).size();
}

// Counts what is in the record, including requests that came before the call: with one already
// there, a count of 2 waits for one more. Returns false on time-out.
bool DevService::wait_for(std::string_view method, std::string_view path, std::size_t count,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& r : impl_->record)
      if (r.method == method && r.path == path) ++n;
    return n >= count;
  });
}

void DevService::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->record.clear();
}

std::int64_t DevService::now() const {
  auto real = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return real.count() + impl_->clock_offset.load();
}

// Steps add up: 60 seconds twice gives 120. Waits in progress run on real time and are not
// shortened.
void DevService::advance_clock(std::chrono::seconds by) { impl_->clock_offset += by.count(); }

AuthState& DevService::auth() { return *impl_->auth; }

// True means the side was stopped, false that the full time passed. New requests also signal this
// condition, and the predicate sends the sleeper back to wait.
bool DevService::wait_unless_stopped(Side side, std::chrono::milliseconds d) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, d, [&] { return impl_->stopped(side); });
}

}  // namespace vm::devservice
