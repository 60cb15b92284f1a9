# read_servers_env FILE: sets a shell variable for each KEY=VALUE line of the
# file start.sh writes, taking the value as it stands. The file is never run
# as shell code: a password may hold spaces, quotes or "$(...)".
read_servers_env() {
    local key value
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in ''|'#'*) continue ;; esac
        key=${line%%=*}
        value=${line#*=}
        [[ $key =~ ^[A-Z_][A-Z0-9_]*$ ]] || continue
        printf -v "$key" '%s' "$value"
    done < "$1"
}
