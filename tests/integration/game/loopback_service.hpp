#pragma once
// A scripted service on loopback for the game tests: one handler per method
// and path, every request recorded, an API of the application pointed at it.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "service/api_routes.hpp"

namespace vm::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
};

class LoopbackService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackService() {
    auto route = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_.Get(".*", route);
    server_.Post(".*", route);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs, and the library
    // has no ready signal: wait for the loop before handing the server out.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackService() {
    server_.stop();
    thread_.join();
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  std::string base() const { return fmt::format("http://127.0.0.1:{}/api/v1", port_); }

  // `path` under the base, e.g. "/launcher/heartbeat".
  void on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mu_);
    handlers_[method + " /api/v1" + path] = std::move(handler);
  }
  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  static void answer_json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      std::lock_guard lock(mu_);
      requests_.push_back({req.method, req.path, req.get_header_value("Authorization"), req.body});
      auto it = handlers_.find(req.method + " " + req.path);
      if (it != handlers_.end()) handler = it->second;
    }
    if (handler) handler(req, res);
    else res.status = 404;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
};

// An API whose two bases are the loopback service.
class LoopbackApi {
 public:
  explicit LoopbackApi(LoopbackService& service) : api_({service.base(), service.base()}, routes_) {}
  service::Api& api() { return api_; }

 private:
  service::RouteState routes_;
  service::Api api_;
};

}  // namespace vm::test
