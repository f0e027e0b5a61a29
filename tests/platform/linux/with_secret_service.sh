#!/bin/sh
# Runs a command inside a private D-Bus session bus with an unlocked
# gnome-keyring providing the Secret Service, in a throwaway home, so keyring
# tests never touch the user's own keyring and work headless (CI, root).
set -u
tmp="$(mktemp -d)"
mkdir -p "$tmp/data" "$tmp/run"
chmod 700 "$tmp/run"
HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" ORVO_REQUIRE_SECRET_SERVICE=1 \
  dbus-run-session -- sh -c '
    printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    # Returns once the Secret Service owns its name on the bus.
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.StartServiceByName string:org.freedesktop.secrets uint32:0 >/dev/null || exit 1
    exec "$@"' sh "$@"
rc=$?
rm -rf "$tmp"
exit $rc
