#!/bin/sh
# Runs a command on a private session bus with an unlocked Secret Service (gnome-keyring, login
# keyring password "pw"), in a throw-away HOME and a 0700 runtime folder.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 0700 "$tmp/home" "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"
# The keyring daemon forks away from the shell and does not always leave with the bus: it is
# ended by the HOME it was given, so none outlives the test holding descriptors it inherited.
dbus-run-session -- sh -c '
  eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
  status=0
  "$@" || status=$?
  for pid in $(pgrep -x gnome-keyring-d); do
    if tr "\0" "\n" <"/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$HOME"; then kill "$pid"; fi
  done
  exit $status' sh "$@"
