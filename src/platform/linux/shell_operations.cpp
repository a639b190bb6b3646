/*
 * Carries out one operation that a page asks for by name, and reports the outcome through
 * `answer`. The command is parsed, then checked against the grants and the page's address, and
 * only then dispatched: window operations first, then the event gate, then the file dialog. A
 * command that no branch takes is answered with an error.
 */
#include "platform/linux/shell_operations.hpp"

#include <optional>

#include <fmt/format.h>

#include "platform/linux/file_dialog.hpp"
#include "platform/linux/shell_permissions.hpp"
#include "platform/linux/web_context.hpp"

namespace vm::platform::linux_shell {
namespace {

// Whether the window operation `name` is known; it has answered when it is.
bool run_window_operation(ShellWindow& w, const std::string& name, const Reply& answer,
                          const ShellOperationHooks& hooks) {
  GtkWindow* window = w.window;
  if (name == "minimize") {
    gtk_window_iconify(window);
  } else if (name == "maximize") {
    gtk_window_maximize(window);
  } else if (name == "unmaximize") {
    gtk_window_unmaximize(window);
  } else if (name == "toggle_maximize") {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
  } else if (name == "close") {
    // Answered before the close is handed on, and returned from here so that the shared answer at
    // the end is not sent as a second one.
    answer(true, nullptr);
    // Not inside the view's own message emission.
    hooks.close_later(w.label);
    return true;
  } else if (name == "start_dragging") {
    start_dragging(window);
  } else if (name == "is_visible") {
    // gboolean is a plain int: without the cast the page would get 1 or 0 instead of true or
    // false.
    answer(true, Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)))));
    return true;
  } else if (name == "is_maximized") {
    answer(true, Json(static_cast<bool>(gtk_window_is_maximized(window))));
    return true;
  } else {
    // Nothing has been answered yet, so the caller goes on: "plugin:window|foo", if granted, ends
    // as "window.foo not supported".
    return false;
  }
  answer(true, nullptr);
  return true;
}

}  // namespace

void run_shell_operation(const std::vector<PermissionGrant>& permissions, ShellWindow& w,
                         const ChannelMessage& message, const Reply& answer, const ShellOperationHooks& hooks) {
  auto op = parse_shell_operation(message.command);
  if (!op) return answer(false, Json(fmt::format("Command {} not found", message.command)));
  // Granted only to the page from the embedded files.
  if (!is_permitted(permissions, w.label, op->permission()) || !is_own_origin(webkit_web_view_get_uri(w.view))) {
    return answer(false, Json(refusal_text(*op, w.label)));
  }
  const std::string& group = op->group;
  const std::string& name = op->operation;
  const Json& args = message.args.object;

  if (group == "window" && run_window_operation(w, name, answer, hooks)) return;
  if (group == "event" && (name == "listen" || name == "unlisten")) {
    // Listeners live in the page's channel script; this is the permission gate.
    auto event = args.is_object() ? args.find("event") : args.end();
    // Arguments that are no object, or hold no string "event", are answered with success and reach
    // neither hook.
    if (!args.is_object() || event == args.end() || !event->is_string()) return answer(true, nullptr);
    const auto& event_name = event->get_ref<const std::string&>();
    hooks.listener_changed(w, event_name, name == "listen");
    answer(true, nullptr);
    if (name == "listen") hooks.listening(w.label, event_name);
    return;
  }
  if (group == "dialog" && name == "open") {
    FileDialogOptions options;
    if (args.is_object()) {
      // A field that is missing or of another type keeps its default and refuses nothing:
      // {"directory": "yes"} leaves `directory` as it was.
      if (auto d = args.find("directory"); d != args.end() && d->is_boolean()) options.directory = d->get<bool>();
      if (auto t = args.find("title"); t != args.end() && t->is_string()) options.title = t->get<std::string>();
      if (auto p = args.find("defaultPath"); p != args.end() && p->is_string()) {
        options.default_path = p->get<std::string>();
      }
    }
    // `answer` is captured by copy, so the callback may run after this call has returned and the
    // caller's reference is gone. The page gets the error text, the picked path, or null when
    // there is no path.
    open_file_dialog(w.window, options, [answer](Result<std::optional<std::string>> picked) {
      if (!picked) return answer(false, Json(picked.error()));
      answer(true, *picked ? Json(**picked) : Json(nullptr));
    });
    return;
  }
  answer(false, Json(fmt::format("{}.{} not supported", group, name)));
}

}  // namespace vm::platform::linux_shell
