#!/bin/bash
# Installs the servers that the integration tests start: Dovecot (POP3, IMAP),
# microsocks and openssl. Installs only what is missing. Runs as root, or
# through sudo where that exists.
set -euo pipefail

packages=(dovecot-pop3d dovecot-imapd microsocks openssl)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "install.sh: needs root or sudo to install: ${packages[*]}" >&2
        exit 1
    fi
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

had_dovecot=0
installed dovecot-core && had_dovecot=1

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
# The binaries themselves, in case a package is there but half configured.
command -v dovecot >/dev/null 2>&1 || [ -x /usr/sbin/dovecot ] || missing+=(dovecot-core)
command -v microsocks >/dev/null 2>&1 || [ -x /usr/bin/microsocks ] || missing+=(microsocks)
command -v openssl >/dev/null 2>&1 || missing+=(openssl)

if [ "${#missing[@]}" -eq 0 ]; then
    echo "install.sh: all present: ${packages[*]}"
    exit 0
fi
# Deduplicate.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
echo "install.sh: installing ${missing[*]}"

# The tests run their own Dovecot: keep the package's system service from
# starting during the install. A policy-rc.d that answers 101 forbids every
# invoke-rc.d start; ours is put in place only if none is there, and removed.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
    "${as_root[@]}" sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d'
    own_policy=1
fi
remove_policy() {
    if [ "$own_policy" -eq 1 ]; then
        "${as_root[@]}" rm -f "$policy"
    fi
}
trap remove_policy EXIT

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${missing[@]}"

# Where the service started all the same (a policy-rc.d of the machine's that
# allows it), stop it and keep it from starting at boot; a Dovecot that was
# there before is the owner's business.
if [ "$had_dovecot" -eq 1 ]; then
    :
elif [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
    "${as_root[@]}" systemctl disable --now dovecot.service dovecot.socket >/dev/null 2>&1 || true
elif [ -x /etc/init.d/dovecot ] && [ -s /run/dovecot/master.pid ]; then
    "${as_root[@]}" /etc/init.d/dovecot stop >/dev/null 2>&1 || true
fi

echo "install.sh: done"
