#pragma once
// State of the launcher routes: the launcher version the service offers.
#include <cstdint>
#include <mutex>
#include <string>

namespace vm::devservice {

struct LauncherOffer {
  std::string version = "0.5.4";
  std::uint64_t size = 0;
};

class LauncherState {
 public:
  void set_offer(LauncherOffer offer) {
    std::lock_guard lock(mu_);
    offer_ = std::move(offer);
  }
  LauncherOffer offer() const {
    std::lock_guard lock(mu_);
    return offer_;
  }

 private:
  mutable std::mutex mu_;
  LauncherOffer offer_;
};

}  // namespace vm::devservice
