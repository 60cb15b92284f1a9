#!/bin/bash
# Times `orbel check` of a large IMAP folder on a local Dovecot against
#   (a) the first check: mbsync pulling the folder (isync; it has no way to
#       take headers alone, so it moves whole messages: more than Orbel does)
#       and imaplib fetching the UID, size and header of every message in
#       one command (bench/imap_imaplib.py headers);
#   (b) the check after a few more deliveries: imaplib sending exactly the
#       commands Orbel sent for it, read from Orbel's IMAP log
#       (bench/imap_imaplib.py replay).
# Wall time and peak memory (GNU time) of each. The folder is the realistic
# corpus of bench/gen_corpus.py. Starts its own servers in a temporary
# folder and always stops them.
#
# usage (as root, servers installed with tests/servers/install.sh):
#   bench/imap_bench.sh [--keep] ORBEL_BINARY [MESSAGES [DELIVERIES]]
# defaults: 10000 messages, 10 deliveries. --keep leaves the servers running
# and the work folder in place, with the configurations as they were before
# each check (cfg.fresh, cfg.before2) for repeated timings of one check. mbsync is installed with apt-get
# when missing. Orbel runs twice on every check: once timed without a log,
# once untimed with --log on a second configuration in the same state, whose
# log gives the commands imaplib replays. Prints a table; exit status 0 when
# both targets were met (first check no slower than mbsync, second no slower
# than imaplib's replay), 4 when one was missed, 1 on an error.
set -euo pipefail

die() {
    echo "imap_bench.sh: $*" >&2
    exit 1
}

keep=0
if [ "${1:-}" = --keep ]; then
    keep=1
    shift
fi
[ $# -ge 1 ] && [ $# -le 3 ] || die "usage: imap_bench.sh [--keep] ORBEL_BINARY [MESSAGES [DELIVERIES]]"
orbel=$(realpath -e -- "$1" 2>/dev/null) || die "no file $1"
[ -x "$orbel" ] || die "$orbel is not executable"
messages=${2:-10000}
deliveries=${3:-10}
for n in "$messages" "$deliveries"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || die "counts must be positive numbers"
done
[ "$(id -u)" -eq 0 ] || die "must run as root (Dovecot switches to its own users)"
[ -x /usr/bin/time ] || die "GNU time not found (apt-get install time, or scripts/deps.sh --tests)"
python=/usr/bin/python3
[ -x "$python" ] || die "$python not found"
if ! command -v mbsync >/dev/null; then
    echo "installing isync (mbsync) ..." >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y isync >/dev/null || die "apt-get install isync failed"
fi
mbsync=$(command -v mbsync)

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
servers_scripts=$here/../tests/servers

work=$(mktemp -d /tmp/orbel-imap-bench.XXXXXX)
chmod 755 "$work"
servers=$work/servers
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ "$keep" -eq 1 ] && [ "$status" -ne 1 ]; then
        echo "imap_bench.sh: kept $work; stop the servers with: bash $servers_scripts/stop.sh $servers --clean" >&2
        exit "$status"
    fi
    if [ -e "$servers/.orbel-test-servers" ]; then
        bash "$servers_scripts/stop.sh" "$servers" --clean >/dev/null ||
            echo "imap_bench.sh: stopping the servers in $servers failed" >&2
    fi
    if [ -d "$servers" ]; then
        echo "imap_bench.sh: servers folder kept: $servers" >&2
    else
        rm -rf -- "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "starting the servers in $servers ..." >&2
bash "$servers_scripts/start.sh" "$servers" >"$work/start.log" 2>&1 ||
    { cat "$work/start.log" >&2; die "the servers did not start"; }
# Read, not sourced: a password there holds spaces and quotes.
envval() { sed -n "s/^$1=//p" "$servers/servers.env" | head -n 1; }
IMAP_PORT=$(envval IMAP_PORT)
USER=$(envval USER)
PASSWORD=$(envval PASSWORD)
MAILDIR=$(envval MAILDIR)
[[ $IMAP_PORT =~ ^[0-9]+$ && -n $USER && -d $MAILDIR ]] || die "servers.env lacks the IMAP settings"
host=127.0.0.1
port=$IMAP_PORT
printf '%s\n' "$PASSWORD" >"$work/pw"
chmod 600 "$work/pw"

