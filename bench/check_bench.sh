#!/bin/bash
# Times `orbel check` of a large POP3 maildrop on a local Dovecot against
# Python's poplib doing the same commands (bench/check_poplib.py) with every
# advantage it can take: TOP pipelined 100 at a time (RFC 2449; Dovecot
# offers PIPELINING), no parsing of what it receives.
#   1. the first check, every message new;
#   2. a check after a few more deliveries.
# The maildrop is the realistic corpus of bench/gen_corpus.py (encoded words
# in many charsets, long folded headers, multiparts, attachments, threads).
# Starts its own servers in a temporary folder and always stops them.
#
# usage (as root, servers installed with tests/servers/install.sh):
#   bench/check_bench.sh [--tls] ORBEL_BINARY [MESSAGES [DELIVERIES [RUNS]]]
# defaults: 10000 messages, 10 deliveries, 1 run; --tls uses POP3 over TLS
# from the first byte (both clients verify the server the same way: the
# system's trust store plus the test CA, and the host name). With several runs
# each run uses a fresh Orbel configuration and a fresh poplib id file, and
# delivers its own extra messages. Dovecot takes the new maildrop in, and each
# delivery, in an untimed session first, so that neither client pays for it
# (whichever came first after a delivery would). Prints a table with the
# time per message; exit status 0 when both targets were met (each check no
# slower than poplib's), 4 when one was missed, 1 on an error.
set -euo pipefail

die() {
    echo "check_bench.sh: $*" >&2
    exit 1
}

tls=0
if [ "${1:-}" = --tls ]; then
    tls=1
    shift
fi
[ $# -ge 1 ] && [ $# -le 4 ] || die "usage: check_bench.sh [--tls] ORBEL_BINARY [MESSAGES [DELIVERIES [RUNS]]]"
orbel=$(realpath -e -- "$1" 2>/dev/null) || die "no file $1"
[ -x "$orbel" ] || die "$orbel is not executable"
messages=${2:-10000}
deliveries=${3:-10}
runs=${4:-1}
for n in "$messages" "$deliveries" "$runs"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || die "counts must be positive numbers"
done
[ "$(id -u)" -eq 0 ] || die "must run as root (Dovecot switches to its own users)"
[ -x /usr/bin/time ] || die "GNU time not found (apt-get install time, or scripts/deps.sh --tests)"
python=/usr/bin/python3
[ -x "$python" ] || die "$python not found"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
servers_scripts=$here/../tests/servers

work=$(mktemp -d /tmp/orbel-check-bench.XXXXXX)
# Dovecot's users must reach the servers folder inside.
chmod 755 "$work"
servers=$work/servers
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ -e "$servers/.orbel-test-servers" ]; then
        bash "$servers_scripts/stop.sh" "$servers" --clean >/dev/null ||
            echo "check_bench.sh: stopping the servers in $servers failed" >&2
    fi
    if [ -d "$servers" ]; then
        echo "check_bench.sh: servers folder kept: $servers" >&2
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
# shellcheck source=../tests/servers/read-env.sh
. "$servers_scripts/read-env.sh"
read_servers_env "$servers/servers.env"
if [ "$tls" -eq 1 ]; then
    host=localhost  # the name in the test certificate
    port=$POP3S_PORT
    poplib_tls=(--ssl "$CA_FILE")
    orbel_tls=(--pop3-ssl)
else
    host=127.0.0.1
    port=$POP3_PORT
    poplib_tls=()
    orbel_tls=(--pop3-no-ssl)
fi

# deliver FIRST COUNT: messages FIRST .. FIRST+COUNT-1, the same bytes on
# every machine, written in tmp/ and moved to new/ as Dovecot's own.
deliver() {
    "$python" - "$MAILDIR" "$1" "$2" "$(id -u dovecot)" "$(id -g dovecot)" "$here" <<'EOF'
import os, sys
maildir, first, count, uid, gid, bench = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
sys.path.insert(0, bench)
from gen_corpus import Corpus
corpus = Corpus(5)
for i in range(first, first + count):
    data = corpus.message_bytes(i)
    t = 1700000000 + i * 60
    # Seconds, microseconds and a counter: unique, and ordered by i.
    name = f"{t}.M{i:06d}P1Q{i}.orbel-bench"
    tmp = os.path.join(maildir, "tmp", name)
    with open(tmp, "wb") as f:
        f.write(data)
    os.chown(tmp, uid, gid)
    os.chmod(tmp, 0o600)
    os.rename(tmp, os.path.join(maildir, "new", name))
EOF
}

# timed LABEL OUTFILE COMMAND...: runs COMMAND under GNU time; sets
# t_wall (seconds), t_cpu (user + system seconds of the client, which a
# loaded machine disturbs far less than the wall clock), t_rss (peak
# resident KB) and t_status.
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
    # GNU time's own wall clock has 10 ms steps: too coarse for the second check.
    t_wall=$(printf '%d.%03d' $(((end - start) / 1000000000)) $((((end - start) / 1000000) % 1000)))
    local user system
    read -r t_rss user system <<<"$(tail -n 1 "$work/time.$label")"
    [[ $t_rss =~ ^[0-9]+$ && $user =~ ^[0-9.]+$ && $system =~ ^[0-9.]+$ ]] ||
        die "$label: no peak memory and times (exit $t_status): $(tail -n 5 "$out.err")"
    t_cpu=$(echo "$user + $system" | bc)
}

