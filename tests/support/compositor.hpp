#pragma once
// A compositing manager (xcompmgr) on $DISPLAY while the object lives: for
// real-window tests and benchmarks that look at see-through windows.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vm::test {

class Compositor {
 public:
  Compositor() {
    char arg0[] = "xcompmgr";
    char* argv[] = {arg0, nullptr};
    if (posix_spawnp(&pid_, arg0, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Compositor() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace vm::test
