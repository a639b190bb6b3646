// Presence over a scripted in-memory endpoint: the endpoint sweep, the
// deadline handed to every call, and the two writes per frame.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "social/presence.hpp"

namespace vm::social {
namespace {

// Steady time that moves only when the test moves it.
class ManualClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() override { return now; }
  std::int64_t unix_seconds() override { return 1'700'000'000; }
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
};

struct Wire {
  ManualClock* clock = nullptr;
  std::vector<std::string> connects;  // "name deadline", the deadline in ms after the clock's start
  std::vector<std::vector<std::uint8_t>> writes;
  std::vector<std::string> calls;     // "write deadline" / "read deadline", likewise
  std::deque<std::uint8_t> answer;    // what reads get
  int open_index = -1;                // the endpoint that opens; -1: none

  std::string at(platform::IpcDeadline deadline) const {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ManualClock{}.now).count());
  }
};

class ScriptedConnection final : public platform::IpcConnection {
 public:
  explicit ScriptedConnection(Wire& wire) : wire_(wire) {}
  Status write_all(std::span<const std::uint8_t> bytes, platform::IpcDeadline deadline) override {
    wire_.writes.emplace_back(bytes.begin(), bytes.end());
    wire_.calls.push_back("write " + wire_.at(deadline));
    if (wire_.clock) wire_.clock->now += std::chrono::milliseconds(700);  // each call takes its time
    return {};
  }
  Status read_exact(std::span<std::uint8_t> bytes, platform::IpcDeadline deadline) override {
    wire_.calls.push_back("read " + wire_.at(deadline));
    if (wire_.clock) wire_.clock->now += std::chrono::milliseconds(700);
    if (wire_.answer.size() < bytes.size()) return fail_text("end of stream");
    for (auto& b : bytes) {
      b = wire_.answer.front();
      wire_.answer.pop_front();
    }
    return {};
  }

 private:
  Wire& wire_;
};

class ScriptedIpc final : public platform::LocalIpc {
 public:
  explicit ScriptedIpc(Wire& wire) : wire_(wire) {}
  std::unique_ptr<platform::IpcConnection> connect(std::string_view name, platform::IpcDeadline deadline) override {
    wire_.connects.push_back(std::string(name) + " " + wire_.at(deadline));
    if (wire_.clock) wire_.clock->now += std::chrono::milliseconds(100);
    if (name != presence_endpoint_name(wire_.open_index)) return nullptr;
    return std::make_unique<ScriptedConnection>(wire_);
  }

 private:
  Wire& wire_;
};

std::vector<std::string> sweep(int deadline_ms) {
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("discord-ipc-" + std::to_string(i) + " " + std::to_string(deadline_ms));
  return names;
}

// One connection attempt has one deadline, 5 s after it began, for all ten
// endpoints; the next attempt has its own.
TEST(Presence, WithNothingListeningEachCallSweepsTheTenEndpointsInOrder) {
  ManualClock clock;
  Wire wire;
  wire.clock = &clock;
  ScriptedIpc ipc(wire);
  Presence presence(PresenceDeps{&ipc, "1", 1, nullptr, &clock}, 0);
  presence.connect();
  EXPECT_EQ(wire.connects, sweep(5000));
  presence.set_game_activity("Pack");
  ASSERT_EQ(wire.connects.size(), 20u);
  EXPECT_EQ(std::vector<std::string>(wire.connects.begin() + 10, wire.connects.end()), sweep(6000));
  EXPECT_TRUE(wire.writes.empty());
}

// The handshake is written and its answer read by the attempt's one
// deadline, however long each call took; each frame then gets a deadline of
// its own for both of its writes.
TEST(Presence, TheAttemptAndEachFrameWriteHaveOneDeadlineEach) {
  ManualClock clock;
  Wire wire;
  wire.clock = &clock;
  wire.open_index = 1;
  for (std::uint8_t b : {1, 0, 0, 0, 2, 0, 0, 0}) wire.answer.push_back(b);
  for (char c : std::string("{}")) wire.answer.push_back(static_cast<std::uint8_t>(c));
  ScriptedIpc ipc(wire);
  Presence presence(PresenceDeps{&ipc, "1", 1, [] { return std::string("n"); }, &clock}, 0);
  presence.connect();
  ASSERT_TRUE(presence.connected());
  EXPECT_EQ(wire.connects, (std::vector<std::string>{"discord-ipc-0 5000", "discord-ipc-1 5000"}));
  EXPECT_EQ(wire.calls, (std::vector<std::string>{"write 5000", "write 5000", "read 5000", "read 5000"}));

  // The attempt took 0.2 s of connects and four calls of 0.7 s: the frame
  // begins at 3 s.
  wire.calls.clear();
  presence.set_launcher_activity();
  presence.set_launcher_activity();
  EXPECT_EQ(wire.calls, (std::vector<std::string>{"write 8000", "write 8000", "write 9400", "write 9400"}));
}

TEST(Presence, EachFrameIsAHeaderWriteThenAPayloadWrite) {
  Wire wire;
  wire.open_index = 4;
  const std::string ready = "{}";
  for (std::uint8_t b : {1, 0, 0, 0, 2, 0, 0, 0}) wire.answer.push_back(b);
  for (char c : ready) wire.answer.push_back(static_cast<std::uint8_t>(c));
  ScriptedIpc ipc(wire);
  Presence presence(PresenceDeps{&ipc, "77", 9, [] { return std::string("n"); }, nullptr}, 12);
  presence.set_launcher_activity();
  ASSERT_TRUE(presence.connected());
  EXPECT_EQ(wire.connects.size(), 5u);

  const std::string handshake = R"({"client_id":"77","v":1})";
  const std::string launcher =
      R"({"args":{"activity":{"details":"Vornmarch","state":"In Launcher","timestamps":{"start":12}},"pid":9},)"
      R"("cmd":"SET_ACTIVITY","nonce":"n"})";
  auto header = [](std::uint8_t op, std::size_t n) {
    return std::vector<std::uint8_t>{op, 0, 0, 0, static_cast<std::uint8_t>(n & 0xFF),
                                     static_cast<std::uint8_t>(n >> 8), 0, 0};
  };
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  ASSERT_EQ(wire.writes.size(), 4u);
  EXPECT_EQ(wire.writes[0], header(0, handshake.size()));
  EXPECT_EQ(wire.writes[1], bytes(handshake));
  EXPECT_EQ(wire.writes[2], header(1, launcher.size()));
  EXPECT_EQ(wire.writes[3], bytes(launcher));
}

// A thread that cannot be started (here: no address space is left for its
// stack) drops the presence work, and the caller goes on. In a child
// process, so the limit touches nothing else.
TEST(Presence, AThreadThatCannotBeStartedIsDropped) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) ::_exit(3);
    std::fclose(statm);
    // Room for small allocations, none for a thread's stack.
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1u << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      std::thread([] {}).join();
      ::_exit(2);  // the limit did not stop a thread here
    } catch (const std::system_error&) {
    }
    std::atomic<bool> ran{false};
    spawn_presence_thread([&ran] { ran = true; });
    ::_exit(ran ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "thread creation could not be made to fail";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Presence, FrameHeaderIsLittleEndian) {
  auto h = presence_frame_header(PresenceOpcode::frame, 0x01020304);
  EXPECT_EQ(std::vector<std::uint8_t>(h.begin(), h.end()), (std::vector<std::uint8_t>{1, 0, 0, 0, 4, 3, 2, 1}));
}

}  // namespace
}  // namespace vm::social
