/*
 * Starts a child with its stdout and stderr on pipes and keeps a pidfd by which it is later waited
 * for and signalled. spawn() makes the pipes, describes the child's descriptors, directory,
 * session and signals, starts it, and closes its own copies of the write ends. The read ends go to
 * a LinuxChild, from which each can be taken once as a reader that lives on its own. Failed system
 * calls come back as results with the errno text.
 */
#include "platform/linux/linux_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace vm::platform::linux_process {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Through syscall(2): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u));
}

// Owns one descriptor and closes it at most once: a move leaves -1 behind, which reset() skips.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class PipeReader final : public InputPipe {
 public:
  explicit PipeReader(Fd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    for (;;) {
      // For a non-empty buffer, 0 means the end of the output, reached once every copy of the
      // write end is closed, including those held by the child's own children.
      ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail_text(errno_text(errno));
    }
  }

 private:
  Fd fd_;
};

class LinuxChild final : public ChildProcess {
 public:
  LinuxChild(pid_t pid, Fd pidfd, Fd out, Fd err)
      : pid_(pid), pidfd_(std::move(pidfd)), out_(std::move(out)), err_(std::move(err)) {}

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  std::unique_ptr<InputPipe> take_stdout() override { return take(out_); }
  std::unique_ptr<InputPipe> take_stderr() override { return take(err_); }

  Result<int> wait() override {
    siginfo_t info{};
    for (;;) {
      // This also reaps the child, so a second wait() gets an error instead of the exit code
      // again.
      if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) == 0) break;
      if (errno != EINTR) return fail_text(errno_text(errno));
    }
    // si_status holds the exit code here and the signal number otherwise: a child ended by SIGKILL
    // (9) gives 128 + 9 = 137, as shells report it.
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128 + info.si_status;
  }

  Status kill() override {
    if (send_signal(pidfd_.get(), SIGKILL) != 0) return fail_text(errno_text(errno));
    return {};
  }

 private:
  static std::unique_ptr<InputPipe> take(Fd& fd) {
    // The move below leaves -1 in the member, so a second take gives null. A pipe that is not
    // taken is closed with the child object.
    if (fd.get() < 0) return nullptr;
    return std::make_unique<PipeReader>(std::move(fd));
  }

  pid_t pid_;
  Fd pidfd_;
  Fd out_;
  Fd err_;
};

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  // Each flag is set only after its init succeeded, since destroying an object that was not
  // initialised is undefined.
  bool attr_ok = false;
  bool actions_ok = false;
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  // Close-on-exec, so a process started by another thread meanwhile never
  // inherits our ends; the child's ends are moved to 1 and 2 by dup2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_text(errno_text(errno));
  // The read end comes first, the write end second.
  return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

class LinuxProcessLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec) override {
    auto out = make_pipe();
    if (!out) return std::move(out).take_error();
    auto err = make_pipe();
    if (!err) return std::move(err).take_error();

    SpawnSetup setup;
    // The posix_spawn functions return the error number and need not set errno, hence
    // errno_text(rc) from here on.
    int rc = posix_spawn_file_actions_init(&setup.actions);
    if (rc != 0) return fail_text(errno_text(rc));
    setup.actions_ok = true;
    rc = posix_spawnattr_init(&setup.attr);
    if (rc != 0) return fail_text(errno_text(rc));
    setup.attr_ok = true;

    // The actions run in the child in the order added: the write ends must be copied to 1 and 2
    // before the closing of everything from 3 up takes the originals away.
    rc = posix_spawn_file_actions_adddup2(&setup.actions, out->second.get(), STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err->second.get(), STDERR_FILENO);
    // Nothing of the launcher's beyond the three standard streams reaches the game.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    if (rc == 0 && !spec.working_dir.empty())
      rc = posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir.c_str());
    if (rc != 0) return fail_text(errno_text(rc));

    // Own session (no controlling terminal), no blocked signals, and default
    // dispositions: the launcher ignores SIGPIPE, which would otherwise be inherited.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The two setters below only store their sets; without these flags posix_spawn would ignore
    // them.
    rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
    if (rc != 0) return fail_text(errno_text(rc));

    std::string program = spec.program.string();
    std::vector<char*> argv;
    // Room for the program, the arguments and the closing null: three arguments need five slots.
    argv.reserve(spec.args.size() + 2);
    argv.push_back(program.data());
    // argv wants writable pointers, so it points into this copy, which must stay unchanged until
    // the spawn returns.
    std::vector<std::string> args = spec.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) return fail_text(errno_text(rc));
    // If the launcher kept these write ends open, its readers would not see the end of the output
    // after the child exits.
    out->second.reset();
    err->second.reset();

    // Until it is reaped the child's id cannot be reused, so opening the
    // pidfd by id here is exact.
    int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
      // Saved first, because kill and waitpid may overwrite errno. The child is ended and reaped
      // here, as no object will exist to do it.
      int error = errno;
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail_text(errno_text(error));
    }
    return std::unique_ptr<ChildProcess>(
        std::make_unique<LinuxChild>(pid, Fd(pidfd), std::move(out->first), std::move(err->first)));
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_process_launcher() { return std::make_unique<LinuxProcessLauncher>(); }

}  // namespace vm::platform::linux_process
