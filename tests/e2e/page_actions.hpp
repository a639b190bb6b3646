#pragma once
// What a player does with the real window, through the driver: wait for
// something to show, press it, type into it, and keep a screenshot of what
// is shown once its motions have settled.
#include <chrono>
#include <filesystem>
#include <string>

#include "e2e/webdriver_client.hpp"

namespace vm::e2e {

class PageActions {
 public:
  explicit PageActions(WebDriverClient& driver);

  // Waits until `body` (a script function body, run in the page whenever the
  // document changes and every 50 ms) returns something truthy, and answers
  // it; a DOM element comes back as an element reference. Throws naming
  // `what` (with the last answer) when `timeout` passes first.
  Json wait_until(const std::string& what, const std::string& body,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Waits for the element and presses it (retrying while a motion still
  // covers it or has it out of reach).
  void press(const std::string& what, const std::string& body,
             std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void type(const std::string& what, const std::string& body, const std::string& text);

  // A line on what the page shows (its screens' text, the disabled buttons,
  // the document's state), for failure messages; never throws.
  std::string page_state();

  // Waits until no finite animation runs and no element is half faded, then
  // takes a screenshot and writes it to `file`. Answers the PNG bytes.
  std::string keep_screenshot(const std::filesystem::path& file);

 private:
  WebDriverClient& driver_;
};

// A script function body that answers the first element matching `css`
// whose text contains `text` (empty: any text).
std::string element_with_text(const std::string& css, const std::string& text = "");

}  // namespace vm::e2e
