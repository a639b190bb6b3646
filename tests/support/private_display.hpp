#pragma once
// A display of one test's own: an Xvfb server found by -displayfd, with
// openbox on it when asked, $DISPLAY pointing at it while the object lives.
// Both processes end (and are reaped) when it is destroyed.
#include <sys/types.h>

#include <string>
#include <vector>

namespace vm::test {

class PrivateDisplay {
 public:
  enum class Manager { Bare, Openbox };
  // Throws when the server or the manager does not come up.
  explicit PrivateDisplay(Manager manager = Manager::Bare, const std::string& screen = "1280x800x24");
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"

 private:
  void stop();
  pid_t server_ = -1;
  pid_t manager_ = -1;
  std::string name_;
  std::string previous_display_;
  bool had_display_ = false;
};

// Runs a program found on PATH to its end; true when it exited with 0.
bool run_tool(const std::vector<std::string>& args);

}  // namespace vm::test
