// Windows load their pages one after another; a load that never finishes
// (its page waits for an image a server never sends) holds up the next
// window's load only for the shell's patience, not for ever.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "integration/platform/shell_harness.hpp"
#include "platform/linux/page_load_queue.hpp"

namespace vm::platform::linux_shell::testing_shell {
namespace {

// A loopback server that takes connections into its backlog and never
// answers one.
int held_server = -1;
int held_port = 0;

bool open_held_server() {
  held_server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (held_server < 0 || bind(held_server, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(held_server, 8) != 0 || getsockname(held_server, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  held_port = ntohs(address.sin_port);
  return true;
}

struct ClosedAtEnd {
  std::string label;
  ~ClosedAtEnd() { EXPECT_TRUE(H->shell->close(label).ok()) << label; }
};

TEST(GtkShellLoads, ALoadThatNeverFinishesHoldsUpTheNextWindowOnlyForAWhile) {
  ASSERT_TRUE(H->wait_ready("main"));
  WindowConfig stuck;
  stuck.label = "stuck";
  stuck.url = "stuck.html";
  stuck.visible = false;
  ASSERT_TRUE(H->shell->create_window(stuck).ok());
  ClosedAtEnd stuck_closed{"stuck"};
  // Its page asks for the image that never comes: its load is under way.
  pollfd asked{held_server, POLLIN, 0};
  ASSERT_EQ(poll(&asked, 1, 60'000), 1) << "the stuck page never asked for its image";

  WindowConfig next;
  next.label = "next";
  next.visible = false;
  ASSERT_TRUE(H->shell->create_window(next).ok());
  ClosedAtEnd next_closed{"next"};
  const auto patience = std::chrono::milliseconds(PageLoadQueue::kPatienceMs);
  EXPECT_TRUE(H->wait([] { return H->ready["next"] >= 1 && H->listen_state.count("next"); },
                      std::chrono::duration_cast<std::chrono::seconds>(patience) + 60s))
      << "the window after a load that never finishes stayed blank";
  EXPECT_EQ(H->eval("next", "window.__VORN__.label")["value"], "next");
}

}  // namespace
}  // namespace vm::platform::linux_shell::testing_shell

int main(int argc, char** argv) {
  using namespace vm::platform::linux_shell::testing_shell;
  return run_shell_tests(
      argc, argv, [] { return open_held_server() ? 0 : 2; },
      [](vm::platform::ShellConfig& config) {
        H->assets.add("/stuck.html", fmt::format(R"(<!doctype html><title>stuck</title>
<img src="http://127.0.0.1:{}/held.png">)",
                                                 held_port));
        config.content_security_policy = std::string(kPolicy) + fmt::format("; img-src http://127.0.0.1:{}", held_port);
      });
}
