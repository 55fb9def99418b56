# What the system test scripts share; sourced, never run. The script sets
# case_name (for the failure lines), and kestrel_sim and state where it
# serves a simulated server; begin_system_test makes the work directory.
#
# Time: with KESTREL_SIM_CLOCK=virtual in the environment (CMakeLists.txt
# sets it for each case that runs so), the programs of the POSIX build run on
# a virtual clock of their own: their sleeps pass at once, and the host's
# elapsed times and the debug log's timestamps show virtual time. Waits
# between processes (a process's end, a reply on the server's socket) stay
# real, and kestrel-sim counts polls, not time, so it needs no clock.

# begin_system_test NAME: a fresh work directory ($work) below
# KESTREL_TEST_TMPDIR (or TMPDIR), removed again when the test passes and
# kept for a look when it fails; a server the test started is stopped either
# way. (Wine keeps its server's socket below TMPDIR, so the Wine harness
# moves the work directories with KESTREL_TEST_TMPDIR instead.)
begin_system_test() {
    work=$(cd "$(mktemp -d "${KESTREL_TEST_TMPDIR:-${TMPDIR:-/tmp}}/kestrel-$1.XXXXXX")" && pwd -P)
    server_pid=
    trap 'status=$?; stop_sim; if [[ $status == 0 ]]; then rm -rf "$work"; else echo "kept $work" >&2; fi' EXIT
}

# serve_sim STATE LOG [ARGS...]: starts `kestrel-sim serve` on the state
# directory STATE with ARGS (a profile, say) in the background, its output
# appended to LOG, and returns once sim_listening says it listens; a server
# that ends first or does not listen within serve_sim_seconds fails the
# test. server_pid is the server's (stop_sim stops it); timeout makes sure a
# server left behind by a killed test does not live on.
serve_sim_seconds=5
serve_sim() {
    local state_dir=$1 log=$2
    shift 2
    local from=0
    [[ ! -f $log ]] || from=$(stat -c %s "$log")
    timeout 900 "$kestrel_sim" serve --state "$state_dir" "$@" >>"$log" 2>&1 &
    server_pid=$!
    local tries=0
    until sim_listening "$state_dir" "$log" "$from"; do
        kill -0 "$server_pid" 2>/dev/null || fail "kestrel-sim serve ended at start: $(tail -c +$((from + 1)) "$log")"
        ((++tries < serve_sim_seconds * 100)) || fail "kestrel-sim serve did not start listening"
        sleep 0.01
    done
}

# sim_listening STATE LOG FROM: whether the server started on STATE, whose
# output LOG has from byte FROM on, listens: here, whether it answers a
# status. A platform where asking too early does harm replaces it.
sim_listening() {
    [[ -S $1/kestrel-sim.sock ]] && "$kestrel_sim" status --state "$1" >/dev/null 2>&1
}

stop_sim() {
    if [[ -n ${server_pid:-} ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}

# fail TEXT: says what failed, shows what the programs wrote, and ends the test.
fail() {
    echo "FAIL [$case_name]: $*" >&2
    local name
    for name in out err log server.log status.json; do
        if [[ -f $work/$name ]]; then
            echo "--- $name" >&2
            cat "$work/$name" >&2
        fi
    done
    exit 1
}

# The server's state as JSON in $work/status.json.
sim_status() {
    "$kestrel_sim" status --state "$state" --json >"$work/status.json" || fail "kestrel-sim status failed"
}

# expect_status FILTER VALUE: jq FILTER on the last status gives VALUE.
expect_status() {
    local value
    value=$(jq -r "$1" "$work/status.json") || fail "status query '$1' failed"
    [[ $value == "$2" ]] || fail "status '$1' is '$value', expected '$2'"
}
