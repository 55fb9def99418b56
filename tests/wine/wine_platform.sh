# The Windows side of the update cases (tests/system/update_test.sh) under
# Wine; sourced by that script when KESTREL_WINE_PLATFORM names this file.
# It replaces how the package is assembled, the server started and stopped,
# and the host run, and checks the system I/O driver's cleanup after every
# run. The harness (wine_scenarios.sh) has made the prefix and set, besides
# WINEPREFIX and KESTREL_TEST_TMPDIR (inside the prefix's drive C:):
#   KESTREL_WINE_BITS   64 or 32: which kestrel-host.exe and plug-in run
#   KESTREL_WINE_TOOLS  the harness's tools directory: kestrel-sim.exe, the
#                       64-bit infload.exe, the test drivers, kestrel-fake-device.exe
#
# The server is kestrel-sim.exe serving with --real-drivers: Wine's own
# service control manager, registry and SetupAPI are the machine's, and the
# test drivers forward the devices to the server.

platform=wine$KESTREL_WINE_BITS
wine64=/usr/lib/wine/wine64
wine_host=$wine64
[[ $KESTREL_WINE_BITS == 64 ]] || wine_host=/usr/lib/wine/wine
tools=$KESTREL_WINE_TOOLS
drive_c=$WINEPREFIX/drive_c

# The management processor's PCI device of the servers the profiles describe.
management_processor='PCI\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02\4&2B8E0F2&0&00E0'
management_processor_id='PCI\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B'

