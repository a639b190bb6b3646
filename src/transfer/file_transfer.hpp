#pragma once
// One GET streamed into a VerifiedFileSink: the ".part" file is created when
// a 2xx head arrives, every chunk goes through the sink, and the run's cancel
// flag is looked at in every stage (connecting, waiting for the head, the
// body). The pack download and the Java download word their own texts from
// the outcome.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "transfer/download_runner.hpp"
#include "transfer/part_file.hpp"
#include "transfer/http_client.hpp"

namespace vm::transfer {

// The one call a download makes on the HTTP client; a seam for tests.
class FileStreamer {
 public:
  virtual ~FileStreamer() = default;
  virtual Result<StreamOutcome> stream(const HttpRequest& request,
                                                const StreamCallbacks& callbacks) = 0;
};

enum class AttemptFailureKind { Other, Stalled, Slow };

// A failure a caller's own check found while the body streamed.
struct CheckFailure {
  std::string text;
  AttemptFailureKind kind = AttemptFailureKind::Other;
};

struct TransferChecks {
  // After the ".part" file was opened for a 2xx head.
  std::function<void()> on_start;
  // After a chunk went into the sink (`len` bytes).
  std::function<std::optional<CheckFailure>(std::uint64_t len)> on_chunk;
  // At least once a second while the request runs, before the head too.
  std::function<std::optional<CheckFailure>(bool head_seen)> on_tick;
};

struct TransferEnd {
  enum class Kind {
    Received,   // the whole body is in the sink (not yet finished)
    Cancelled,  // the run was cancelled
    HttpStatus, // a status outside 200-299; `status`
    Sink,       // `sink`
    Check,      // `check`
    Transport,  // no answer: `detail` is the client's text
    NoAnswer,   // the client ended without a head
    Stream,     // the body broke off: `detail`
  };
  Kind kind = Kind::Received;
  long status = 0;
  std::optional<SinkError> sink;
  CheckFailure check;
  std::string detail;
};

TransferEnd stream_into(FileStreamer& http, const HttpRequest& request, VerifiedFileSink& sink,
                        const CancelFlag* cancel, const TransferChecks& checks = {});

}  // namespace vm::transfer
