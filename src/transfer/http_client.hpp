#pragma once
// The HTTP client on libcurl, the transfer engine under every request of the
// launcher. One `HttpClient` owns a share handle (pooled connections, DNS
// cache and TLS sessions, guarded by lock callbacks), so every request made
// through the same client reuses its connections. The service's
// `HTTP_CLIENT` is one of these (service/http_client.hpp).
//
// Redirects are followed here, not by libcurl, so that nothing secret leaves
// the origin (scheme, host and port) it was meant for. A request that carries
// a body or a bearer token follows redirects within its first address's
// origin only: a redirect anywhere else (https to http of the same host
// included) ends it as a transport failure before anything is sent there. A
// file download may follow redirects to any http(s) origin; its bearer token
// is dropped for the rest of the chain once it leaves the first origin.
//
// Two ways to make a request:
//  - send(): the answer with its body received into memory, capped by
//    `body_limit`. An answer whose head arrived but whose body could not be
//    received (connection lost, time-out, over the cap) is still an answer:
//    its `body_error` says why the body is unreadable.
//  - stream(): the body is handed to a callback chunk by chunk, with a
//    progress callback for stall and rate checks; either can abort.
//
// Every transfer of a client runs on a loop thread of its (transfer_loop.hpp):
// all requests on the first, file downloads spread over one loop for every
// two cores (one loop on two cores). The calling thread waits, and a streamed
// body's callbacks run on it, so hashing and writing never hold up the other
// transfers. A body that arrives
// faster than its callbacks take it waits in a bounded relay, and the
// transfer is paused while the relay is full.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "transfer/proxy.hpp"

namespace vm::transfer {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// First value of a header, names compared without regard to ASCII case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// Body caps: past them an answer counts as unreadable.
inline constexpr std::size_t kJsonBodyLimit = 8u * 1024 * 1024;
inline constexpr std::size_t kManifestBodyLimit = 64u * 1024 * 1024;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  // Longest wait without receiving anything (for the head, or between two
  // pieces of the body).
  std::chrono::milliseconds read_timeout{45'000};
  // Limit on the whole request; none by default.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Send "X-Launcher-Version" on every request.
  bool version_header = true;
  // Idle connections kept in the pool and how long (32 for each of the two bases).
  long max_idle_connections = 64;
  std::chrono::seconds idle_keep{90};
  // A PEM file of certificates trusted besides the system's. A test seam and
  // the build's own VM_CA_BUNDLE; never read from the environment.
  std::string extra_ca_file;
  // The proxies requests go through; none by default. A refusal (407) or a
  // proxy that cannot be reached is a transport failure that says so
  // (kProxyRefused, kProxyUnreachable), never the proxy's own page.
  ProxySettings proxy;
};

// The header value: the version text when it is a valid header value, else "unknown".
std::string launcher_version_header_value();

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Sent as "Authorization: Bearer {}" to the first address's origin only.
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  std::string content_type;  // of `body`
  std::size_t body_limit = kJsonBodyLimit;  // send() only
  int max_redirects = 10;
  // A GET whose content the caller checks by its hash: its redirects may
  // lead to other origins.
  bool file_download = false;
};

// The head of the final answer (after redirects).
struct HttpHead {
  long status = 0;
  Headers headers;
  std::string url;  // the address that gave this answer
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct HttpResponse : HttpHead {
  std::string body;
  std::optional<std::string> body_error;
  // The body, or why it could not be received.
  Result<std::string> read_body() const;
};

struct TransferProgress {
  std::uint64_t body_bytes = 0;                 // received so far
  std::optional<std::uint64_t> content_length;  // when the answer announced one
};

struct StreamCallbacks {
  // Called once with the final head; false ends the transfer without the body.
  std::function<bool(const HttpHead&)> on_head;
  // Each piece of the body; false aborts the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
  // Called at least once a second while the request runs (connecting and
  // waiting for the head included); false aborts it.
  std::function<bool(const TransferProgress&)> on_progress;
};

struct StreamOutcome {
  HttpHead head;
  // Whether the body arrived whole. An abort by a callback reads
  // kTransferAborted; anything else is the client's text.
  Status body;
};
inline constexpr const char* kTransferAborted = "transfer aborted";
// The transport failure of a request whose redirect leaves its origin
// (followed by ": " and the other origin when it can be read).
inline constexpr const char* kForeignRedirect = "redirect to another origin refused";

class HttpClient {
 public:
  static Result<std::unique_ptr<HttpClient>> build(const ClientOptions& options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The answer, or the transport failure's text when no answer head arrived.
  Result<HttpResponse> send(const HttpRequest& request);
  // As send(), with the body streamed to the callbacks.
  Result<StreamOutcome> stream(const HttpRequest& request, const StreamCallbacks& callbacks);

  const ClientOptions& options() const { return options_; }
  // How often a streamed answer was paused because the thread reading it had
  // not caught up with what arrived.
  std::uint64_t pauses() const;

  struct Shared;  // the share handle and its locks

 private:
  explicit HttpClient(ClientOptions options, std::unique_ptr<Shared> shared);
  ClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

// scheme://host:port of an absolute URL, lower-cased, default port filled in;
// nullopt when the URL cannot be parsed.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace vm::transfer
