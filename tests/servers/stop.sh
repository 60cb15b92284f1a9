#!/bin/bash
# Stops the servers that start.sh started in DIR, by their own pids: SIGTERM,
# a bounded wait, then SIGKILL. Logs, mail and configuration stay in DIR for
# inspection; --clean removes DIR as well.
set -euo pipefail

die() {
    echo "stop.sh: $*" >&2
    exit 1
}

clean=0
dir_arg=
for a in "$@"; do
    case "$a" in
        --clean) clean=1 ;;
        -*) die "unknown option $a" ;;
        *) [ -z "$dir_arg" ] || die "usage: stop.sh DIR [--clean]"; dir_arg=$a ;;
    esac
done
[ -n "$dir_arg" ] || die "usage: stop.sh DIR [--clean]"
if [ ! -d "$dir_arg" ]; then
    echo "stop.sh: $dir_arg does not exist; nothing to stop"
    exit 0
fi
dir=$(cd -- "$dir_arg" && pwd -P)
[ -e "$dir/.orbel-test-servers" ] || die "$dir was not made by start.sh"

# A stopped process can stay a zombie when nobody reaps it, so "kill -0"
# proves nothing: only the state in /proc tells.
alive() {
    local state
    state=$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Start time in clock ticks: tells a process from a later one with its pid.
start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    # After the command name: state is field 3, start time field 22.
    awk '{ print $20 }' <<<"$stat"
}

cmdline() {
    { tr '\0' ' ' <"/proc/$1/cmdline"; } 2>/dev/null
}

# Processes to stop, as "pid:starttime".
targets=()
add_target() {
    local pid=$1 st
    st=$(start_time "$pid") || return 0
    case " ${targets[*]-} " in *" $pid:$st "*) return 0 ;; esac
    targets+=("$pid:$st")
}

# Adds the process and every descendant (Dovecot's children).
add_tree() {
    local pid=$1 child
    add_target "$pid"
    for child in $(awk -v p="$pid" '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); if (f[2] == p) print FILENAME }' /proc/[0-9]*/stat 2>/dev/null | cut -d/ -f3); do
        add_tree "$child"
    done
}

run_dir=
if [ -r "$dir/pids" ]; then
    while IFS='=' read -r key value; do
        case "$key" in
            RUN_DIR) run_dir=$value ;;
            DOVECOT_PID | DOVECOT_UNTRUSTED_PID)
                [[ $value =~ ^[0-9]+$ ]] || continue
                alive "$value" || continue
                # Only a Dovecot master that runs one of DIR's configurations.
                case "$(cmdline "$value")" in
                    *dovecot*" -c $dir/dovecot/"*) add_tree "$value" ;;
                esac
                ;;
            SOCKS_PID)
                [[ $value =~ ^[0-9]+$ ]] || continue
                alive "$value" || continue
                [ "$(cat "/proc/$value/comm" 2>/dev/null)" = microsocks ] && add_target "$value"
                ;;
        esac
    done <"$dir/pids"
fi

# A start that died before it wrote a pid still left a master that names its
# configuration on its command line.
for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    case "$(cmdline "$pid")" in
        *dovecot*" -c $dir/dovecot/main.conf"* | *dovecot*" -c $dir/dovecot/untrusted.conf"*)
            alive "$pid" && add_tree "$pid"
            ;;
    esac
done

# signal SIG: sends SIG to every target that still is the same process.
signal() {
    local t pid st
    for t in "${targets[@]}"; do
        pid=${t%%:*}
        st=${t#*:}
        alive "$pid" || continue
        [ "$(start_time "$pid")" = "$st" ] || continue
        kill "-$1" "$pid" 2>/dev/null || true
    done
}

remaining() {
    local t pid st n=0
    for t in "${targets[@]}"; do
        pid=${t%%:*}
        st=${t#*:}
        alive "$pid" && [ "$(start_time "$pid")" = "$st" ] && n=$((n + 1))
    done
    echo "$n"
}

# wait_gone TENTHS: true when every target ended within the time.
wait_gone() {
    local i=0
    while [ "$i" -lt "$1" ]; do
        [ "$(remaining)" -eq 0 ] && return 0
        sleep 0.1
        i=$((i + 1))
    done
    [ "$(remaining)" -eq 0 ]
}

status=0
if [ "${#targets[@]}" -gt 0 ]; then
    signal TERM
    if ! wait_gone 100; then
        echo "stop.sh: $(remaining) process(es) ignored SIGTERM; sending SIGKILL" >&2
        signal KILL
        if ! wait_gone 50; then
            echo "stop.sh: $(remaining) process(es) still running" >&2
            status=1
        fi
    fi
fi

if [ "$status" -eq 0 ]; then
    # The pids are spent: a later stop must not act on them.
    : >"$dir/pids"
    # A socket folder outside DIR holds nothing worth keeping.
    case "$run_dir" in
        /tmp/orbel-run.*) rm -rf -- "$run_dir" ;;
    esac
fi

if [ "$clean" -eq 1 ] && [ "$status" -eq 0 ]; then
    rm -rf -- "$dir"
fi

echo "stop.sh: stopped ${#targets[@]} process(es) in $dir"
exit "$status"
