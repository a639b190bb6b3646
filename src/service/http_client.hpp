#pragma once
// `HTTP_CLIENT`, the one client of the service's requests, and the names of
// the transfer engine (transfer/http_client.hpp) as the service's callers
// use them.
#include "core/result.hpp"
#include "service/proxy.hpp"
#include "transfer/http_client.hpp"

namespace vm::service {

using transfer::ClientOptions;
using transfer::find_header;
using transfer::Header;
using transfer::Headers;
using transfer::HttpClient;
using transfer::HttpHead;
using transfer::HttpRequest;
using transfer::HttpResponse;
using transfer::kForeignRedirect;
using transfer::kJsonBodyLimit;
using transfer::kManifestBodyLimit;
using transfer::kTransferAborted;
using transfer::launcher_version_header_value;
using transfer::StreamCallbacks;
using transfer::StreamOutcome;
using transfer::TransferProgress;
using transfer::url_origin;

// The options of the shared client (the build's extra CA file, if any, and
// the proxies the environment names).
ClientOptions shared_client_options();

// `HTTP_CLIENT`: built on first use; a failed build stays failed for the life
// of the process and every request then fails with kClientBuildFailed.
Result<HttpClient*> shared_http_client();
inline constexpr const char* kClientBuildFailed = "failed to build HTTP client";

}  // namespace vm::service
