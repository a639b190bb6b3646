/*
 * Brings events, scripts and answers to each page in order, through one queue per page. emit()
 * queues an event for the pages that listen and leaves the sending to a posted pump_all(), while
 * push_script() and restart() pump at once. pump() starts an evaluation, and evaluated() pumps
 * again when the page has run it. One mutex guards the page list and the pages' state; evaluations
 * and answers run outside it. Posted tasks and callbacks hold this object weakly, so they do
 * nothing once it is gone.
 */
#include "platform/linux/page_delivery.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/linux/page_channel.hpp"

namespace vm::platform::linux_shell {

// The object must be owned by a shared_ptr, since the tasks it posts rely on weak_from_this().
std::shared_ptr<PageDelivery> PageDelivery::create(PendingEventLimits limits, PageDeliveryHooks hooks) {
  return std::shared_ptr<PageDelivery>(new PageDelivery(std::move(limits), std::move(hooks)));
}

PageDelivery::PageDelivery(PendingEventLimits limits, PageDeliveryHooks hooks)
    : limits_(std::make_shared<const PendingEventLimits>(std::move(limits))), hooks_(std::move(hooks)) {}

PageDelivery::PageRef PageDelivery::add_page(PageEvaluator evaluate) {
  auto page = std::make_shared<Page>(limits_, std::move(evaluate));
  std::lock_guard lock(mu_);
  pages_.push_back(page);
  return page;
}

void PageDelivery::remove_page(const PageRef& page) {
  // Declared outside the locked block, so the unsent answers are destroyed after the mutex is
  // released; destroying one may run code of its own.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    page->closed = true;
    dropped.swap(page->answers);
    std::erase(pages_, page);
  }
}

void PageDelivery::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
}

void PageDelivery::emit(std::string_view event, const Json& payload) {
  // Made once, before the lock, and shared by the queues of all pages that listen.
  auto entry = std::make_shared<const std::string>(emit_entry(event, payload));
  std::lock_guard lock(mu_);
  if (stopped_) return;
  for (auto& page : pages_) {
    if (page->listeners.contains(event)) page->queue.push_event(event, entry);
  }
  post_pump_locked();
}

void PageDelivery::push_script(const PageRef& page, std::string script) {
  {
    std::lock_guard lock(mu_);
    if (page->closed) return;
    page->queue.push_script(std::move(script));
  }
  pump(page);
}

bool PageDelivery::hold_answer(const PageRef& page, std::function<void()>&& send) {
  std::lock_guard lock(mu_);
  // With nothing queued there is nothing the answer must wait for. On false `send` has not been
  // moved from, so the caller can still run it.
  if (stopped_ || page->closed || page->queue.empty()) return false;
  // The marker in the queue and the function in `answers` are added together: pump() takes the
  // front function for each marker it meets.
  page->queue.push_answer();
  page->answers.push_back(std::move(send));
  // Not sent from inside the caller's own work, even on the main thread.
  post_pump_locked();
  return true;
}

void PageDelivery::post_pump_locked() {
  if (std::exchange(pump_posted_, true)) return;
  // Runs with mu_ held, and pump_all() locks it too, so the hook must queue the task and not run
  // it on the spot.
  hooks_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->pump_all();
  });
}

// A count that falls to zero is erased, because emit() takes the mere presence of an entry as a
// listener. Removing an event that has no entry does nothing.
void PageDelivery::count_listener(const PageRef& page, const std::string& event, bool added) {
  std::lock_guard lock(mu_);
  if (added) {
    ++page->listeners[event];
  } else if (auto it = page->listeners.find(event); it != page->listeners.end() && --it->second == 0) {
    page->listeners.erase(it);
  }
}

void PageDelivery::forget_listeners(const PageRef& page) {
  std::lock_guard lock(mu_);
  page->listeners.clear();
}

std::size_t PageDelivery::listeners(const PageRef& page, std::string_view event) {
  std::lock_guard lock(mu_);
  auto it = page->listeners.find(event);
  return it == page->listeners.end() ? 0 : it->second;
}

void PageDelivery::restart(const PageRef& page) {
  {
    std::lock_guard lock(mu_);
    // Makes evaluated() ignore callbacks of evaluations started earlier. With two in flight at
    // generation 3, the count becomes 0 at generation 4, and the two late callbacks cannot lower
    // the count of newer ones.
    ++page->generation;
    page->in_flight = 0;
  }
  pump(page);
}

void PageDelivery::pump_all() {
  std::vector<PageRef> pages;
  {
    std::lock_guard lock(mu_);
    // Cleared before pumping, so an event emitted meanwhile posts a new task.
    pump_posted_ = false;
    if (stopped_) return;
    pages = pages_;
  }
  for (auto& page : pages) pump(page);
}

// Starts the page's next evaluations: one batch at a time, except that a
// script or an answer never waits behind one in flight, so it and the events
// before it go at once.
void PageDelivery::pump(const PageRef& page) {
  for (;;) {
    std::optional<PageScriptQueue::Delivery> next;
    std::function<void()> answer;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mu_);
      if (stopped_ || page->closed) return;
      if (page->in_flight > 0 && !page->queue.holds_urgent()) return;
      if (page->queue.empty()) return;
      if (page->queue.only_limited()) {
        const std::int64_t now = hooks_.now_us();
        if (now < page->limited_not_before) {
          // One timer per page at a time: with limited_not_before at 5000 and now at 3000, it is
          // set for 2000, and further pumps until then just return.
          if (!std::exchange(page->limited_timer, true)) {
            hooks_.after(page->limited_not_before - now, [weak = weak_from_this(), page] {
              auto self = weak.lock();
              if (!self) return;
              {
                std::lock_guard relock(self->mu_);
                page->limited_timer = false;
              }
              self->pump(page);
            });
          }
          return;
        }
      }
      next = page->queue.take(kEventBatchBytes);
      if (!next) return;
      if (next->answer) {
        answer = std::move(page->answers.front());
        page->answers.pop_front();
      } else {
        ++page->in_flight;
        generation = page->generation;
      }
    }
    if (answer) {
      answer();
      continue;
    }
    const bool limited = next->limited;
    page->evaluate(*next, [weak = weak_from_this(), page, generation, limited] {
      if (auto self = weak.lock()) self->evaluated(page, generation, limited);
    });
  }
}

// The page has run an evaluation: its listeners have had the events, so the
// next may go.
void PageDelivery::evaluated(const PageRef& page, std::uint64_t generation, bool limited) {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || page->closed || page->generation != generation) return;
    if (page->in_flight > 0) --page->in_flight;
    // The pause counts from the end of the evaluation, not its start, so a slow page still gets
    // all of it.
    if (limited) page->limited_not_before = hooks_.now_us() + (page->focused ? kLimitedPauseUs : kLimitedPauseUnfocusedUs);
  }
  pump(page);
}

void PageDelivery::set_focused(const PageRef& page, bool focused) {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || page->closed || page->focused == focused) return;
    page->focused = focused;
    if (!focused) return;
    // Gaining focus ends the current pause. A timer already set still fires, and then only pumps
    // again.
    page->limited_not_before = 0;
  }
  pump(page);
}

}  // namespace vm::platform::linux_shell
