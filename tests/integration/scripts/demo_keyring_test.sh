#!/usr/bin/env bash
# The demo's keyring set-up (scripts/demo-keyring) on an account whose own
# login keyring has another password: the launcher's store works at once
# (no unlock asked for), a second process finds what the first stored (the
# demo's restarted launcher stays signed in), and the player's keyring files
# are left as they were. Every bus and daemon started here is ended here.
#   demo_keyring_test.sh REPO KEYRING_CLIENT
set -euo pipefail
repo="$1"
client="$2"
work="$(mktemp -d /tmp/vorn-demo-keyring.XXXXXX)"
buses=()
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
end_process() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 500); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.01
  done
  kill -KILL "$1" 2>/dev/null || true
}
keyring_pid() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' || true
}
# Ends the keyring daemon on the current bus, then the bus.
end_bus() {
  end_process "$(keyring_pid)"
  end_process "${buses[-1]}"
  unset 'buses[-1]'
}
cleanup() {
  while [ ${#buses[@]} -gt 0 ]; do end_bus; done
  rm -rf "$work"
}
trap cleanup EXIT
# Ended from outside (an interrupted run), it still ends its buses: bash
# runs the EXIT trap only on an exit of its own.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
start_bus() {
  local out
  out="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
  export DBUS_SESSION_BUS_ADDRESS="${out%%$'\n'*}"
  buses+=("${out##*$'\n'}")
}

export HOME="$work/player"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Nowhere to show a prompt: one asked for fails instead of waiting.
unset DISPLAY WAYLAND_DISPLAY

# The player's own login keyring, of their own password, with an entry.
start_bus
printf 'players-own-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
for _ in $(seq 200); do [ -n "$(keyring_pid)" ] && break; sleep 0.05; done
"$client" write player-entry "the player's own" || fail "the player's keyring took no entry"
end_bus
[ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] || fail "no login keyring of the player's"
before="$(cd "$XDG_DATA_HOME/keyrings" && sha256sum ./* && stat -c '%n %Y' ./*)"

# The demo's keyring on a bus of its own, as scripts/demo sets it up.
start_bus
demo_pid="$("$repo/scripts/demo-keyring" "$work/demo")" || fail "scripts/demo-keyring failed"
[ "$demo_pid" = "$(keyring_pid)" ] || fail "the printed process id ($demo_pid) is not the bus's keyring"
"$client" write player "demo token" || fail "the demo's keyring refused the launcher's entry"
[ "$("$client" read player)" = "demo token" ] || fail "a second process did not find the stored entry"
[ "$("$client" read player-entry)" = "none" ] || fail "the demo's keyring showed the player's own entry"
[ -f "$work/demo/home/.local/share/keyrings/login.keyring" ] || fail "the demo's keyring is not in its folder"
end_bus
kill -0 "$demo_pid" 2>/dev/null && fail "the demo's keyring daemon outlived its end"

after="$(cd "$XDG_DATA_HOME/keyrings" && sha256sum ./* && stat -c '%n %Y' ./*)"
[ "$before" = "$after" ] || fail "the player's keyring files changed: $before / $after"
echo "demo keyring: separate from the player's, kept between launcher runs"