echo "delivering $messages messages ..." >&2
deliver 1 "$messages"
total=$messages
du_kb=$(du -sk "$MAILDIR/new" | cut -f1)

# Dovecot takes new mail in (indexes a new maildrop, moves deliveries into
# cur/ and numbers them) on the first login after it came; neither client
# pays it, so an untimed session does it first each time.
settle() {
    printf '%s\n' "$PASSWORD" | "$python" -c '
import poplib, sys
p = poplib.POP3("127.0.0.1", int(sys.argv[2]), timeout=60)
p.user(sys.argv[3]); p.pass_(sys.stdin.readline().rstrip("\n"))
p.stat(); p.list(); p.uidl(); p.quit()' "$host" "$POP3_PORT" "$USER" || die "warm-up failed"
}
echo "warming Dovecot up ..." >&2
warm_start=$(date +%s.%N)
settle
warm=$(echo "$(date +%s.%N) - $warm_start" | bc)

rows=()
for run in $(seq 1 "$runs"); do
    cfg=$work/cfg$run
    seen=$work/seen$run
    mkdir -p "$cfg"
    printf '%s\n' "$PASSWORD" | "$orbel" --cfg "$cfg" provider add bench \
        --pop3-host "$host" --pop3-port "$port" "${orbel_tls[@]}" --pop3-auth \
        --pop3-user "$USER" --pop3-password >/dev/null || die "orbel provider add failed"
    "$orbel" --cfg "$cfg" mailbox add pop3 bench --provider bench --check-mode list \
        --no-apply-filters >/dev/null || die "orbel mailbox add failed"
    [ "$tls" -eq 0 ] || printf '[Provider.bench]\nCaFile=%s\n' "$CA_FILE" >>"$cfg/Orbel.ini"

    for pass in 1 2; do
        if [ "$pass" -eq 1 ]; then
            want=$total
        else
            deliver $((total + 1)) "$deliveries"
            settle
            total=$((total + deliveries))
            want=$deliveries
        fi
        sync
        timed "orbel$run.$pass" "$work/orbel$run.$pass.out" "$orbel" --cfg "$cfg" --json check bench
        [ "$t_status" -eq 3 ] || die "orbel check $pass: exit $t_status, not 3 (new mail): $(tail -n 5 "$work/orbel$run.$pass.out.err")"
        o_wall=$t_wall o_rss=$t_rss o_cpu=$t_cpu
        o_new=$("$python" -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["mailboxes"][0]["new"]))' \
            "$work/orbel$run.$pass.out" 2>/dev/null) || o_new="?"
        [ "$o_new" = "$want" ] || echo "check_bench.sh: orbel check $pass listed $o_new new messages, not $want" >&2

        printf '%s\n' "$PASSWORD" >"$work/pw"
        timed "poplib$run.$pass" "$work/poplib$run.$pass.out" \
            "$python" "$here/check_poplib.py" --pipeline 100 "${poplib_tls[@]}" "$host" "$port" "$USER" "$seen" <"$work/pw"
        rm -f "$work/pw"
        [ "$t_status" -eq 3 ] || die "poplib check $pass: exit $t_status, not 3: $(tail -n 5 "$work/poplib$run.$pass.out.err")"
        read -r p_count p_new _ p_session <"$work/poplib$run.$pass.out"
        [ "$p_new" -eq "$want" ] || die "poplib check $pass found $p_new new messages, not $want"
        rows+=("$run $pass $p_count $want $o_new $o_wall $o_rss $t_wall $t_rss $p_session $o_cpu $t_cpu")
    done
done

echo
echo "maildrop: $messages messages ($du_kb KB) + $deliveries per run; Dovecot on $host:$port (tls $tls); warm-up ${warm}s"
printf '%-4s %-6s %8s %6s %8s | %10s %8s %12s | %10s %8s %12s %10s | %s\n' \
    run check msgs new orbelnew "orbel s" "cpu s" "orbel KB" "poplib s" "cpu s" "poplib KB" "session s" "orbel/poplib"
for r in "${rows[@]}"; do
    read -r run pass count want onew ow orss pw prss psession ocpu pcpu <<<"$r"
    printf '%-4s %-6s %8s %6s %8s | %10s %8s %12s | %10s %8s %12s %10s | %s\n' \
        "$run" "$pass" "$count" "$want" "$onew" "$ow" "$ocpu" "$orss" "$pw" "$pcpu" "$prss" "$psession" \
        "$(echo "scale=2; $ow / ($pw + 0.0001)" | bc)"
done
echo
# Targets: each check no slower than poplib's.
status=0
for run in $(seq 1 "$runs"); do
    for pass in 1 2; do
        read -r _ _ _ want _ ow _ pw _ _ <<<"${rows[$(((run - 1) * 2 + pass - 1))]}"
        if [ "$(echo "$ow <= $pw" | bc)" -eq 1 ]; then verdict=met; else verdict=MISSED; status=4; fi
        printf 'run %s check %s: orbel %ss (%s ms a message) vs poplib %ss (%s ms a message): %s\n' "$run" "$pass" \
            "$ow" "$(echo "scale=3; 1000 * $ow / $want" | bc)" "$pw" "$(echo "scale=3; 1000 * $pw / $want" | bc)" "$verdict"
    done
done
exit "$status"
