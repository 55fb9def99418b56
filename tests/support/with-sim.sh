#!/usr/bin/env bash
# Runs a command with a simulated server of its own: a fresh state directory,
# `kestrel-sim serve` on it for as long as the command runs, KESTREL_SIM set.
# The command's exit code is the result.
#
# with-sim.sh KESTREL_SIM_PROGRAM COMMAND [ARGS...]
set -uo pipefail

sim=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-with-sim.XXXXXX") || exit 125
state=$work/state
"$sim" serve --state "$state" >"$work/server.log" 2>&1 &
server=$!
cleanup() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

tries=0
until [[ -S $state/kestrel-sim.sock ]]; do
    if ! kill -0 "$server" 2>/dev/null || ((++tries > 500)); then
        echo "with-sim: kestrel-sim serve did not start:" >&2
        cat "$work/server.log" >&2
        exit 125
    fi
    sleep 0.01
done

KESTREL_SIM=$state "$@"
