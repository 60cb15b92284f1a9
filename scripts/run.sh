#!/usr/bin/env bash
# Orbel's main job on this machine: installs what it needs, builds Orbel,
# starts a private local mail server (Dovecot, POP3 over TLS) holding a few
# messages, configures a POP3 mailbox for it in a throwaway configuration
# folder, checks it, lists it, shows one message, opens the main window on it
# when there is a display, then stops the server.
# Needs root (Dovecot switches to its own users).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh --server
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBEL_BUILD_TESTS=OFF -DORBEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j"$(nproc)" --target orbel >/dev/null
orbel=$PWD/build-run/cli/orbel

work=$(mktemp -d /tmp/orbel-demo.XXXXXX)
chmod 755 "$work"  # Dovecot runs as its own users
servers=$work/servers
config=$work/config
trap 'bash tests/servers/stop.sh "$servers" --clean >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
bash tests/servers/start.sh "$servers" >/dev/null
# shellcheck source=tests/servers/read-env.sh
source tests/servers/read-env.sh
read_servers_env "$servers/servers.env"

for n in 1 2 3; do
  printf 'From: Ada <ada@example.org>\r\nTo: %s@localhost\r\nSubject: Hello number %s\r\nDate: Sat, 12 Dec 2026 10:0%s:00 +0100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThis is message %s, delivered to a local Dovecot.\r\n' \
    "$USER" "$n" "$n" "$n" > "$work/message$n.eml"
  bash tests/servers/put-message.sh "$servers" "$work/message$n.eml" >/dev/null
done

mkdir -p "$config"
# The test server's certificate comes from its own CA: name it for this provider.
printf '[Provider.Local]\nCaFile=%s\n' "$CA_FILE" > "$config/Orbel.ini"

echo "\$ orbel provider add Local --pop3-host localhost --pop3-port $POP3S_PORT --pop3-ssl ..."
printf '%s\n' "$PASSWORD" | "$orbel" --cfg "$config" provider add Local --pop3-host localhost \
  --pop3-port "$POP3S_PORT" --pop3-ssl --pop3-auth --pop3-user "$USER" --pop3-password
echo "\$ orbel mailbox add pop3 Inbox --provider Local --check-mode preview"
"$orbel" --cfg "$config" mailbox add pop3 Inbox --provider Local --check-mode preview
echo "\$ orbel check Inbox"
status=0
"$orbel" --cfg "$config" check Inbox || status=$?
[[ $status -eq 3 ]] || { echo "run.sh: the check found no new mail (exit $status)" >&2; exit 1; }
echo "\$ orbel list Inbox"
"$orbel" --cfg "$config" list Inbox
echo "\$ orbel show Inbox 2"
"$orbel" --cfg "$config" show Inbox 2

# With a display, the same mailbox in the desktop program: the main window
# shows it with its counts (double-click it for the list). Closing the window
# (or Ctrl-C) ends the demo.
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "\$ orbel                       (the main window; quit it from its File menu or tray icon, or press Ctrl-C, to end the demo)"
  "$orbel" --cfg "$config" || true
fi
