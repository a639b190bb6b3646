#pragma once
// When a view whose repaints accumulate (see clear_repaints.hpp) has its
// picture made afresh. A fresh start draws the whole view itself, in as many
// draws as GTK and WebKit make of it (more under load, or when the page
// answers the size change), so its own burst cannot be told from the page's
// by counting alone. A start whose burst looked larger than a start's own
// may be followed by one more, in case the page drew over the fresh picture
// meanwhile; the burst of that one is never followed by another, so a view
// that stands still stops drawing after at most two starts.
//
// Only decides; the caller counts the draws, times the settling and starts.
namespace vm::platform::linux_shell {

class RepaintBursts {
 public:
  // What a fresh start itself draws at most, when nothing else draws.
  static constexpr int kDrawsOfAStart = 2;

  // The view drew.
  void drew() { ++draws_; }

  // The view has not drawn for a while: true when its picture is to be made
  // afresh now.
  bool settled();

  // The picture was made afresh (on the caller's own account, e.g. on map,
  // or as settled() asked).
  void started();

 private:
  int draws_ = 0;     // draws of the burst under way
  int chained_ = 0;   // starts in a row, each owed to the burst of the one before
};

}  // namespace vm::platform::linux_shell
