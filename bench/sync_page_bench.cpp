// A full download as the player meets it: the real launcher, signed in and
// showing its play page (download log switched on), is asked for
// download_pack by its own page, and the time runs until the answer reaches
// the page, after every event the sync sent before it. Side by side in one
// run, interleaved, against `curl --parallel --parallel-max 16` fetching the
// same files from the same service:
//   small   20,000 files of about 8 KiB           target <= 1.2 x curl
//   mixed   2,000 small files and 20 of 20 MiB    target <= 1.0 x curl
// and a no-op sync of a 40,000-file tree against `find -newer` over it plus
// `sha256sum` of its strict files (target <= 2 x), with the fetch of the
// manifest alone by curl beside it (the fake service answers the manifest it
// built and signed once, as a real one answers what it stored).
// The page's own clock also gives the time of the last event it heard.
// Run under `taskset -c 0,1` (VM_BENCH_CPUS=0,1 for the script) for two cores.
// Run it with bench/sync_page_bench.sh (a session of its own on the fake
// service's fixed ports). Usage: sync_page_bench [runs] [noop|small|mixed];
// "noop" runs the no-op case alone, "small" or "mixed" that download alone.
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
#include "core/json.hpp"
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

// The no-op tree: plain config files, asset objects, and mods and libraries
// (the strict ones, hashed on every sync), 40,000 files in all.
vm::devservice::PackSpec tree_pack(const std::string& id, const std::string& base, Bodies& bodies,
                                   std::vector<std::string>& strict) {
  vm::devservice::PackSpec pack;
  pack.id = id;
  pack.name = id;
  std::uint64_t seed = 500000;
  auto add = [&](std::string path, std::size_t size) {
    std::string content = vm::bench::make_content(size, ++seed);
    std::string file_id = fmt::format("{}-{}", id, seed);
    vm::devservice::PackFileSpec f{file_id, path, {}};
    f.sha256_text = vm::sha256_hex(content);
    f.size_value = content.size();
    f.download_url = base + "/bench-files/" + file_id;
    bodies.emplace(std::move(file_id), std::make_shared<const std::string>(std::move(content)));
    if (path.starts_with("mods/") || path.starts_with("libraries/")) strict.push_back(path);
    pack.files.push_back(std::move(f));
  };
  for (int i = 0; i < 34400; ++i) add(fmt::format("config/c{}/c{}.cfg", i % 64, i), 1024);
  for (int i = 0; i < 1500; ++i) add(fmt::format("assets/objects/{:02x}/a{}", i % 256, i), 1024 + (i % 4) * 1024);
  for (int i = 0; i < 100; ++i) add(fmt::format("mods/m{}.jar", i), 20 * 1024 + (i % 5) * 10 * 1024);
  for (int i = 0; i < 4000; ++i) add(fmt::format("libraries/l{}/lib.jar", i), 100 * 1024);
  return pack;
}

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
    const std::string only = argc > 2 ? argv[2] : "";
    std::vector<Case> cases = {{"bench-small", 20000, 0, 1.2}, {"bench-mixed", 2000, 20, 1.0}};
    std::erase_if(cases, [&](const Case& c) { return !only.empty() && c.id != "bench-" + only; });
    const bool with_noop = only.empty() || only == "noop";
    for (const auto& c : cases)
      service.state<vm::devservice::PacksState>().put_pack(bench_pack(c.id, c.small, c.big, base, *bodies));
    std::vector<std::string> strict;
    const std::string noop_id = "bench-noop";
    if (with_noop) service.state<vm::devservice::PacksState>().put_pack(tree_pack(noop_id, base, *bodies, strict));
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
    // The no-op: one sync first, then the same manifest again.
    if (with_noop) {
      Json got = session.driver().execute_async(kTimedDownload, Json::array({noop_id}));
      if (!got.value("ok", false)) throw std::runtime_error("download_pack: " + got.dump());
      const auto instance = instances / noop_id;
      std::vector<std::string> all, strict_paths;
      for (const auto& e : std::filesystem::recursive_directory_iterator(instance))
        if (e.is_regular_file()) all.push_back(e.path().string());
      for (const auto& p : strict) strict_paths.push_back((instance / p).string());
      vm::bench::warm(all);
      const std::string reference = (instance / ".manifest_hash").string();
      const std::string manifest_url = base + "/packs/" + noop_id;
      std::vector<double> ours, fetched, tools;
      for (int run = 0; run < runs; ++run) {
        Json r = session.driver().execute_async(kTimedDownload, Json::array({noop_id}));
        if (!r.value("ok", false)) throw std::runtime_error("no-op download_pack: " + r.dump());
        ours.push_back(r.value("answer", 0.0) / 1000.0);
        const double f = vm::bench::time_tool({"curl", "--silent", "--fail", "-o", "/dev/null", "-H",
                                                "X-Launcher-Version: 0.5.4", manifest_url});
        if (f < 0) throw std::runtime_error("curl of the manifest failed");
        fetched.push_back(f);
        const double found = vm::bench::time_tool({"find", instance.string(), "-newer", reference});
        const double summed = vm::bench::time_tool_over({"sha256sum", "--"}, strict_paths);
        if (found < 0 || summed < 0) throw std::runtime_error("find or sha256sum failed");
        tools.push_back(found + summed);
        std::cout << fmt::format("  no-op run {}: at the page {:.3f} s; curl of the manifest {:.3f} s; "
                                 "find + sha256sum {:.3f} s\n",
                                 run + 1, ours.back(), fetched.back(), tools.back());
        std::cout.flush();
      }
      const double walk = vm::bench::median(tools);
      std::cout << fmt::format("no-op sync of {} files ({} strict): medians: at the page {:.3f} s (ratio {:.2f}, "
                               "target <= 2.0); curl of the manifest alone {:.3f} s; find -newer + sha256sum {:.3f} s\n",
                               all.size(), strict_paths.size(), vm::bench::median(ours),
                               vm::bench::median(ours) / walk, vm::bench::median(fetched), walk);
      std::filesystem::remove_all(instance);
    }
    std::cout << "load average at end: " << vm::bench::load_average() << "\n";
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "sync page bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
