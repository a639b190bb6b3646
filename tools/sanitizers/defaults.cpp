// Run-time defaults of the sanitizer build, linked into each of its
// executables, so a test, a benchmark or the launcher behaves the same however
// it is started (CTest, a script, a WebDriver session). Options given in the
// environment (ASAN_OPTIONS, ...) still apply on top of these.
#ifndef VM_SANITIZER_DIR
#error "VM_SANITIZER_DIR must name the folder of the suppression files"
#endif

#define VM_SANITIZER_EXPORT extern "C" __attribute__((visibility("default"), used))

// A report ends the process with a failing status, with the whole stack.
VM_SANITIZER_EXPORT const char* __asan_default_options() {
  return "detect_leaks=1:check_initialization_order=1:strict_init_order=1";
}

VM_SANITIZER_EXPORT const char* __lsan_default_options() {
  return "suppressions=" VM_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

VM_SANITIZER_EXPORT const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:suppressions=" VM_SANITIZER_DIR "/ubsan.supp";
}

VM_SANITIZER_EXPORT const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppressions=" VM_SANITIZER_DIR "/tsan.supp";
}
