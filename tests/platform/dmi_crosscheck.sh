#!/usr/bin/env bash
# The product name and the ROM family's SMBIOS fallback (the BIOS version)
# as the platform services read them from the simulated server, against what
# dmidecode reads from the same server's SMBIOS dump. The probe runs beside
# a stand-in of the system I/O driver's file.
#
# dmi_crosscheck.sh KESTREL_SIM PROBE DMIDECODE
set -euo pipefail

kestrel_sim=$1
probe=$2
dmidecode=$3

work=$(cd "$(mktemp -d "${TMPDIR:-/tmp}/kestrel-dmi.XXXXXX")" && pwd -P)
server_pid=
stop_sim() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}
trap 'status=$?; stop_sim; if [[ $status == 0 ]]; then rm -rf "$work"; else echo "kept $work" >&2; fi' EXIT

fail() {
    echo "FAIL [$what]: $*" >&2
    for name in out server.log; do
        [[ -f $work/$name ]] && { echo "--- $name" >&2; cat "$work/$name" >&2; }
    done
    exit 1
}

# what | the profile's "system" object; every one without a ROM flash header
while IFS='|' read -r what system; do
    state=$work/state-${#what}-$RANDOM
    echo "{\"system\": $system}" >"$work/profile.json"
    "$kestrel_sim" serve --state "$state" --profile "$work/profile.json" >"$work/server.log" 2>&1 &
    server_pid=$!
    tries=0
    until [[ -S $state/kestrel-sim.sock ]]; do
        kill -0 "$server_pid" 2>/dev/null || fail "kestrel-sim serve ended at start"
        ((++tries < 500)) || fail "kestrel-sim serve did not start listening"
        sleep 0.01
    done

    "$kestrel_sim" dmi-dump --state "$state" "$work/dmi.bin" >/dev/null || fail "kestrel-sim dmi-dump failed"
    want_product=$("$dmidecode" --from-dump "$work/dmi.bin" -s system-product-name)
    want_version=$("$dmidecode" --from-dump "$work/dmi.bin" -s bios-version)
    [[ -n $want_product && -n $want_version ]] || fail "dmidecode found no product name or BIOS version"

    KESTREL_SIM=$state ZVFLASHLOG=/dev/null "$probe" >"$work/out" || fail "the probe failed"
    got_product=$(sed -n 's/^product //p' "$work/out")
    got_family=$(sed -n 's/^family //p' "$work/out")
    [[ $got_product == "$want_product" ]] || fail "product name '$got_product', dmidecode says '$want_product'"
    [[ $got_family == "$want_version" ]] || fail "ROM family '$got_family', dmidecode's BIOS version is '$want_version'"
    stop_sim
    echo "PASS [$what]: '$got_product', '$got_family'"
done <<'TABLE'
firmware table|{"romFamily": null, "productName": "TX360 Gen9 Plus", "biosVersion": "P70 v2.10 (03/14/2014)"}
BIOS area only|{"romFamily": null, "firmwareTable": "absent", "productName": "DL380p Gen8", "biosVersion": "P70"}
no firmware structures|{"romFamily": null, "firmwareTable": "empty", "productName": "ML350e", "biosVersion": "J01", "entryPointOffset": 65505}
TABLE
