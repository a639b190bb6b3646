// Stands in for the shell's injected channel in browser tests. The harness
// runs this function expression before any page script with the test's
// configuration (see e2e/README.md) and drives it through window.__VORN_FAKE__.
(function installFakeBridge(config) {
  "use strict";

  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  // Shell operations answer like the shell does for the launcher window unless
  // a test scripts them.
  const SHELL_DEFAULTS = {
    "plugin:window|minimize": { value: null },
    "plugin:window|maximize": { value: null },
    "plugin:window|unmaximize": { value: null },
    "plugin:window|toggle_maximize": { value: null },
    "plugin:window|close": { value: null },
    "plugin:window|start_dragging": { value: null },
    "plugin:window|is_visible": { value: true },
    "plugin:window|is_maximized": { value: false },
    "plugin:dialog|open": { value: null },
  };

  // The permission table grants shell operations to the launcher window only:
  // in the overlay windows the shell refuses them with its own text.
  const OVERLAY_LABELS = ["overlay", "overlay-indicator"];
  const refusedHere = (command) =>
    OVERLAY_LABELS.includes(config.label) && command.startsWith("plugin:")
      ? { error: `${command.slice("plugin:".length).replace("|", ".")} not allowed on window ${config.label}` }
      : undefined;

  const scripts = new Map(Object.entries(config.commands || {}));
  const calls = [];
  const held = [];
  const problems = [];
  const violations = [];
  const storageReads = [];
  const listeners = new Map();
  let nextCallId = 1;

  // A list of answers is used in turn; its last entry answers every later call.
  function takeAnswer(command) {
    const script = scripts.has(command) ? scripts.get(command) : (refusedHere(command) ?? SHELL_DEFAULTS[command]);
    if (!Array.isArray(script)) return script;
    if (script.length > 1) scripts.set(command, script.slice(1));
    return script[0];
  }

  function settle(entry, answer) {
    if (answer && typeof answer.error === "string") entry.reject(answer.error);
    else entry.resolve(clone(answer ? answer.value : null));
  }

  function checkArgs(command, args) {
    if (args === undefined) return;
    if (typeof args !== "object" || args === null || Array.isArray(args)) {
      problems.push(`invoke("${command}") got arguments that are not an object`);
      return;
    }
    for (const [key, value] of Object.entries(args)) {
      if (value === undefined) problems.push(`invoke("${command}") sent the member "${key}" as undefined`);
    }
  }

  function invoke(command, args) {
    checkArgs(command, args);
    const call = { id: nextCallId++, command, args: clone(args === undefined ? {} : args) };
    calls.push(call);
    const answer = takeAnswer(command);
    return new Promise((resolve, reject) => {
      const entry = { id: call.id, command, args: call.args, resolve, reject };
      if (answer === undefined) {
        if (!config.allowUnscripted) problems.push(`no answer scripted for "${command}"`);
        reject(`fake bridge: no answer scripted for "${command}"`);
      } else if (answer.hold) {
        held.push(entry);
      } else if (typeof answer.delayMs === "number") {
        setTimeout(() => settle(entry, answer), answer.delayMs);
      } else {
        settle(entry, answer);
      }
    });
  }

  function listen(event, callback) {
    if (typeof callback !== "function") problems.push(`listen("${event}") without a callback`);
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const subscription = { callback };
    set.add(subscription);
    return Promise.resolve(() => {
      set.delete(subscription);
    });
  }

  if (config.storage === "refused") {
    const refuse = () => {
      throw new DOMException("storage refused by the test", "SecurityError");
    };
    Storage.prototype.getItem = refuse;
    Storage.prototype.setItem = refuse;
    Storage.prototype.removeItem = refuse;
  } else {
    const getItem = Storage.prototype.getItem;
    Storage.prototype.getItem = function (key) {
      if (this === window.localStorage) storageReads.push(String(key));
      return getItem.call(this, key);
    };
    // Seeded once per test: a reload keeps what the page wrote since.
    if (config.storage && !sessionStorage.getItem("__vorn_fake_seeded")) {
      sessionStorage.setItem("__vorn_fake_seeded", "1");
      localStorage.clear();
      for (const [key, value] of Object.entries(config.storage)) localStorage.setItem(key, value);
    }
  }

  document.addEventListener(
    "securitypolicyviolation",
    (event) => {
      violations.push({
        directive: event.effectiveDirective || event.violatedDirective,
        blockedURI: event.blockedURI,
        sourceFile: event.sourceFile,
        line: event.lineNumber,
      });
    },
    true,
  );

  const channel = { invoke, listen };
  if (config.label !== null && config.label !== undefined) channel.label = config.label;
  if (config.startAnswers) channel.startAnswers = Object.freeze(config.startAnswers);
  Object.defineProperty(window, "__VORN__", { value: Object.freeze(channel), configurable: false });

  Object.defineProperty(window, "__VORN_FAKE__", {
    configurable: false,
    value: Object.freeze({
      calls: () => clone(calls),
      held: () => held.map(({ id, command, args }) => ({ id, command, args: clone(args) })),
      // Settles the oldest held call of the command; false when none is held.
      settle(command, answer) {
        const index = held.findIndex((entry) => entry.command === command);
        if (index < 0) return false;
        const [entry] = held.splice(index, 1);
        settle(entry, answer);
        return true;
      },
      script(command, answer) {
        scripts.set(command, answer);
      },
      // Calls every current listener of the event with a copy of the payload;
      // answers how many were called.
      emit(event, payload) {
        const set = listeners.get(event);
        if (!set) return 0;
        const current = [...set];
        for (const { callback } of current) {
          try {
            callback(clone(payload));
          } catch (error) {
            console.error(`listener of "${event}" threw:`, error);
          }
        }
        return current.length;
      },
      listenerCount: (event) => (listeners.get(event) ? listeners.get(event).size : 0),
      problems: () => problems.slice(),
      violations: () => clone(violations),
      storageReads: () => storageReads.slice(),
      clearProblems() {
        problems.length = 0;
        violations.length = 0;
      },
    }),
  });
})
