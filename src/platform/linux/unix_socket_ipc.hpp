#pragma once
// Local IPC over Unix stream sockets: the endpoint "name" is the socket
// "<folder>/name" (the chat client's presence sockets live in the user's
// runtime folder).
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/local_ipc.hpp"

namespace vm::platform::linux_ipc {

// An empty folder opens nothing.
std::unique_ptr<LocalIpc> make_unix_socket_ipc(std::filesystem::path folder);

// $XDG_RUNTIME_DIR when it names an absolute path; none otherwise.
std::optional<std::filesystem::path> user_runtime_dir();

}  // namespace vm::platform::linux_ipc
