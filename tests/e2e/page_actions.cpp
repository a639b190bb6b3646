#include "e2e/page_actions.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace vm::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// One in-page wait of at most `limitMs`: the test runs on every change of the
// document and every 50 ms, so nothing is missed between two looks.
constexpr const char* kWaitScript = R"JS(
  const [limitMs, done] = arguments;
  const test = () => { %BODY% };
  let finished = false;
  let last = null;
  const observer = new MutationObserver(() => check());
  const timer = setInterval(() => check(), 50);
  const limit = setTimeout(() => finish({ ok: false, last: String(last) }), limitMs);
  function finish(answer) {
    if (finished) return;
    finished = true;
    observer.disconnect();
    clearInterval(timer);
    clearTimeout(limit);
    done(answer);
  }
  function check() {
    if (finished) return;
    try {
      const value = test();
      if (value) finish({ ok: true, value });
      else last = value;
    } catch (error) {
      last = "threw " + String(error);
    }
  }
  observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  check();
)JS";

// Motions have settled: no finite animation runs and nothing is half faded
// (but the overlay's endless pulses, which step on a clock of their own).
constexpr const char* kSettledBody = R"JS(
  const running = document.getAnimations().filter((a) =>
    a.playState === "running" && a.effect && a.effect.getTiming().iterations !== Infinity);
  const fading = Array.from(document.querySelectorAll("[style*='opacity']:not([data-pulse])")).some((e) => {
    const opacity = Number.parseFloat(e.style.opacity);
    return opacity > 0 && opacity < 1;
  });
  return running.length === 0 && !fading;
)JS";

// A screenshot waits for the view's next presentation, and a page at rest
// presents nothing: a nearly invisible pixel keeps it painting meanwhile.
constexpr const char* kStartTick = R"JS(
  const tick = document.createElement("div");
  tick.id = "e2e-repaint-tick";
  tick.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;background:#000;z-index:2147483647;";
  document.body.appendChild(tick);
  let n = 0;
  window.__e2eTick = setInterval(() => { tick.style.opacity = n++ % 2 ? "0.01" : "0.02"; }, 16);
)JS";
constexpr const char* kStopTick =
    "clearInterval(window.__e2eTick); document.getElementById('e2e-repaint-tick')?.remove();";

constexpr auto kRoundLimit = std::chrono::seconds(40);

// What the page shows, for the message of a wait that timed out: the
// document's state, the visible text of each screen layer, and the buttons
// held disabled (the language choice while it saves).
constexpr const char* kPageStateScript = R"JS(
  const squeeze = (text) => text.replace(/\s+/g, " ").trim().slice(0, 300);
  const layers = Array.from(document.querySelectorAll("main > div")).map((layer) =>
    `[${layer.style.opacity || "1"}] ${squeeze(layer.innerText || "")}`);
  const disabled = Array.from(document.querySelectorAll("button:disabled")).map((b) => squeeze(b.textContent).slice(0, 40));
  return `readyState ${document.readyState}, focus ${document.hasFocus()}, visibility ${document.visibilityState}; ` +
    `screens: ${layers.join(" | ") || "none"}; disabled buttons: ${disabled.join(", ") || "none"}`;
)JS";

bool is_transient_click_refusal(const std::string& message) {
  for (const char* code : {"element click intercepted", "element not interactable", "stale element reference"}) {
    if (message.find(code) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

PageActions::PageActions(WebDriverClient& driver) : driver_(driver) {
  // Longer than one round of an in-page wait.
  driver_.set_script_timeout(kRoundLimit + std::chrono::seconds(30));
}

Json PageActions::wait_until(const std::string& what, const std::string& body, std::chrono::milliseconds timeout) {
  std::string script = kWaitScript;
  script.replace(script.find("%BODY%"), 6, body);
  const auto deadline = Clock::now() + timeout;
  std::string last;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const auto round = std::min<std::chrono::milliseconds>(left, kRoundLimit);
    Json answer = driver_.execute_async(script, Json::array({round.count()}));
    if (answer.value("ok", false)) return answer["value"];
    last = answer.value("last", "");
  }
  throw std::runtime_error(fmt::format("timed out after {} ms waiting for {} (last answer: {}; the page: {})",
                                       timeout.count(), what, last, page_state()));
}

std::string PageActions::page_state() {
  try {
    return driver_.execute(kPageStateScript).get<std::string>();
  } catch (const std::exception& refused) {
    return std::string("not read: ") + refused.what();
  }
}

void PageActions::press(const std::string& what, const std::string& body, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    Json element = wait_until(what, body, std::max(left, std::chrono::milliseconds(1)));
    try {
      driver_.click(element);
      return;
    } catch (const std::runtime_error& refused) {
      if (!is_transient_click_refusal(refused.what()) || Clock::now() > deadline) throw;
    }
    // Look again after the next frame, when the motion in the way has moved on.
    driver_.execute_async("const done = arguments[0]; requestAnimationFrame(() => done(null));");
  }
}

void PageActions::type(const std::string& what, const std::string& body, const std::string& text) {
  driver_.send_keys(wait_until(what, body), text);
}

std::string PageActions::keep_screenshot(const std::filesystem::path& file) {
  wait_until("the motions to settle", kSettledBody);
  driver_.execute(kStartTick);
  std::string png;
  try {
    png = driver_.screenshot_png();
  } catch (...) {
    driver_.execute(kStopTick);
    throw;
  }
  driver_.execute(kStopTick);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << png;
  return png;
}

std::string element_with_text(const std::string& css, const std::string& text) {
  return fmt::format(
      "return Array.from(document.querySelectorAll({})).find((e) => e.textContent.includes({})) || null;",
      Json(css).dump(), Json(text).dump());
}

}  // namespace vm::e2e
