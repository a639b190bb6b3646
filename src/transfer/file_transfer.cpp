/*
 * Runs one streamed request and folds every way it can end into a single TransferEnd. The head
 * callback opens the sink, the chunk callback fills it and the progress callback polls the
 * caller's tick check; they share one recorded failure and return false to end the transfer. After
 * the stream call returns, that failure is judged before the client's own result.
 */
#include "transfer/file_transfer.hpp"

#include <utility>

namespace vm::transfer {

TransferEnd stream_into(FileStreamer& http, const HttpRequest& request, VerifiedFileSink& sink,
                        const CancelFlag* cancel, const TransferChecks& checks) {
  std::optional<TransferEnd> failure;
  bool head_seen = false;
  // The first failure wins, so a later callback cannot replace the cause.
  auto stop = [&](TransferEnd end) {
    if (!failure) failure = std::move(end);
    return false;
  };
  auto cancelled = [&] {
    TransferEnd end;
    end.kind = TransferEnd::Kind::Cancelled;
    return end;
  };

  StreamCallbacks callbacks;
  callbacks.on_head = [&](const HttpHead& head) {
    if (is_cancelled(cancel)) return stop(cancelled());
    head_seen = true;
    if (head.status < 200 || head.status > 299) {
      TransferEnd end;
      end.kind = TransferEnd::Kind::HttpStatus;
      end.status = head.status;
      return stop(std::move(end));
    }
    if (auto e = sink.open()) {
      TransferEnd end;
      end.kind = TransferEnd::Kind::Sink;
      end.sink = std::move(e);
      return stop(std::move(end));
    }
    if (checks.on_start) checks.on_start();
    return true;
  };
  callbacks.on_chunk = [&](std::string_view chunk) {
    if (is_cancelled(cancel)) return stop(cancelled());
    if (auto e = sink.write(chunk)) {
      TransferEnd end;
      end.kind = TransferEnd::Kind::Sink;
      end.sink = std::move(e);
      return stop(std::move(end));
    }
    if (checks.on_chunk) {
      if (auto f = checks.on_chunk(chunk.size())) {
        TransferEnd end;
        end.kind = TransferEnd::Kind::Check;
        end.check = std::move(*f);
        return stop(std::move(end));
      }
    }
    return true;
  };
  callbacks.on_progress = [&](const TransferProgress&) {
    if (is_cancelled(cancel)) return stop(cancelled());
    if (failure || !checks.on_tick) return !failure;
    if (auto f = checks.on_tick(head_seen)) {
      TransferEnd end;
      end.kind = TransferEnd::Kind::Check;
      end.check = std::move(*f);
      return stop(std::move(end));
    }
    return true;
  };

  auto outcome = http.stream(request, callbacks);
  if (!failure && is_cancelled(cancel)) failure = cancelled();
  // Stopping makes the client report an abort as well: a 404 recorded in on_head would otherwise
  // come out as Stream.
  if (failure) {
    sink.abandon();
    return std::move(*failure);
  }
  TransferEnd end;
  // HttpClient fails the whole outcome only without a final head, so the sink was not opened.
  if (!outcome) {
    end.kind = TransferEnd::Kind::Transport;
    end.detail = outcome.error();
  } else if (!head_seen) {
    end.kind = TransferEnd::Kind::NoAnswer;
  } else if (!outcome->body) {
    end.kind = TransferEnd::Kind::Stream;
    end.detail = outcome->body.error();
    sink.abandon();
  }
  // Kind is still Received if no branch matched; finishing the sink is left to the caller.
  return end;
}

}  // namespace vm::transfer
