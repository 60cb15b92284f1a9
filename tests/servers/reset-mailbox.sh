#!/bin/bash
# Empties the mailbox of a test user (default: the first one) in DIR, with
# Dovecot's indexes and UID list, so the next login sees an empty maildrop
# even while Dovecot runs. Not for use while a session of that user is open.
set -euo pipefail

die() {
    echo "reset-mailbox.sh: $*" >&2
    exit 1
}

[ $# -eq 1 ] || [ $# -eq 2 ] || die "usage: reset-mailbox.sh DIR [USER]"
[ -d "$1" ] || die "no folder $1"
dir=$(cd -- "$1" && pwd -P)
user=${2:-orbel}
[ -e "$dir/.orbel-test-servers" ] || die "$dir was not made by start.sh"
# The user name becomes part of a path that is emptied.
[[ $user =~ ^[a-z][a-z0-9]*$ ]] || die "bad user name"
home=$dir/mail/$user
[ -d "$home" ] || die "no mail folder for $user in $dir"

# Everything goes (the maildir, its folders, Dovecot's index and UID list
# files, which would otherwise keep the old state) except Dovecot's
# UIDVALIDITY counter: with it each reset gets a higher UIDVALIDITY, so a
# unique id (UIDL) never names two different messages, even for resets within
# the same second.
find "$home" -mindepth 1 -maxdepth 1 ! -name Maildir -exec rm -rf -- {} +
mkdir -p "$home/Maildir"
find "$home/Maildir" -mindepth 1 -maxdepth 1 ! -name 'dovecot-uidvalidity*' -exec rm -rf -- {} +
mkdir -p "$home/Maildir/cur" "$home/Maildir/new" "$home/Maildir/tmp"
chown -R dovecot:dovecot "$home"
chmod -R u=rwX,go= "$home"
