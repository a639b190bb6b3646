#include "support/headless_app.hpp"

namespace vm::test {

HeadlessApp::HeadlessApp() : runtime_(std::make_unique<Runtime>()) {
  app_.runtime = runtime_.get();
  app_.events = &events_;
  app_.app_data_dir = [dir = data_dir()]() -> Result<std::filesystem::path> { return dir; };
}

HeadlessApp::~HeadlessApp() {
  // Stop the run-time while the handle's store and events are still alive;
  // pending timers (automatic saves) are dropped.
  runtime_.reset();
}

}  // namespace vm::test
