// A full download as the player meets it: the real launcher, signed in and
// showing its play page (download log switched on), is asked for
// download_pack by its own page, and the time runs until the answer reaches
// the page, after every event the sync sent before it. Side by side in one
// run, interleaved, against `curl --parallel --parallel-max 16` fetching the
// same files from the same service:
//   small   20,000 files of about 8 KiB           target <= 1.2 x curl
//   mixed   2,000 small files and 20 of 20 MiB    target <= 1.0 x curl
// The page's own clock also gives the time of the last event it heard.
// Run it with bench/sync_page_bench.sh (a session of its own on the fake
// service's fixed ports). Usage: sync_page_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/packs_routes.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"
#include "packs_bench_util.hpp"
#include "real_app_bench.hpp"

namespace {

using namespace std::chrono_literals;
using vm::Json;
using vm::e2e::LauncherSession;
using vm::e2e::PageActions;

constexpr const char* kUsername = "sync-bench";
constexpr const char* kPassword = "sync-bench-pass";
constexpr std::size_t kBigFile = 20u * 1024 * 1024;

using Bodies = std::unordered_map<std::string, std::shared_ptr<const std::string>>;

vm::devservice::PackSpec bench_pack(const std::string& id, std::size_t small, std::size_t big, const std::string& base,
                                    Bodies& bodies) {
  vm::devservice::PackSpec pack;
  pack.id = id;
  pack.name = id;
  auto add = [&](std::string file_id, std::string path, std::string content) {
    vm::devservice::PackFileSpec f{file_id, std::move(path), {}};
    f.sha256_text = vm::sha256_hex(content);
    f.size_value = content.size();
    f.download_url = base + "/bench-files/" + file_id;
    bodies.emplace(std::move(file_id), std::make_shared<const std::string>(std::move(content)));
    pack.files.push_back(std::move(f));
  };
  for (std::size_t i = 0; i < small; ++i) {
    const std::size_t size = 4096 + (i % 9) * 1024;  // 4 to 12 KiB, 8 KiB on average
    add(fmt::format("{}-s{}", id, i), fmt::format("assets/objects/{:02x}/s{}", i % 256, i),
        vm::bench::make_content(size, i + 1));
  }
  for (std::size_t i = 0; i < big; ++i)
    add(fmt::format("{}-b{}", id, i), fmt::format("mods/big{}.jar", i), vm::bench::make_content(kBigFile, 90000 + i));
  return pack;
}

// The answer's time on the page's own clock, and that of the last sync event
// the page heard before it.
constexpr const char* kTimedDownload = R"JS(
  const [packId, done] = arguments;
  let last = 0, events = 0;
  const heard = () => { last = performance.now(); events += 1; };
  const ends = [];
  Promise.all(["download:progress", "download:file", "sync:removed"].map((name) => window.__VORN__.listen(name, heard)))
    .then((unlisten) => {
      ends.push(...unlisten);
      const start = performance.now();
      return window.__VORN__.invoke("download_pack", { packId, optionalFileIds: [] }).then(
        () => ({ ok: true, answer: performance.now() - start, last: last - start, events }),
        (error) => ({ ok: false, error: String(error) }));
    })
    .then((result) => { ends.forEach((end) => end()); done(result); });
)JS";

