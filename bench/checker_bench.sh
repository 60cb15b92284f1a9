#!/bin/bash
# The running checker against one-shot checks and against poplib, on one
# local Dovecot with many POP3 maildrops of the realistic corpus
# (bench/gen_corpus.py):
#   1. the running checker (`orbel --no-window`) checks every mailbox at once
#      (a handed-over `orbel check`), all messages new;
#   2. one `orbel check MAILBOX` per mailbox, one after another;
#   3. one poplib script per mailbox (bench/check_poplib.py, TOP pipelined
#      100 at a time), all started at once;
#   4. the running checker's CPU use over IDLE seconds with every mailbox
#      configured and nothing due (after the first tick's checks).
# Wall time and peak memory of each; the checker's memory is its own peak
# (VmHWM) after the check. Starts its own servers in a temporary folder and
# always stops them.
#
# usage (as root, servers installed with tests/servers/install.sh):
#   bench/checker_bench.sh ORBEL_BINARY [MAILBOXES [MESSAGES [IDLE]]]
# defaults: 50 mailboxes of 200 messages, 60 idle seconds.
set -euo pipefail

die() {
    echo "checker_bench.sh: $*" >&2
    exit 1
}

[ $# -ge 1 ] && [ $# -le 4 ] || die "usage: checker_bench.sh ORBEL_BINARY [MAILBOXES [MESSAGES [IDLE]]]"
orbel=$(realpath -e -- "$1" 2>/dev/null) || die "no file $1"
[ -x "$orbel" ] || die "$orbel is not executable"
boxes=${2:-50}
messages=${3:-200}
idle=${4:-60}
for n in "$boxes" "$messages" "$idle"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || die "counts must be positive numbers"
done
[ "$(id -u)" -eq 0 ] || die "must run as root (Dovecot switches to its own users)"
[ -x /usr/bin/time ] || die "GNU time not found (apt-get install time, or scripts/deps.sh --tests)"
python=/usr/bin/python3

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
servers_scripts=$here/../tests/servers
work=$(mktemp -d /tmp/orbel-checker-bench.XXXXXX)
chmod 755 "$work"
servers=$work/servers
checker_pid=
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    [ -n "$checker_pid" ] && kill "$checker_pid" 2>/dev/null && wait "$checker_pid" 2>/dev/null
    if [ -e "$servers/.orbel-test-servers" ]; then
        bash "$servers_scripts/stop.sh" "$servers" --clean >/dev/null ||
            echo "checker_bench.sh: stopping the servers in $servers failed" >&2
    fi
    rm -rf -- "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "starting the servers in $servers ..." >&2
bash "$servers_scripts/start.sh" "$servers" >"$work/start.log" 2>&1 ||
    { cat "$work/start.log" >&2; die "the servers did not start"; }
# shellcheck source=../tests/servers/read-env.sh
. "$servers_scripts/read-env.sh"
read_servers_env "$servers/servers.env"
mail_root=$(dirname "$(dirname "$MAILDIR")")

# One Dovecot user per mailbox, b1 .. bN, each with MESSAGES messages of
# its own slice of the corpus.
echo "delivering $boxes x $messages messages ..." >&2
"$python" - "$servers/dovecot/users" "$mail_root" "$boxes" "$messages" "$(id -u dovecot)" "$(id -g dovecot)" "$here" <<'EOF'
import os, sys
users, root, boxes, count, uid, gid, bench = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), sys.argv[7]
sys.path.insert(0, bench)
from gen_corpus import Corpus
corpus = Corpus(5)
with open(users, "a") as f:
    for b in range(1, boxes + 1):
        f.write(f"b{b}:{{PLAIN}}benchpw\n")
for b in range(1, boxes + 1):
    maildir = os.path.join(root, f"b{b}", "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    for i in range(count):
        n = (b - 1) * count + i + 1
        name = f"{1700000000 + n * 60}.M{n:06d}P1Q{n}.orbel-bench"
        tmp = os.path.join(maildir, "tmp", name)
        with open(tmp, "wb") as out:
            out.write(corpus.message_bytes(n))
        os.rename(tmp, os.path.join(maildir, "new", name))
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, f"b{b}")):
        for name in dirnames + filenames:
            os.chown(os.path.join(dirpath, name), uid, gid)
            os.chmod(os.path.join(dirpath, name), 0o700 if name in dirnames else 0o600)
    os.chown(os.path.join(root, f"b{b}"), uid, gid)
    os.chmod(os.path.join(root, f"b{b}"), 0o700)
EOF

# Dovecot indexes each maildrop on its first login; no client pays it.
"$python" - "$POP3_PORT" "$boxes" <<'EOF' || die "warm-up failed"
import poplib, sys
for b in range(1, int(sys.argv[2]) + 1):
    p = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=60)
    p.user(f"b{b}"); p.pass_("benchpw"); p.stat(); p.uidl(); p.quit()
