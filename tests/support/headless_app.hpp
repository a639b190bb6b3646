#pragma once
// An application handle for tests without a window: the data folder is a
// fresh temporary folder, the run-time is owned, events are recorded, and
// shell, credential store and system are null (set them when a test needs
// one).
#include <memory>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"

namespace vm::test {

class HeadlessApp {
 public:
  HeadlessApp();
  ~HeadlessApp();
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  AppHandle& handle() { return app_; }
  Runtime& runtime() { return *runtime_; }
  RecordingEventSink& events() { return events_; }
  const TempDir& dir() const { return dir_; }
  // The folder app_data_dir() answers (inside dir()).
  std::filesystem::path data_dir() const { return dir_ / "data"; }

 private:
  // Declaration order is destruction order reversed: the handle goes first,
  // the run-time drains its tasks before the folder they may write to goes.
  TempDir dir_;
  RecordingEventSink events_;
  std::unique_ptr<Runtime> runtime_;
  AppHandle app_;
};

}  // namespace vm::test
