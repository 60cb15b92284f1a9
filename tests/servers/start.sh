#!/bin/bash
# Starts the real servers of the integration tests on 127.0.0.1, each on a
# free port picked now, with a private configuration under DIR:
#   Dovecot: POP3, POP3 over TLS (certificate signed by DIR/tls/ca.crt),
#            IMAP, IMAP over TLS;
#   a second Dovecot: POP3 over TLS with a self-signed certificate that the
#            test CA did not sign, for the refusal of untrusted peers;
#   microsocks: SOCKS 5.
#
# By hand (as root; install once with tests/servers/install.sh):
#   tests/servers/start.sh /tmp/orbel-servers
#   cat /tmp/orbel-servers/servers.env      # ports, user, password, CA file
#   tests/servers/put-message.sh /tmp/orbel-servers some-message.eml
#   tests/servers/reset-mailbox.sh /tmp/orbel-servers
#   tests/servers/stop.sh /tmp/orbel-servers [--clean]
# Logs are in DIR/logs. Starting again on the same DIR stops what runs there
# first and begins afresh.
set -euo pipefail

die() {
    echo "start.sh: $*" >&2
    exit 1
}

[ $# -eq 1 ] || die "usage: start.sh DIR"
[ "$(id -u)" -eq 0 ] || die "must run as root (Dovecot switches to its own users)"
for tool in dovecot microsocks openssl; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool not found: run tests/servers/install.sh"
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
marker=.orbel-test-servers

mkdir -p -- "$1"
dir=$(cd -- "$1" && pwd -P)
[ "$dir" != / ] || die "refusing to use /"

# A DIR of ours from an earlier run is stopped and emptied; anything else that
# is not empty is left alone.
if [ -e "$dir/$marker" ]; then
    bash "$here/stop.sh" "$dir" >/dev/null || die "the servers of the earlier run in $dir did not stop"
    find "$dir" -mindepth 1 -delete
elif [ -n "$(ls -A -- "$dir")" ]; then
    die "$dir is not empty and was not made by start.sh"
fi
: >"$dir/$marker"

# Dovecot drops to its own users, which must reach the folder.
chmod 755 "$dir"
d=$dir
while [ "$d" != / ]; do
    d=$(dirname "$d")
    perm=$(stat -c %A "$d")
    [ "${perm:9:1}" = x ] || [ "${perm:9:1}" = t ] ||
        die "$d is not searchable by other users, so Dovecot cannot reach $dir (chmod o+x $d, or pick another DIR)"
done

mkdir -p "$dir/tls" "$dir/dovecot" "$dir/state" "$dir/logs" "$dir/mail"
chmod 755 "$dir/tls" "$dir/dovecot" "$dir/state" "$dir/logs" "$dir/mail"

# Unix socket paths are limited to 107 bytes; a deep DIR moves Dovecot's
# sockets to a short folder under /tmp, which stop.sh removes.
if [ $((${#dir} + 40)) -lt 100 ]; then
    run_dir=$dir/run
    mkdir -p "$run_dir"
else
    run_dir=$(mktemp -d /tmp/orbel-run.XXXXXX)
fi
chmod 755 "$run_dir"

pids_file=$dir/pids
: >"$pids_file"
started=0
on_exit() {
    if [ "$started" -ne 1 ]; then
        for log in "$dir"/logs/*.log; do
            [ -s "$log" ] || continue
            echo "----- $log" >&2
            tail -n 50 "$log" >&2
        done
        bash "$here/stop.sh" "$dir" >&2 || true
        echo "start.sh: failed; logs and configuration kept in $dir" >&2
    fi
}
trap on_exit EXIT

echo "RUN_DIR=$run_dir" >>"$pids_file"

# --- certificates -----------------------------------------------------------
tls=$dir/tls
(
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$tls/ca.key" -out "$tls/ca.crt" -days 30 \
        -subj "/CN=Orbel Test CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>>"$dir/logs/openssl.log"
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$tls/server.key" -out "$tls/server.csr" \
        -subj "/CN=localhost" 2>>"$dir/logs/openssl.log"
    printf '%s\n' \
        "subjectAltName=DNS:localhost,IP:127.0.0.1" \
        "basicConstraints=critical,CA:FALSE" \
        "keyUsage=critical,digitalSignature,keyEncipherment" \
        "extendedKeyUsage=serverAuth" >"$tls/server.ext"
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" \
        -CAcreateserial -CAserial "$tls/ca.srl" -days 30 \
        -extfile "$tls/server.ext" -out "$tls/server.crt" 2>>"$dir/logs/openssl.log"
    # Same names, but no trusted issuer: only the chain can make it fail.
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$tls/untrusted.key" -out "$tls/untrusted.crt" -days 30 \
        -subj "/CN=localhost" \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>>"$dir/logs/openssl.log"
) || die "could not make the test certificates"
chmod 644 "$tls/ca.crt" "$tls/server.crt" "$tls/untrusted.crt"
openssl verify -CAfile "$tls/ca.crt" "$tls/server.crt" >/dev/null ||
    die "the server certificate does not verify against the test CA"

# --- users and mailboxes ----------------------------------------------------
user=orbel
password=orbelpw
user2=orbel2
password2=orbel2pw
# A password that must travel quoted: spaces, quotes and a backslash.
user3=orbel3
password3='p w "q" \b'
users_file=$dir/dovecot/users
{
    echo "$user:{PLAIN}$password"
    echo "$user2:{PLAIN}$password2"
    printf '%s\n' "$user3:{PLAIN}$password3"
} >"$users_file"
chown root:dovecot "$users_file"
chmod 640 "$users_file"

for u in "$user" "$user2" "$user3"; do
    mkdir -p "$dir/mail/$u/Maildir/cur" "$dir/mail/$u/Maildir/new" "$dir/mail/$u/Maildir/tmp"
    chown -R dovecot:dovecot "$dir/mail/$u"
    chmod -R u=rwX,go= "$dir/mail/$u"
done

# --- ports ------------------------------------------------------------------
# Ports from 10000 to 31999 (below the usual ephemeral range), not bound by
# anything now.
# Two runs can still pick the same port in between; the loser fails to bind
# and picks again.
chosen=" "
# pick_port VAR: sets VAR to the port.
pick_port() {
    local used p hex laddr rest
    used=" "
    while read -r _ laddr rest; do
        hex=${laddr##*:}
        [[ $hex =~ ^[0-9A-Fa-f]{4}$ ]] && used+="$((16#$hex)) "
    done < <(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null)
    while :; do
        p=$((10000 + (RANDOM * 32768 + RANDOM) % 22000))
        case "$used$chosen" in *" $p "*) continue ;; esac
        chosen+="$p "
        printf -v "$1" '%s' "$p"
        return
    done
}

# True when PID holds the socket listening on 127.0.0.1:PORT.
owns_listener() {
    local pid=$1 port=$2 hexport inode
    hexport=$(printf '%04X' "$port")
    inode=$(awk -v p="0100007F:$hexport" '$2 == p && $4 == "0A" { print $10; exit }' /proc/net/tcp)
    [ -n "$inode" ] || return 1
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "socket:\[$inode\]"
}

alive() {
    local state
    state=$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Waits up to 20 s until PID listens on every PORT; fails early if PID ends.
wait_listening() {
    local pid=$1
    shift
    local tries=0 port all
    while [ $tries -lt 200 ]; do
        alive "$pid" || return 1
        all=1
        for port in "$@"; do
            owns_listener "$pid" "$port" || { all=0; break; }
        done
        [ $all -eq 1 ] && return 0
        sleep 0.1
        tries=$((tries + 1))
    done
    return 1
}

# Ends a server that started but failed its check, before another try.
end_process() {
    local tries=0
    kill -TERM "$1" 2>/dev/null || return 0
    while alive "$1" && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    alive "$1" && kill -KILL "$1" 2>/dev/null
    return 0
}

# --- Dovecot ----------------------------------------------------------------
dovecot_uid=$(id -u dovecot)
dovecot_gid=$(id -g dovecot)

# write_dovecot_conf NAME CERT KEY LISTENERS
write_dovecot_conf() {
    local name=$1 cert=$2 key=$3 listeners=$4
    mkdir -p "$run_dir/$name" "$dir/state/$name"
    cat >"$dir/dovecot/$name.conf" <<EOF
# Written by start.sh for the integration tests; remade on every start.
instance_name = orbel-test-$name
base_dir = $run_dir/$name
state_dir = $dir/state/$name
log_path = $dir/logs/dovecot-$name.log
auth_verbose = yes
listen = 127.0.0.1
protocols = pop3 imap

default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = $dovecot_uid
first_valid_gid = $dovecot_gid

ssl = yes
ssl_cert = <$cert
ssl_key = <$key
$( [ -r /usr/share/dovecot/dh.pem ] && echo "ssl_dh = </usr/share/dovecot/dh.pem" )

# Plain ports are for tests: passwords in the clear are expected there.
disable_plaintext_auth = no
auth_mechanisms = plain login
# Tests of wrong passwords should not wait for the anti-guessing delays.
auth_failure_delay = 0
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}

passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $users_file
}
userdb {
  driver = static
  args = uid=dovecot gid=dovecot home=$dir/mail/%u
}
mail_location = maildir:~/Maildir
mail_max_userip_connections = 100
# Only Dovecot changes cur/ (deliveries go to new/, resets remove the index
# too), so it need not rescan cur/ for every session.
maildir_very_dirty_syncs = yes

# Login processes serve many connections and one of each kind waits ready
# (Dovecot's high-performance mode): a session then starts without forking,
# and the timings of the benchmarks are the client's rather than the server's
# process start-up.
service pop3 {
  process_min_avail = 1
}
service imap {
  process_min_avail = 1
}

$listeners
EOF
}

# start_dovecot NAME -> prints the master pid
start_dovecot() {
    local name=$1 conf=$dir/dovecot/$1.conf pid
    # Dovecot binds its listeners before it detaches.
    if ! dovecot -c "$conf" </dev/null >>"$dir/logs/dovecot-$name.log" 2>&1; then
        return 1
    fi
    local tries=0
    while [ ! -s "$run_dir/$name/master.pid" ] && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    pid=$(cat "$run_dir/$name/master.pid" 2>/dev/null) || return 1
    echo "$pid"
}

start_main() {
    local attempt
    for attempt in 1 2 3 4 5; do
        pick_port pop3_port
        pick_port pop3s_port
        pick_port imap_port
        pick_port imaps_port
        write_dovecot_conf main "$tls/server.crt" "$tls/server.key" "$(cat <<EOF
service pop3-login {
  service_count = 0
  process_min_avail = 1
  inet_listener pop3 {
    port = $pop3_port
  }
  inet_listener pop3s {
    port = $pop3s_port
    ssl = yes
  }
}
service imap-login {
  service_count = 0
  process_min_avail = 1
  inet_listener imap {
    port = $imap_port
  }
  inet_listener imaps {
    port = $imaps_port
    ssl = yes
  }
}
EOF
)"
        if dovecot_pid=$(start_dovecot main); then
            echo "DOVECOT_PID=$dovecot_pid" >>"$pids_file"
            wait_listening "$dovecot_pid" "$pop3_port" "$pop3s_port" "$imap_port" "$imaps_port" && return 0
            end_process "$dovecot_pid"
        fi
        echo "start.sh: Dovecot did not start (attempt $attempt)" >&2
    done
    die "Dovecot did not start; see $dir/logs/dovecot-main.log"
}

start_untrusted() {
    local attempt
    for attempt in 1 2 3 4 5; do
        pick_port pop3s_untrusted_port
        # IMAP is in the protocols but gets no port here.
        write_dovecot_conf untrusted "$tls/untrusted.crt" "$tls/untrusted.key" "$(cat <<EOF
service pop3-login {
  service_count = 0
  process_min_avail = 1
  inet_listener pop3 {
    port = 0
  }
  inet_listener pop3s {
    port = $pop3s_untrusted_port
    ssl = yes
  }
}
service imap-login {
  service_count = 0
  process_min_avail = 1
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = 0
  }
}
EOF
)"
        if dovecot_untrusted_pid=$(start_dovecot untrusted); then
            echo "DOVECOT_UNTRUSTED_PID=$dovecot_untrusted_pid" >>"$pids_file"
            wait_listening "$dovecot_untrusted_pid" "$pop3s_untrusted_port" && return 0
            end_process "$dovecot_untrusted_pid"
        fi
        echo "start.sh: second Dovecot did not start (attempt $attempt)" >&2
    done
    die "the second Dovecot did not start; see $dir/logs/dovecot-untrusted.log"
}

# --- microsocks -------------------------------------------------------------
start_socks() {
    local attempt
    for attempt in 1 2 3 4 5; do
        pick_port socks_port
        # Own session, and no inherited pipes, so a caller (CTest) waiting on
        # our output is not held by the server.
        setsid microsocks -i 127.0.0.1 -p "$socks_port" \
            </dev/null >>"$dir/logs/microsocks.log" 2>&1 &
        socks_pid=$!
        if wait_listening "$socks_pid" "$socks_port"; then
            echo "SOCKS_PID=$socks_pid" >>"$pids_file"
            return 0
        fi
        end_process "$socks_pid"
        echo "start.sh: microsocks did not start (attempt $attempt)" >&2
    done
    die "microsocks did not start; see $dir/logs/microsocks.log"
}

start_main
start_untrusted
start_socks

# A last check from the outside: the greetings arrive.
greeting() {
    local port=$1 want=$2 line
    line=$(timeout 10 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && head -n 1 <&3' _ "$port" 2>/dev/null) || true
    [[ $line == "$want"* ]] || die "no \"$want\" greeting on port $port (got: ${line:-nothing})"
}
greeting "$pop3_port" "+OK"
greeting "$imap_port" "* OK"

env_file=$dir/servers.env
cat >"$env_file.tmp" <<EOF
HOST=localhost
POP3_PORT=$pop3_port
POP3S_PORT=$pop3s_port
POP3S_UNTRUSTED_PORT=$pop3s_untrusted_port
IMAP_PORT=$imap_port
IMAPS_PORT=$imaps_port
SOCKS_PORT=$socks_port
USER=$user
PASSWORD=$password
MAILDIR=$dir/mail/$user/Maildir
USER2=$user2
PASSWORD2=$password2
MAILDIR2=$dir/mail/$user2/Maildir
USER3=$user3
PASSWORD3=$password3
MAILDIR3=$dir/mail/$user3/Maildir
CA_FILE=$tls/ca.crt
UNTRUSTED_CERT_FILE=$tls/untrusted.crt
SERVERS_DIR=$dir
SCRIPTS_DIR=$here
DOVECOT_PID=$dovecot_pid
DOVECOT_UNTRUSTED_PID=$dovecot_untrusted_pid
SOCKS_PID=$socks_pid
EOF
mv "$env_file.tmp" "$env_file"
chmod 644 "$env_file"

started=1
echo "start.sh: servers running; settings in $env_file"
