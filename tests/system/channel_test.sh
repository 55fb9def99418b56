#!/usr/bin/env bash
# System tests of the management processor's channel: the channel probe (the
# plug-in's channel object), infload and kestrel-sim serve as separate
# processes. The probe runs in a directory whose "amd64" subdirectory holds
# infload.exe and the channel driver's INF, as in a package.
#
# channel_test.sh CASE SOURCE_DIR KESTREL_SIM INFLOAD PROBE
set -euo pipefail

case_name=$1
source_dir=$2
kestrel_sim=$3
infload=$4
probe=$5

# shellcheck source=tests/system/system_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/system_test_lib.sh"
begin_system_test channel
state=$work/state

# serve PROFILE_JSON: starts the server on a fresh state directory.
serve() {
    echo "$1" >"$work/profile.json"
    serve_sim "$state" "$work/server.log" --profile "$work/profile.json"
}

# probe: runs the channel object in $work/run with the package's amd64 directory.
probe_rc=0
probe() {
    mkdir -p "$work/run/amd64"
    cp "$infload" "$work/run/amd64/infload.exe"
    cp "$source_dir/examples/package/amd64/MrxCiDrv.inf" "$work/run/amd64/"
    probe_rc=0
    (cd "$work/run" && KESTREL_SIM=$state ZVFLASHLOG=$work/log "$probe" >"$work/out" 2>&1) || probe_rc=$?
}

expect_out() { grep -qxF -- "$1" "$work/out" || fail "output lacks '$1'"; }
expect_log() { grep -qF -- "$1" "$work/log" || fail "debug log lacks '$1'"; }
refuse_log() { ! grep -qF -- "$1" "$work/log" || fail "debug log has '$1'"; }

case $case_name in
install-and-remove)
    serve '{}'
    sim_status
    expect_status '.channelDriver.installed' false
    probe
    [[ $probe_rc == 0 ]] || fail "probe exit code $probe_rc"
    expect_out "status 4"
    expect_out "device PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B"
    expect_out "firmware 2.10 (12/31/2013)"
    expect_log "CChannelInterface::FindDevice: Found PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02\\4&2B8E0F2&0&00E0"
    expect_log "CChannelInterface::InitChannelDriver: Installing driver"
    expect_log "CChannelInterface::CheckDriver: Orla is alive"
    expect_log "CChannelInterface::TerminateChannelDriver: Removing driver"
    sim_status
    expect_status '.channelDriver.installed' false
    expect_status '[.services[] | select(.name == "MrxCiDrv")] | length' 0
    expect_status '.devices[] | select(.managementProcessor) | .present' true
    expect_status '.devices[] | select(.managementProcessor) | .service' ''
    [[ -z $(ls "$state/windows/inf" 2>/dev/null) ]] || fail "the INF stayed in the Windows directory"
    [[ ! -e $state/windows/system32/drivers/MrxCiDrv.sys ]] || fail "the driver file stayed"
    ;;
generation-1)
    serve '{"channelDriver": {"generation": 1}}'
    probe
    [[ $probe_rc == 0 ]] || fail "probe exit code $probe_rc"
    expect_out "status 4"
    expect_log "CChannelInterface::CheckDriver: Orla is alive"
    ;;
driver-present)
    serve '{"channelDriver": {"installed": true}}'
    probe
    [[ $probe_rc == 0 ]] || fail "probe exit code $probe_rc"
    expect_out "status 4"
    refuse_log "Installing driver"
    refuse_log "Removing driver"
    sim_status
    expect_status '.channelDriver.installed' true
    ;;
no-device)
    serve '{"devices": [{"instanceId": "PCI\\VEN_8086&DEV_1234&SUBSYS_00000000&REV_01\\3&11583659&0&10"}]}'
    probe
    [[ $probe_rc == 1 ]] || fail "probe exit code $probe_rc"
    expect_out "status 1"
    expect_log "CChannelInterface::FindDevice: Pollux not found"
    refuse_log "Installing driver"
    ;;
installer-fails)
    serve '{"faults": {"updateDriverError": 5}}'
    probe
    [[ $probe_rc == 1 ]] || fail "probe exit code $probe_rc"
    expect_out "status 2"
    expect_log "CChannelInterface::InitChannelDriver: Installing driver"
    refuse_log "Removing driver"
    ;;
firmware-silent)
    serve '{"channelDriver": {"installed": true}, "faults": {"silent": true}}'
    probe
    expect_out "status 3"
    expect_log "CChannelInterface::CheckDriver: Orla is dead"
    refuse_log "Installing driver"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS [$case_name]"