struct Series {
  std::vector<double> ours, last_event, curl;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  try {
    vm::devservice::DevService service;
    service.auth().add_account(vm::devservice::Account{kUsername, kPassword, std::nullopt, "u-4401",
                                                       "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "sync@vornmarch.test",
                                                       true, "user", false, std::nullopt});
    auto started = service.start(47801, 47802);
    if (!started) throw std::runtime_error(started.error());
    const std::string base = service.base(vm::devservice::Side::Primary);
    auto bodies = std::make_shared<Bodies>();
    struct Case {
      std::string id;
      std::size_t small, big;
      double target;
    };
    const std::vector<Case> cases = {{"bench-small", 20000, 0, 1.2}, {"bench-mixed", 2000, 20, 1.0}};
    for (const auto& c : cases)
      service.state<vm::devservice::PacksState>().put_pack(bench_pack(c.id, c.small, c.big, base, *bodies));
    service.route("GET", "/bench-files/{id}", [bodies](const vm::devservice::Request& request) {
      auto it = bodies->find(request.params.at("id"));
      if (it == bodies->end()) return vm::devservice::Reply::detail(404, "File not found");
      return vm::devservice::Reply::shared(200, "application/octet-stream", it->second);
    });

    LauncherSession session;
    session.driver().set_script_timeout(std::chrono::seconds(900));
    PageActions page(session.driver());
    page.wait_until("the page to load", "return document.readyState === 'complete';");
    session.driver().execute("localStorage.setItem('locale', 'uk'); localStorage.setItem('show_download_log', 'true');");
    vm::bench::invoke(session, "auth_login", {{"username", kUsername}, {"password", kPassword}});
    session.driver().navigate(session.driver().current_url());
    page.wait_until("the page to load again", "return document.readyState === 'complete';");
    // A first run asks for the language first.
    page.wait_until("the first screen", R"JS(return document.querySelector('nav button[aria-label="Грати"]') ||
        [...document.querySelectorAll('button')].find((b) => b.innerText.includes('Українська'));)JS");
    session.driver().execute(R"JS([...document.querySelectorAll('button')].find((b) =>
        b.innerText.includes('Українська'))?.click();)JS");
    try {
      page.wait_until("the signed-in page", R"JS(return document.querySelector('nav button[aria-label="Грати"]');)JS");
    } catch (const std::exception&) {
      throw std::runtime_error("not signed in; the page shows: " +
                               session.driver().execute("return document.body.innerText.slice(0, 400);").dump());
    }
    page.press("the play page's entry", R"JS(return document.querySelector('nav button[aria-label="Грати"]');)JS");
    page.wait_until("the pack detail", "return document.querySelector(\"[data-testid='pack-detail']\");");

    const auto work = session.home() / "bench-curl";
    const auto instances = session.home() / ".local/share/vornmarch/instances";
    std::cout << "load average at start: " << vm::bench::load_average() << "\n";
    for (const auto& c : cases) {
      const auto config = work / (c.id + ".cfg");
      const auto out = work / c.id;
      std::filesystem::create_directories(work);
      {
        std::ofstream cfg(config);
        service.state<vm::devservice::PacksState>().with_pack(c.id, [&](const vm::devservice::PackSpec& pack) {
          for (const auto& f : pack.files)
            cfg << fmt::format("url = \"{}\"\noutput = \"{}\"\n", *f.download_url, (out / f.path).string());
        });
      }
      Series s;
      for (int run = 0; run < runs; ++run) {
        std::filesystem::remove_all(instances / c.id);
        Json got = session.driver().execute_async(kTimedDownload, Json::array({c.id}));
        if (!got.value("ok", false)) throw std::runtime_error("download_pack: " + got.dump());
        s.ours.push_back(got.value("answer", 0.0) / 1000.0);
        s.last_event.push_back(got.value("last", 0.0) / 1000.0);
        std::filesystem::remove_all(out);
        const double t = vm::bench::time_tool({"curl", "--silent", "--fail", "--create-dirs", "--parallel",
                                                "--parallel-max", "16", "--config", config.string()});
        if (t < 0) throw std::runtime_error("curl failed");
        s.curl.push_back(t);
        std::cout << fmt::format("  {} run {}: answer at the page {:.3f} s (last of {} events at {:.3f} s), curl {:.3f} s\n",
                                 c.id, run + 1, s.ours.back(), got.value("events", 0), s.last_event.back(), t);
        std::cout.flush();
      }
      const double ours = vm::bench::median(s.ours), curl = vm::bench::median(s.curl);
      std::cout << fmt::format("{} ({} files): medians: at the page {:.3f} s, last event {:.3f} s, curl {:.3f} s; "
                               "ratio {:.2f} (target <= {:.1f})\n",
                               c.id, c.small + c.big, ours, vm::bench::median(s.last_event), curl, ours / curl,
                               c.target);
      std::filesystem::remove_all(out);
      std::filesystem::remove_all(instances / c.id);
    }
    std::cout << "load average at end: " << vm::bench::load_average() << "\n";
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "sync page bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
