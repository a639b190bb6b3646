// The fake service as a standalone server: two servers for the two API bases.
//
//   vornmarch-devservice [--host 127.0.0.1] [--primary-port 47801] [--mirror-port 47802]
//                        [--ping-port 47803] [--tls-cert cert.pem --tls-key key.pem]
//
// Also runs a game server for the server list ping on the host and ping
// port, which the demo pack names as its server. Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "devservice/ping_peer.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vornmarch-devservice [--host H] [--primary-port N] [--mirror-port N] [--ping-port N] "
               "[--tls-cert FILE --tls-key FILE]\n");
  return 2;
}

bool parse_port(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || v < 0 || v > 65535) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vm::devservice::Options options;
  options.announce_one_time_codes = true;
  int primary_port = 47801, mirror_port = 47802, ping_port = 47803;
  std::string cert, key;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--host") options.host = value;
    else if (arg == "--primary-port") { if (!parse_port(value, primary_port)) return usage(); }
    else if (arg == "--mirror-port") { if (!parse_port(value, mirror_port)) return usage(); }
    else if (arg == "--ping-port") { if (!parse_port(value, ping_port)) return usage(); }
    else if (arg == "--tls-cert") cert = value;
    else if (arg == "--tls-key") key = value;
    else return usage();
  }
  if (cert.empty() != key.empty()) return usage();
  if (!cert.empty()) options.tls = vm::devservice::TlsFiles{cert, key};

  // Wait for the stop signal on this thread; the servers' threads never see it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The demo pack's game server: online, with players and a message of the day.
  vm::devservice::PingPeer game_server;
  game_server.set_reply(vm::devservice::PingReply::status(7, 50, "Welcome to the Vornmarch demo server"));
  if (auto listening = game_server.start(options.host, ping_port); !listening) {
    std::fprintf(stderr, "vornmarch-devservice: %s\n", listening.error().c_str());
    return 1;
  }

  vm::devservice::DevService service(options);
  // The demo's pack: its game and agent jars come with this build.
  if (auto demo = vm::devservice::put_demo_pack(service, {options.host, game_server.port()}); !demo)
    std::fprintf(stderr, "vornmarch-devservice: no demo pack: %s\n", demo.error().c_str());
  if (auto started = service.start(primary_port, mirror_port); !started) {
    std::fprintf(stderr, "vornmarch-devservice: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("vornmarch-devservice: primary %s, mirror %s, game server %s port %d\n",
              service.base(vm::devservice::Side::Primary).c_str(), service.base(vm::devservice::Side::Mirror).c_str(),
              options.host.c_str(), game_server.port());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  service.stop();
  game_server.stop();
  return 0;
}
