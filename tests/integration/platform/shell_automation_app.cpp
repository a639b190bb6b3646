// A small program on the real shell for the WebDriver test: one window "main"
// with a tiny page and one command ("echo"). With --automation (and a build
// that allows it) WebKit automation drives its main window.
#include <cstring>
#include <string>

#include "core/runtime.hpp"
#include "integration/platform/test_assets.hpp"
#include "platform/linux/gtk_shell.hpp"

int main(int argc, char** argv) {
  using namespace vm::platform;
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;

  vm::test::TestAssets assets;
  assets.add("/index.html", R"(<!doctype html><html><head><meta charset="utf-8"><title>automation test</title>
<script type="module" src="/app.js"></script>
<style>body { margin: 0; background: rgb(200, 40, 40); } h1 { color: white; font-size: 48px; }</style></head>
<body><h1 id="title">Automation test</h1><p id="label"></p></body></html>)");
  assets.add("/app.js", R"(document.getElementById("label").textContent = window.__VORN__.label;)");

  ShellConfig config;
  config.product_name = "Vornmarch Launcher";
  config.version = "0.5.4";
  config.identifier = "vornmarch-automation-test";
  WindowConfig main;
  main.label = "main";
  main.title = "Automation test";
  main.width = 400;
  main.height = 300;
  main.center = true;
  main.visible = false;
  config.windows.push_back(main);
  config.content_security_policy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
  config.assets = assets.lookup();
  config.allow_automation = automation;

  vm::Runtime runtime;
  auto shell = linux_shell::GtkShell::create(config, "Zx9Qw8Er7Ty6Ui5Op4As", runtime);
  if (!shell) return 2;
  shell->set_invoke_handler([](linux_shell::PageCall call) {
    if (call.command != "echo") return false;
    call.reply(true, call.args.object);
    return true;
  });
  return shell->run([&] { (void)shell->show("main"); });
}