# deliver FIRST COUNT: messages FIRST .. FIRST+COUNT-1 of the corpus into
# the user's INBOX, written in tmp/ and moved to new/ as Dovecot's own.
deliver() {
    "$python" - "$MAILDIR" "$1" "$2" "$(id -u dovecot)" "$(id -g dovecot)" "$here" <<'EOF'
import os, sys
maildir, first, count, uid, gid, bench = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
sys.path.insert(0, bench)
from gen_corpus import Corpus
corpus = Corpus(5)
for d in ("tmp", "new", "cur"):
    os.makedirs(os.path.join(maildir, d), exist_ok=True)
for i in range(first, first + count):
    data = corpus.message_bytes(i)
    t = 1700000000 + i * 60
    name = f"{t}.M{i:06d}P1Q{i}.orbel-bench"
    tmp = os.path.join(maildir, "tmp", name)
    with open(tmp, "wb") as f:
        f.write(data)
    os.chown(tmp, uid, gid)
    os.chmod(tmp, 0o600)
    os.rename(tmp, os.path.join(maildir, "new", name))
EOF
}

# timed LABEL OUTFILE COMMAND...: runs COMMAND under GNU time; sets t_wall
# (seconds), t_cpu (user + system seconds), t_rss (peak resident KB) and
# t_status.
timed() {
    local label=$1 out=$2
    shift 2
    local start end
    set +e
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$work/time.$label" "$@" >"$out" 2>"$out.err"
    t_status=$?
    end=$(date +%s%N)
    set -e
    t_wall=$(printf '%d.%03d' $(((end - start) / 1000000000)) $((((end - start) / 1000000) % 1000)))
    local user system
    read -r t_rss user system <<<"$(tail -n 1 "$work/time.$label")"
    [[ $t_rss =~ ^[0-9]+$ && $user =~ ^[0-9.]+$ && $system =~ ^[0-9.]+$ ]] ||
        die "$label: no peak memory and times (exit $t_status): $(tail -n 5 "$out.err")"
    t_cpu=$(echo "$user + $system" | bc)
}

# configure DIR: an Orbel configuration with one IMAP mailbox "bench" on INBOX.
configure() {
    mkdir -p "$1"
    "$orbel" --cfg "$1" provider add bench --imap-host "$host" --imap-port "$port" --imap-no-ssl --imap-auth \
        --imap-user "$USER" --imap-password <"$work/pw" >/dev/null || die "orbel provider add failed"
    "$orbel" --cfg "$1" mailbox add imap bench --provider bench --server-mailbox INBOX --check-mode list \
        --no-apply-filters >/dev/null || die "orbel mailbox add failed"
}

# The mbsync configuration: pull INBOX into a maildir, nothing pushed back;
# no fsync per message (Orbel does not sync each one either).
cat >"$work/mbsyncrc" <<EOF
FSync no

IMAPAccount bench
Host $host
Port $port
User $USER
PassCmd "cat $work/pw"
SSLType None
AuthMechs LOGIN

IMAPStore bench-far
Account bench

MaildirStore bench-near
Path $work/mbsync/
Inbox $work/mbsync/INBOX

Channel bench
Far :bench-far:INBOX
Near :bench-near:INBOX
Sync Pull
Create Near
SyncState *
EOF
mkdir -p "$work/mbsync"

echo "delivering $messages messages ..." >&2
deliver 1 "$messages"
du_kb=$(du -sk "$MAILDIR/new" | cut -f1)

# Dovecot indexes a new folder on its first SELECT, and the first reader of
# the headers takes them from the disk; no client pays for either.
# settle FIRST: an untimed session that does both for messages FIRST.. (so
# also for later deliveries, which Dovecot takes in on the next SELECT).
settle() {
    "$python" -c '
import imaplib, sys
i = imaplib.IMAP4(sys.argv[1], int(sys.argv[2]), timeout=600)
i.login(sys.argv[3], sys.stdin.readline().rstrip("\n"))
i.select("INBOX"); i.fetch(sys.argv[4] + ":*", "(UID RFC822.SIZE BODY.PEEK[HEADER])"); i.logout()' \
        "$host" "$port" "$USER" "$1" <"$work/pw" >/dev/null || die "warm-up failed"
}
echo "warming Dovecot up ..." >&2
settle 1

configure "$work/cfg"
configure "$work/cfglog"
cp -a "$work/cfg" "$work/cfg.fresh"
rows=()

