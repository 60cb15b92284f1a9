#!/bin/bash
# The windows' benchmarks (bench/gui_bench.cpp) on a local Dovecot holding a
# POP3 maildrop of the realistic corpus (bench/gen_corpus.py):
#   startup  start-up to an exposed main window with 50 mailboxes configured
#            (5 tabs of 10; no automatic checks, so no network);
#   open     opening a mailbox whose index holds MESSAGES entries (made by a
#            real `orbel check` of the maildrop): time until the list shows
#            every row, peak memory;
#   stall    the longest gap of a 5 ms timer on the GUI thread while the
#            engine checks the MESSAGES-message maildrop in list mode, every
#            message new: once with no tab open, once with the mailbox open
#            in a tab (its list then takes the 10,000 rows at the end).
# Each is run RUNS times; prints every run's line and the medians.
# Starts its own servers in a temporary folder and always stops them.
#
# usage (as root, servers installed with tests/servers/install.sh, on a
# display; under Xvfb: xvfb-run -a bench/gui_bench.sh ...):
#   bench/gui_bench.sh ORBEL_BINARY GUI_BENCH_BINARY [MESSAGES [RUNS [PHASES]]]
# defaults: 10000 messages, 5 runs, PHASES "startup open stall".
set -euo pipefail

die() {
    echo "gui_bench.sh: $*" >&2
    exit 1
}

[ $# -ge 2 ] && [ $# -le 5 ] || die "usage: gui_bench.sh ORBEL_BINARY GUI_BENCH_BINARY [MESSAGES [RUNS [PHASES]]]"
orbel=$(realpath -e -- "$1" 2>/dev/null) || die "no file $1"
bench=$(realpath -e -- "$2" 2>/dev/null) || die "no file $2"
messages=${3:-10000}
runs=${4:-5}
phases=${5:-startup open stall}
for n in "$messages" "$runs"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || die "counts must be positive numbers"
done
[ "$(id -u)" -eq 0 ] || die "must run as root (Dovecot switches to its own users)"
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || die "no display: run it under xvfb-run -a"
python=/usr/bin/python3

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
servers_scripts=$here/../tests/servers
work=$(mktemp -d /tmp/orbel-gui-bench.XXXXXX)
chmod 755 "$work"
servers=$work/servers
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ -e "$servers/.orbel-test-servers" ]; then
        bash "$servers_scripts/stop.sh" "$servers" --clean >/dev/null ||
            echo "gui_bench.sh: stopping the servers in $servers failed" >&2
    fi
    if [ -d "$servers" ]; then
        echo "gui_bench.sh: servers folder kept: $servers" >&2
    else
        rm -rf -- "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# median of the numbers on stdin
median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "?" } else if (NR % 2) { print v[(NR + 1) / 2] } else { printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 } }'
}
# field KEY LINE: the value of KEY=... in a result line
field() {
    sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"
}

echo "starting the servers in $servers ..." >&2
bash "$servers_scripts/start.sh" "$servers" >"$work/start.log" 2>&1 ||
    { cat "$work/start.log" >&2; die "the servers did not start"; }
# shellcheck source=../tests/servers/read-env.sh
. "$servers_scripts/read-env.sh"
read_servers_env "$servers/servers.env"

echo "delivering $messages messages ..." >&2
"$python" - "$MAILDIR" 1 "$messages" "$(id -u dovecot)" "$(id -g dovecot)" "$here" <<'EOF'
import os, sys
maildir, first, count, uid, gid, bench = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
sys.path.insert(0, bench)
from gen_corpus import Corpus
corpus = Corpus(5)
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
echo "warming Dovecot up ..." >&2
printf '%s\n' "$PASSWORD" | "$python" -c '
import poplib, sys
p = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=120)
p.user(sys.argv[2]); p.pass_(sys.stdin.readline().rstrip("\n"))
p.stat(); p.list(); p.uidl(); p.quit()' "$POP3_PORT" "$USER" || die "warm-up failed"

# configure DIR: a provider on the Dovecot and the mailbox "bench" in list mode.
configure() {
    mkdir -p "$1"
    printf '%s\n' "$PASSWORD" | "$orbel" --cfg "$1" provider add dovecot \
        --pop3-host 127.0.0.1 --pop3-port "$POP3_PORT" --pop3-no-ssl --pop3-auth \
        --pop3-user "$USER" --pop3-password >/dev/null || die "orbel provider add failed"
    "$orbel" --cfg "$1" mailbox add pop3 bench --provider dovecot --check-mode list \
        --no-apply-filters --interval 0 >/dev/null || die "orbel mailbox add failed"
}

# run LABEL ARGS...: one gui bench run; its result line in $line
run() {
    local label=$1
    shift
    line=$("$bench" "$@" 2>"$work/$label.err") || die "$label failed: $line $(tail -n 5 "$work/$label.err")"
    echo "  $line"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

for phase in $phases; do
    case $phase in
    startup)
        cfg=$work/cfg-startup
        configure "$cfg"
        for i in $(seq 1 49); do
            "$orbel" --cfg "$cfg" mailbox add pop3 "casella$i" --provider dovecot --check-mode list \
                --interval 0 --tab "Gruppo $((i / 10 + 1))" >/dev/null || die "orbel mailbox add failed"
        done
        echo "startup, 50 mailboxes (load $(load)):"
        main=() launch=()
        for r in $(seq 1 "$runs"); do
            run "startup$r" startup --cfg "$cfg" --t0 "$(date +%s%N)"
            main+=("$(field from_main_ms "$line")") launch+=("$(field from_launch_ms "$line")")
        done
        echo "startup median: from main $(printf '%s\n' "${main[@]}" | median) ms, from launch $(printf '%s\n' "${launch[@]}" | median) ms"
        ;;
    open)
        cfg=$work/cfg-open
        configure "$cfg"
        echo "indexing $messages messages with orbel check ..." >&2
        set +e
        "$orbel" --cfg "$cfg" check bench >"$work/check.out" 2>&1
        st=$?
        set -e
        [ "$st" -eq 3 ] || die "orbel check: exit $st: $(tail -n 5 "$work/check.out")"
        echo "open, $messages-message index (load $(load)):"
        shown=() hwm=() gap=()
        for r in $(seq 1 "$runs"); do
            run "open$r" open --cfg "$cfg" --mailbox bench --rows "$messages"
            shown+=("$(field shown_ms "$line")") hwm+=("$(field vmhwm_kb "$line")") gap+=("$(field max_gap_ms "$line")")
        done
        echo "open median: shown $(printf '%s\n' "${shown[@]}" | median) ms, VmHWM $(printf '%s\n' "${hwm[@]}" | median) KB, longest gap $(printf '%s\n' "${gap[@]}" | median) ms"
        ;;
    stall)
        for tab in 0 1; do
            echo "stall, check of $messages messages, tab open $tab (load $(load)):"
            gap=() took=()
            for r in $(seq 1 "$runs"); do
                cfg=$work/cfg-stall$tab.$r
                configure "$cfg"
                if [ "$tab" -eq 1 ]; then
                    run "stall$tab.$r" stall --cfg "$cfg" --mailbox bench --open-tab --rows "$messages"
                else
                    run "stall$tab.$r" stall --cfg "$cfg" --mailbox bench
                fi
                gap+=("$(field max_gap_ms "$line")") took+=("$(field check_ms "$line")")
                rm -rf -- "$cfg"
            done
            echo "stall median (tab $tab): longest gap $(printf '%s\n' "${gap[@]}" | median) ms, check $(printf '%s\n' "${took[@]}" | median) ms"
        done
        ;;
    *) die "unknown phase $phase" ;;
    esac
done