EOF

# configure DIR INTERVAL_MINUTES: one provider and one POP3 mailbox per user.
configure() {
    local cfg=$1 interval=$2 b  # interval in minutes
    mkdir -p "$cfg"
    for b in $(seq 1 "$boxes"); do
        printf 'benchpw\n' | "$orbel" --cfg "$cfg" provider add "p$b" --pop3-host 127.0.0.1 \
            --pop3-port "$POP3_PORT" --pop3-no-ssl --pop3-auth --pop3-user "b$b" --pop3-password >/dev/null ||
            die "orbel provider add failed"
        "$orbel" --cfg "$cfg" mailbox add pop3 "m$b" --provider "p$b" --check-mode list \
            --no-apply-filters --interval "$interval" >/dev/null || die "orbel mailbox add failed"
    done
}

now_ns() { date +%s%N; }
ms_since() { echo $((($(now_ns) - $1) / 1000000)); }
hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# start_checker DIR: runs the checker in the background and waits (bounded)
# for its socket to answer.
start_checker() {
    "$orbel" --cfg "$1" --no-window >"$work/checker.out" 2>&1 &
    checker_pid=$!
    local tries=0
    until [ -S "$1/Orbel.socket" ]; do
        tries=$((tries + 1))
        [ $tries -lt 200 ] || die "the checker did not start: $(tail -n 5 "$work/checker.out")"
        kill -0 "$checker_pid" 2>/dev/null || die "the checker ended: $(tail -n 5 "$work/checker.out")"
        sleep 0.05
    done
}
stop_checker() {
    kill -TERM "$checker_pid"
    wait "$checker_pid" || die "the checker ended with status $?"
    checker_pid=
}

# 1. The running checker, every mailbox at once.
configure "$work/cfg1" 60
start_checker "$work/cfg1"
start=$(now_ns)
set +e
"$orbel" --cfg "$work/cfg1" check >"$work/check1.out" 2>"$work/check1.err"
status=$?
set -e
t1=$(ms_since "$start")
[ "$status" -eq 3 ] || die "the handed-over check ended with $status, not 3: $(tail -n 5 "$work/check1.err")"
m1=$(hwm_kb "$checker_pid")
stop_checker

# 2. One-shot checks one after another.
configure "$work/cfg2" 0
start=$(now_ns)
m2=0
for b in $(seq 1 "$boxes"); do
    set +e
    /usr/bin/time -f "%M" -o "$work/time2" "$orbel" --cfg "$work/cfg2" check "m$b" >/dev/null 2>"$work/check2.err"
    status=$?
    set -e
    [ "$status" -eq 3 ] || die "orbel check m$b ended with $status: $(tail -n 5 "$work/check2.err")"
    m=$(tail -n 1 "$work/time2")
    [ "$m" -gt "$m2" ] && m2=$m
done
t2=$(ms_since "$start")

# 3. poplib, one script per mailbox, all at once.
start=$(now_ns)
pids=()
for b in $(seq 1 "$boxes"); do
    printf 'benchpw\n' | /usr/bin/time -f "%M" -o "$work/time3.$b" \
        "$python" "$here/check_poplib.py" --pipeline 100 127.0.0.1 "$POP3_PORT" "b$b" "$work/seen$b" \
        >"$work/poplib$b.out" 2>&1 &
    pids+=($!)
done
for p in "${pids[@]}"; do
    set +e
    wait "$p"
    status=$?
    set -e
    [ "$status" -eq 3 ] || die "a poplib check ended with $status"
done
t3=$(ms_since "$start")
m3=0
for b in $(seq 1 "$boxes"); do m3=$((m3 + $(tail -n 1 "$work/time3.$b"))); done

# 4. Idle CPU of the checker with every mailbox configured, nothing due. The
# first tick (a minute after the start) checks every mailbox once; the idle
# time is measured after it.
start_checker "$work/cfg1"
sleep 75
ticks_per_s=$(getconf CLK_TCK)
c0=$(cpu_ticks "$checker_pid")
sleep "$idle"
c1=$(cpu_ticks "$checker_pid")
stop_checker
idle_pct=$(echo "scale=4; 100 * ($c1 - $c0) / $ticks_per_s / $idle" | bc)

echo
echo "$boxes POP3 mailboxes x $messages messages on one Dovecot (127.0.0.1:$POP3_PORT), every message new"
printf '%-44s %10s %14s\n' "run" "wall ms" "memory KB"
printf '%-44s %10s %14s\n' "running checker, all mailboxes at once" "$t1" "$m1 (peak)"
printf '%-44s %10s %14s\n' "$boxes x orbel check, one after another" "$t2" "$m2 (largest)"
printf '%-44s %10s %14s\n' "$boxes x poplib pipelined, all at once" "$t3" "$m3 (sum)"
echo "running checker idle for ${idle}s: ${idle_pct}% of one core (target < 0.1%)"
