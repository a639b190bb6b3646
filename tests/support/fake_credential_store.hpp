/*
 * Code under test calls read, write and remove, while the test fills and inspects the same map
 * through put and get, which ignore the failure texts. A failure that is switched on is returned
 * before the map is touched, and it stays on until it is set to nullopt. One mutex guards the map,
 * the texts and the counter, so both sides may run on different threads.
 */
#pragma once
// A credential store in memory, with failures a test can switch on.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credentials.hpp"

namespace vm::test {

class FakeCredentialStore : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view account) override {
    std::lock_guard lock(mu_);
    if (read_error_) return fail_text(*read_error_);
    auto it = entries_.find(std::string(account));
    // A missing account is a success holding nullopt, not an error.
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status write(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mu_);
    // Counted before the failure check, so a refused write still counts; put adds nothing.
    ++writes_;
    if (write_error_) return fail_text(*write_error_);
    entries_[std::string(account)] = std::string(secret);
    return {};
  }
  Result<bool> remove(std::string_view account) override {
    std::lock_guard lock(mu_);
    if (remove_error_) return fail_text(*remove_error_);
    // False means there was no such entry.
    return entries_.erase(std::string(account)) > 0;
  }

  // Failures of the next calls (nullopt: none).
  void fail_reads(std::optional<std::string> text) { set(read_error_, std::move(text)); }
  void fail_writes(std::optional<std::string> text) { set(write_error_, std::move(text)); }
  void fail_removes(std::optional<std::string> text) { set(remove_error_, std::move(text)); }

  void put(const std::string& account, const std::string& secret) {
    std::lock_guard lock(mu_);
    entries_[account] = secret;
  }
  std::optional<std::string> get(const std::string& account) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(account);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  int writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  // Takes the lock itself, so it must not be called with mu_ held.
  void set(std::optional<std::string>& slot, std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    slot = std::move(text);
  }

  mutable std::mutex mu_;
  std::map<std::string, std::string> entries_;
  std::optional<std::string> read_error_, write_error_, remove_error_;
  int writes_ = 0;
};

}  // namespace vm::test
