#!/bin/bash
# Delivers FILE into the maildir of a test user (default: the first one) in
# DIR, as a new message that Dovecot owns. Prints the path of the message.
# Messages are named by delivery time, so several delivered in a row are
# listed in that order.
set -euo pipefail

die() {
    echo "put-message.sh: $*" >&2
    exit 1
}

[ $# -eq 2 ] || [ $# -eq 3 ] || die "usage: put-message.sh DIR FILE [USER]"
[ -d "$1" ] || die "no folder $1"
dir=$(cd -- "$1" && pwd -P)
file=$2
user=${3:-orbel}
[ -e "$dir/.orbel-test-servers" ] || die "$dir was not made by start.sh"
# The user name becomes part of a path.
[[ $user =~ ^[a-z][a-z0-9]*$ ]] || die "bad user name"
[ -f "$file" ] && [ -r "$file" ] || die "cannot read $file"

maildir=$dir/mail/$user/Maildir
[ -d "$maildir/new" ] && [ -d "$maildir/tmp" ] || die "no maildir for $user in $dir"

# Maildir names: seconds, microseconds, pid and a counter keep them unique and
# ordered; written in tmp/ first so Dovecot never sees half a message.
now=$(date +%s%N)
name="${now:0:${#now}-9}.M${now:${#now}-9:6}P$$Q$RANDOM.orbel-test"
cp -- "$file" "$maildir/tmp/$name"
chown dovecot:dovecot "$maildir/tmp/$name"
chmod 600 "$maildir/tmp/$name"
mv -- "$maildir/tmp/$name" "$maildir/new/$name"
echo "$maildir/new/$name"
