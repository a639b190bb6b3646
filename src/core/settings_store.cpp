#include "core/settings_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/clock.hpp"
#include "core/private_files.hpp"
#include "core/runtime.hpp"

namespace vm {
namespace {

namespace fs = std::filesystem;

constexpr auto kAutosaveDelay = std::chrono::milliseconds(100);
constexpr const char* kFileName = "settings.json";

std::string os_error(const fs::path& path, int err) { return fmt::format("{}: {}", path.string(), std::strerror(err)); }

// What reading the settings file found.
struct FileRead {
  enum class State { Missing, Read, Unreadable } state = State::Missing;
  std::string text;    // Read
  std::string reason;  // Unreadable: why
};

// Reads the whole file. A file that exists but cannot be opened or read is
// unreadable, so a save never destroys it unseen; nothing there, or something
// that is no regular file (a folder, which no save can replace either), counts
// as missing. Never blocks on a FIFO.
FileRead read_file(const fs::path& path) {
  FileRead out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) {
      out.state = FileRead::State::Unreadable;
      out.reason = std::strerror(errno);
    }
    return out;
  }
  out.state = FileRead::State::Unreadable;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    out.state = FileRead::State::Missing;
  } else {
    char buf[65536];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.reason = std::strerror(errno);
        out.text.clear();
        break;
      }
      if (n == 0) {
        out.state = FileRead::State::Read;
        break;
      }
      out.text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

Status write_all(int fd, const std::string& data, const fs::path& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_text(os_error(path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Moves a settings file that cannot be read or parsed aside, so that the next
// save does not destroy what the player may still want back. `why` says what
// is wrong with it. Returns 0 or the errno of the failed move.
int move_aside(const fs::path& file, const std::string& why) {
  fs::path target = file;
  target += fmt::format(".corrupt-{}", system_clock().unix_seconds());
  if (::rename(file.c_str(), target.c_str()) != 0) {
    int err = errno;
    std::fprintf(stderr, "Settings file %s %s and could not be moved aside: %s\n", file.c_str(), why.c_str(),
                 std::strerror(err));
    return err;
  }
  std::fprintf(stderr, "Settings file %s %s; moved it to %s\n", file.c_str(), why.c_str(), target.c_str());
  return 0;
}

// A run of one or more ASCII digits, read as a number (none when it
// overflows).
std::optional<unsigned long long> parse_digits(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// The process id in the name of a save's temporary file, "{file name}.tmp-{pid}-{n}".
std::optional<pid_t> save_temporary_owner(std::string_view name, std::string_view file_name) {
  const std::string prefix = std::string(file_name) + ".tmp-";
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = parse_digits(name.substr(0, dash));
  if (!pid || !parse_digits(name.substr(dash + 1)) || *pid == 0 || *pid > 0x7fffffffull) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

// Removes the temporary files that saves cut short by a kill left beside
// `file`. A file whose process still runs (another launcher saving at this
// moment, or this one) is left alone.
void remove_save_leftovers(const fs::path& file) {
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  const std::string file_name = file.filename().string();
  while (dirent* entry = ::readdir(listing)) {
    const auto owner = save_temporary_owner(entry->d_name, file_name);
    if (!owner || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    (void)::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

SettingsStore::SettingsStore(fs::path file, Runtime* runtime) : file_(std::move(file)), runtime_(runtime) {}

std::shared_ptr<SettingsStore> SettingsStore::load(fs::path file, Runtime* runtime) {
  std::shared_ptr<SettingsStore> store(new SettingsStore(std::move(file), runtime));
  remove_save_leftovers(store->file_);
  FileRead read = read_file(store->file_);
  if (read.state == FileRead::State::Missing) return store;
  std::string why;
  if (read.state == FileRead::State::Unreadable) {
    why = fmt::format("cannot be read ({})", read.reason);
  } else {
    Json parsed = Json::parse(read.text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
      store->data_ = std::move(parsed);
      return store;
    }
    why = "cannot be parsed";
  }
  // Either way the store starts empty; what the file holds is kept aside.
  if (move_aside(store->file_, why) != 0) store->file_in_place_ = why;
  return store;
}

std::optional<Json> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void SettingsStore::set(const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  data_[key] = std::move(value);
  schedule_autosave_locked();
}

bool SettingsStore::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  bool removed = it != data_.end();
  if (removed) data_.erase(it);
  schedule_autosave_locked();
  return removed;
}

Status SettingsStore::save() {
  std::lock_guard lock(mu_);
  return save_locked();
}

Status SettingsStore::transact(const std::function<void(Json& object)>& change, OnSaveFailure on_failure) {
  std::lock_guard lock(mu_);
  std::optional<Json> before;
  if (on_failure == OnSaveFailure::RollBack) before = data_;
  change(data_);
  Status saved = save_locked();
  if (!saved && before) data_ = std::move(*before);
  return saved;
}

void SettingsStore::schedule_autosave_locked() {
  if (runtime_ == nullptr) return;
  if (autosave_timer_ != 0) runtime_->cancel(autosave_timer_);
  std::weak_ptr<SettingsStore> weak = weak_from_this();
  autosave_timer_ = runtime_->call_after(kAutosaveDelay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mu_);
    self->autosave_timer_ = 0;
    (void)self->save_locked();  // a failed automatic save is retried by the next change or save
  });
}

Status SettingsStore::save_locked() {
  if (file_in_place_) {
    // Never save over a file that could not be read or parsed: move it aside
    // first, or refuse.
    struct stat st {};
    if (::lstat(file_.c_str(), &st) == 0) {
      if (int err = move_aside(file_, *file_in_place_); err != 0) {
        return fail("{} {} and could not be moved aside, so it is not replaced: {}", file_.string(), *file_in_place_,
                    std::strerror(err));
      }
    }
    file_in_place_.reset();
  }
  return write_file_locked();
}

// Atomic replacement: a temporary file in the same folder, written and
// flushed, then renamed over the old file, then the folder flushed.
Status SettingsStore::write_file_locked() {
  static std::atomic<unsigned> counter{0};
  fs::path dir = file_.parent_path();
  if (!dir.empty()) {
    // The store's folder is the launcher's own: made, or mended, private.
    if (std::error_code ec = create_private_folders(dir, dir))
      return fail_text(fmt::format("{}: {}", dir.string(), ec.message()));
  }
  fs::path temp = file_;
  temp += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));

  std::string text = data_.dump(2, ' ', false, Json::error_handler_t::replace);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail_text(os_error(temp, errno));
  Status written = write_all(fd, text, temp);
  if (written && ::fsync(fd) != 0) written = fail_text(os_error(temp, errno));
  if (::close(fd) != 0 && written) written = fail_text(os_error(temp, errno));
  if (written && ::rename(temp.c_str(), file_.c_str()) != 0) written = fail_text(os_error(file_, errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The new content is already in place; a failed folder flush only weakens
  // durability and is not reported as a failed save.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::shared_ptr<SettingsStore>> open_settings_store(AppHandle& app) {
  auto slot = app.settings_slot;
  std::lock_guard lock(slot->mu);
  if (slot->store) return slot->store;
  if (!app.app_data_dir) return fail_text("the application data folder is unknown");
  auto dir = app.app_data_dir();
  if (!dir) return std::move(dir).take_error();
  slot->store = SettingsStore::load(*dir / kFileName, app.runtime);
  return slot->store;
}

}  // namespace vm
