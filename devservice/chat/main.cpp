// The fake chat client as a standalone program, for the demo: listens on
// "discord-ipc-0" in a folder (default $XDG_RUNTIME_DIR), answers every
// handshake with READY and prints each frame it receives, one per line:
//   frame <connection> <opcode> <payload>
//
//   vornmarch-fake-chat [--folder DIR]
//
// Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "devservice/fake_chat_client.hpp"

int main(int argc, char** argv) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime != nullptr ? runtime : "";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else {
      std::fprintf(stderr, "usage: vornmarch-fake-chat [--folder DIR]\n");
      return 2;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "vornmarch-fake-chat: no folder (set XDG_RUNTIME_DIR or pass --folder)\n");
    return 2;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    vm::devservice::FakeChatClient chat(folder);
    chat.on_frame([](const vm::devservice::ChatFrame& frame) {
      std::printf("frame %d %u %s\n", frame.connection, frame.opcode, frame.payload.c_str());
      std::fflush(stdout);
    });
    std::printf("vornmarch-fake-chat: listening at %s\n", chat.path().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vornmarch-fake-chat: %s\n", e.what());
    return 1;
  }
  return 0;
}
