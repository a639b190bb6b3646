#pragma once
// What the sanitizer builds are told that they cannot see for themselves;
// nothing in other builds.
#if defined(__SANITIZE_THREAD__)
#define VM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VM_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VM_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VM_LSAN 1
#endif
#endif

#ifdef VM_TSAN
#include <sanitizer/tsan_interface.h>
#endif
#ifdef VM_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace vm::sanitizer {

// A hand-off through a library the thread sanitizer does not see into (a
// GLib main-loop source): what the sender wrote before `released` is seen by
// the receiver after `acquired` on the same address.
inline void released(void* address) {
#ifdef VM_TSAN
  __tsan_release(address);
#else
  (void)address;
#endif
}
inline void acquired(void* address) {
#ifdef VM_TSAN
  __tsan_acquire(address);
#else
  (void)address;
#endif
}

// The leak check the process would make at its exit, for a process that
// ends without one (quick_exit). A leak found ends the process with the
// sanitizer's exit code.
inline void check_leaks_now() {
#ifdef VM_LSAN
  __lsan_do_leak_check();
#endif
}

}  // namespace vm::sanitizer