# winpath PATH: a path below the prefix's drive C: in its Windows form.
winpath() {
    local rest=${1#"$drive_c"/}
    [[ $rest != "$1" ]] || fail "$1 is not on the Wine prefix's drive C:"
    rest=${rest//\//\\}
    printf 'C:\\%s' "$rest"
}

# The package of one family, as the Windows build makes it, with the test
# drivers in place of the stand-ins: the system I/O driver (for the 32-bit
# plug-in a 32-bit one, because Wine starts a service that a 32-bit process
# created in a 32-bit device host) and the channel driver beside its INF. On
# 64-bit Windows both plug-ins start the 64-bit infload.exe from amd64. The
# test server has no product name that Wine would report, so firmware.ini
# lists it by its ROM family.
assemble() {
    "$source_dir/scripts/make-package" --family "$1" "$pkg" "$build_dir" >/dev/null ||
        fail "make-package --family $1 failed"
    if [[ $KESTREL_WINE_BITS == 64 ]]; then
        cp "$tools/mrxsysio64.sys" "$pkg/mrxsysio64.sys"
    else
        cp "$tools/mrxsysio32.sys" "$pkg/mrxsysio64.sys"
        cp "$tools/mrxsysio32.sys" "$pkg/mrxsysio.sys"
    fi
    cp "$tools/infload.exe" "$pkg/amd64/infload.exe"
    sed -i 's/^TX360 Gen9\r\{0,1\}$/SYSROM:P70/; s/^\[TX360 Gen9\]/[SYSROM:P70]/' "$pkg/firmware.ini"
}

# start_sim [--profile]: as on Linux. A server started on a fresh state
# directory also gets its machine as the profile (or the built-in default)
# describes it: the management processor's device made present, the
# package's channel driver of the profile's generation (MrxCiDrv.sys, the
# overlapped one, or MrxCiShm.sys, the shared-memory one, under the INF's
# file name) and, when the profile says the channel driver is installed,
# that driver installed by infload. A restarted server keeps the machine.
start_sim() {
    stop_sim
    local profile_file=/dev/null fresh=
    [[ -d $state ]] || fresh=1
    local args=(--real-drivers)
    if [[ ${1:-} == --profile ]]; then
        args+=(--profile "$work/profile.json")
        profile_file=$work/profile.json
    fi
    serve_sim "$state" "$work/server.log" "${args[@]}" </dev/null
    "$wine64" sc start MrxHlth >/dev/null 2>&1 || true
    [[ $(service_state MrxHlth) == 4 ]] || fail "the health driver does not run"
    [[ -n $fresh ]] || return 0
    local driver=MrxCiDrv.sys
    [[ $(jq -s '.[0].channelDriver.generation // 2' "$profile_file") != 1 ]] || driver=MrxCiShm.sys
    cp "$tools/$driver" "$pkg/amd64/MrxCiDrv.sys"
    "$wine64" "$tools/kestrel-fake-device.exe" add "$management_processor" >>"$work/server.log" 2>&1 ||
        fail "the management processor's device could not be made present"
    if [[ $(jq -s '.[0].channelDriver.installed // false' "$profile_file") == true ]]; then
        local status=0
        (cd "$pkg/amd64" && "$wine64" infload.exe MrxCiDrv.inf "$management_processor_id") || status=$?
        [[ $status == 0 ]] || fail "infload could not install the channel driver (exit $status)"
    fi
}

# The server listens once it says so. A status asked before then would find
# no server and open the state directory itself, beside the server that is
# writing it: the server could fail to save and end, and the case would go
# on against a saved state that nobody serves. kestrel-sim.exe takes longer
# to start under Wine.
sim_listening() {
    tail -c +$(($3 + 1)) "$2" 2>/dev/null | grep -q '^kestrel-sim: serving '
}
serve_sim_seconds=30

stop_sim() {
    if [[ -n ${server_pid:-} ]]; then
        "$wine64" "$tools/kestrel-sim.exe" stop --state "$(winpath "$state")" >/dev/null 2>&1 ||
            kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}

# Files of the system I/O driver's name in both drivers directories that
# another program put there. The package lies on drive C:, so the plug-in
# runs its driver from the package and copies nothing: its cleanup leaves
# both files as they were.
drivers64=$drive_c/windows/system32/drivers
drivers32=$drive_c/windows/syswow64/drivers
mkdir -p "$drivers64" "$drivers32"
planted_files=("$drivers64/mrxsysio64.sys" "$drivers32/mrxsysio64.sys")

run_host() {
    (cd "$pkg" && ZVFLASHLOG=$(winpath "$work/flash.debug.log") ZVFLASHSETTINGS=$(winpath "$work/flash.pmc.settings") \
        "$wine_host" ./kestrel-host.exe "$@")
}

before_host() {
    local file
    for file in "${planted_files[@]}"; do echo planted >"$file"; done
}

after_host() {
    expect_sysio_gone
    local file
    for file in "${planted_files[@]}"; do
        [[ $(cat "$file" 2>/dev/null) == planted ]] || fail "the cleanup changed ${file#"$drive_c"/}"
        rm -f "$file"
    done
}

# service_state NAME: the service's state number, or "none".
service_state() {
    local text
    text=$("$wine64" sc query "$1" 2>/dev/null | tr -d '\r') || true
    text=$(sed -nE 's/^ *STATE *: *([0-9]+).*/\1/p' <<<"$text")
    echo "${text:-none}"
}

# Every call of the plug-in ends with the system I/O driver's service
# stopped and deleted again.
expect_sysio_gone() {
    local state_now
    state_now=$(service_state mrxsysio)
    [[ $state_now == none ]] || fail "the service mrxsysio is left behind (state $state_now)"
}

# infload installed the channel driver for the run (its service runs) and
# the plug-in ran infload /U at its cleanup. Wine's
# SetupDiSetClassInstallParamsW is a stub that fails without an error code:
# the removal must say that it failed, and the device and its driver stay.
expect_channel_driver_removed() {
    [[ $(service_state MrxCiDrv) == 4 ]] || fail "the channel driver's service does not run"
    local status=0
    (cd "$pkg/amd64" && "$wine64" infload.exe /U "$management_processor_id") || status=$?
    [[ $status == 31 ]] || fail "infload /U under Wine exited with $status, expected 31 (the removal failed)"
    "$wine64" "$tools/kestrel-fake-device.exe" present "$management_processor" ||
        fail "the device went although its removal failed"
}
