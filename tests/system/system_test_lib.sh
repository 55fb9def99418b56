# What the system test scripts share; sourced, never run. The script sets
# case_name (for the failure lines), and kestrel_sim and state where it
# serves a simulated server; begin_system_test makes the work directory.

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
