#!/usr/bin/env bash
# Installs, with apt-get and only when missing, what Orbel needs to build
# (with --server, also a local mail server; with --tests, everything the
# tests and benchmarks need).
set -euo pipefail

# --server: also the local mail server of the demonstration in run.sh.
packages=(build-essential cmake pkg-config libssl-dev zlib1g-dev qt6-base-dev libcanberra-dev libsecret-1-dev)
if [[ "${1:-}" == "--server" || "${1:-}" == "--tests" ]]; then
  packages+=(dovecot-pop3d dovecot-imapd microsocks openssl)
fi
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev libgmime-3.0-dev python3 time dbus-daemon dunst xvfb xauth trayer gnome-keyring)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "deps.sh: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
# Keep package scripts from starting system services (Dovecot) we do not use.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  made_policy=1
fi
trap '[[ $made_policy -eq 1 ]] && "${sudo[@]}" rm -f "$policy"' EXIT
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