# check PASS WANT: Orbel timed, then Orbel logged (untimed); sets o_*.
check() {
    local pass=$1 want=$2
    sync
    timed "orbel.$pass" "$work/orbel.$pass.out" "$orbel" --cfg "$work/cfg" --json check bench
    [ "$t_status" -eq 3 ] || die "orbel check $pass: exit $t_status, not 3 (new mail): $(tail -n 5 "$work/orbel.$pass.out.err")"
    o_wall=$t_wall o_rss=$t_rss o_cpu=$t_cpu
    o_new=$("$python" -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["mailboxes"][0]["new"]))' \
        "$work/orbel.$pass.out" 2>/dev/null) || o_new="?"
    [ "$o_new" = "$want" ] || echo "imap_bench.sh: orbel check $pass listed $o_new new messages, not $want" >&2
    rm -f "$work/cfglog/Orbel.log"
    local status=0
    "$orbel" --cfg "$work/cfglog" --log check bench >"$work/orbellog.$pass.out" 2>&1 || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 3 ] ||
        die "the logged orbel check $pass failed (exit $status): $(tail -n 5 "$work/orbellog.$pass.out")"
    grep -a 'IMAP: bench - \[TX\]:' "$work/cfglog/Orbel.log" >"$work/commands.$pass" ||
        die "no IMAP commands in the log of check $pass"
}

# peer LABEL PASS WANT COMMAND...: one timed comparison row.
peer() {
    local label=$1 pass=$2 want=$3
    shift 3
    timed "$label.$pass" "$work/$label.$pass.out" "$@"
    [ "$t_status" -eq 0 ] || die "$label check $pass: exit $t_status: $(tail -n 5 "$work/$label.$pass.out.err")"
    rows+=("$pass $label $want $o_new $o_wall $o_cpu $o_rss $t_wall $t_cpu $t_rss")
}

echo "first check ..." >&2
check 1 "$messages"
peer mbsync 1 "$messages" "$mbsync" -q -c "$work/mbsyncrc" bench
got=$(find "$work/mbsync/INBOX" -type f -path '*/new/*' -o -type f -path '*/cur/*' | wc -l)
[ "$got" -eq "$messages" ] || echo "imap_bench.sh: mbsync pulled $got messages, not $messages" >&2
peer imaplib-headers 1 "$messages" "$python" "$here/imap_imaplib.py" headers "$host" "$port" "$USER" INBOX <"$work/pw"
peer imaplib-replay 1 "$messages" "$python" "$here/imap_imaplib.py" replay "$host" "$port" "$USER" \
    "$work/commands.1" <"$work/pw"

echo "delivering $deliveries more, second check ..." >&2
deliver $((messages + 1)) "$deliveries"
settle $((messages + 1))
cp -a "$work/cfg" "$work/cfg.before2"
check 2 "$deliveries"
peer imaplib-replay 2 "$deliveries" "$python" "$here/imap_imaplib.py" replay "$host" "$port" "$USER" \
    "$work/commands.2" <"$work/pw"
peer mbsync 2 "$deliveries" "$mbsync" -q -c "$work/mbsyncrc" bench

echo
echo "folder: $messages messages ($du_kb KB) + $deliveries; Dovecot IMAP on $host:$port"
echo "Orbel's commands of the second check:"
sed -e 's/.*\[TX\]: /  /' "$work/commands.2"
echo
printf '%-5s %-16s %6s %6s | %9s %8s %10s | %9s %8s %10s | %s\n' \
    check peer new orbelnew "orbel s" "cpu s" "orbel KB" "peer s" "cpu s" "peer KB" "orbel/peer"
for r in "${rows[@]}"; do
    read -r pass label want onew ow ocpu orss pw pcpu prss <<<"$r"
    printf '%-5s %-16s %6s %6s | %9s %8s %10s | %9s %8s %10s | %s\n' "$pass" "$label" "$want" "$onew" "$ow" \
        "$ocpu" "$orss" "$pw" "$pcpu" "$prss" "$(echo "scale=2; $ow / ($pw + 0.0001)" | bc)"
done
echo
status=0
for r in "${rows[@]}"; do
    read -r pass label _ _ ow _ _ pw _ _ <<<"$r"
    # The targets: the first check against mbsync, the second against the replay.
    if { [ "$pass" = 1 ] && [ "$label" = mbsync ]; } || { [ "$pass" = 2 ] && [ "$label" = imaplib-replay ]; }; then
        if [ "$(echo "$ow <= $pw" | bc)" -eq 1 ]; then verdict=met; else verdict=MISSED; status=4; fi
        printf 'check %s: orbel %ss vs %s %ss: %s\n' "$pass" "$ow" "$label" "$pw" "$verdict"
    fi
done
exit "$status"
