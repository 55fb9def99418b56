#!/usr/bin/env bash
# System tests of a whole firmware update: kestrel-host, the plug-in, infload
# and kestrel-sim serve as separate processes, on the virtual clock when the
# environment asks for it (KESTREL_SIM_CLOCK=virtual; CMakeLists.txt says
# which cases keep real time) and in real time otherwise. Each case
# assembles a package of one controller family in a fresh temporary
# directory and serves one server profile of examples/profiles on a state
# directory of its own, so cases can run side by side.
#
# kestrel-host runs with the package directory as its current directory: the
# plug-in starts amd64/infload.exe relative to it.
#
# The same cases run the Windows deliverables under Wine: then
# KESTREL_WINE_PLATFORM names a script (tests/wine/wine_platform.sh) that
# replaces how the package is assembled, the server started and the host run,
# BUILD_DIR is a Windows build and KESTREL_SIM runs kestrel-sim.exe under Wine.
#
# update_test.sh CASE SOURCE_DIR BUILD_DIR KESTREL_SIM SREC_CAT
set -euo pipefail

case_name=$1
source_dir=$2
build_dir=$3
kestrel_sim=$4
srec_cat=$5

# shellcheck source=tests/system/system_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/system_test_lib.sh"
# shellcheck source=tests/cases/case_table.sh
source "$(dirname "${BASH_SOURCE[0]}")/../cases/case_table.sh"
begin_system_test update
state=$work/state
pkg=$work/pkg
profiles=$source_dir/examples/profiles
rc=0

# assemble FAMILY: the package with that family's image and subtype.
assemble() {
    "$source_dir/scripts/make-package" --family "$1" "$pkg" "$build_dir" >/dev/null ||
        fail "make-package --family $1 failed"
}

# profile NAME [FAULTS_JSON]: writes examples/profiles/NAME.json to
# $work/profile.json, with the faults merged into its own.
profile() {
    local faults=${2:-'{}'}
    jq --argjson faults "$faults" '.faults = ((.faults // {}) + $faults)' "$profiles/$1.json" \
        >"$work/profile.json" || fail "cannot write the profile from $1.json"
}

# start_sim [--profile]: (re)starts the server on the state directory, with
# $work/profile.json when asked; without it a fresh state directory takes
# the built-in default and an existing one keeps what it holds.
start_sim() {
    stop_sim
    local args=()
    [[ ${1:-} != --profile ]] || args=(--profile "$work/profile.json")
    serve_sim "$state" "$work/server.log" "${args[@]}"
}

# host ARGS...: runs kestrel-host in the package directory against the
# server; stdout and stderr land in out and err (carriage returns removed),
# the exit code in rc and this run's debug log in log.
host() {
    rm -f "$work/flash.debug.log" "$work/log"
    before_host
    set +e
    run_host "$@" >"$work/out.raw" 2>"$work/err.raw"
    rc=$?
    set -e
    tr -d '\r' <"$work/out.raw" >"$work/out"
    tr -d '\r' <"$work/err.raw" >"$work/err"
    [[ ! -f $work/flash.debug.log ]] || tr -d '\r' <"$work/flash.debug.log" >"$work/log"
    after_host
}
run_host() {
    (cd "$pkg" && KESTREL_SIM=$state ZVFLASHLOG=$work/flash.debug.log ZVFLASHSETTINGS=$work/flash.pmc.settings \
        ./kestrel-host "$@")
}
# What a platform checks around every run of the host.
before_host() { :; }
after_host() { :; }

# What the channel driver case finds after the run: infload installed the
# driver for it and removed it at the plug-in's cleanup, so the server is as
# it was.
expect_channel_driver_removed() {
    sim_status
    expect_status .channelDriver.installed false
    expect_status '[.services[] | select(.name == "MrxCiDrv")] | length' 0
    expect_status '.devices[] | select(.managementProcessor) | .service' ''
}

# Under Wine, a script of the Windows side replaces the functions above.
platform=linux
if [[ -n ${KESTREL_WINE_PLATFORM:-} ]]; then
    # shellcheck source=tests/wine/wine_platform.sh
    source "$KESTREL_WINE_PLATFORM"
fi

controller='.i2c[] | select(.model == "powerController") | .state'
processor='.managementProcessor'
health='.platform.healthDriver.records'

expect_rc() { [[ $rc == "$1" ]] || fail "exit code $rc, expected $1"; }
has_line() { grep -qxF -- "$2" "$work/$1" || fail "$1 lacks the line: $2"; }
has_text() { grep -qF -- "$2" "$work/$1" || fail "$1 lacks: $2"; }
lacks_text() { if grep -qF -- "$2" "$work/$1"; then fail "$1 holds: $2"; fi; }
expect_log() { has_line log "$1"; }
# expect_info FILTER JSON: a member of `kestrel-host info --json`'s answer.
expect_info() {
    local got
    got=$(jq -c "$1" "$work/out") || fail "the info answer is not JSON"
    [[ $got == "$2" ]] || fail "info $1 is $got, expected $2"
}

# The DoFlash lines of the log, without their prefix, must be these.
expect_flash_lines() {
    local want got
    want=$(printf '%s\n' "$@")
    [[ -f $work/log ]] || fail "the run left no debug log"
    got=$(sed -n 's/^CKestrelFlash::DoFlash\(: \)\{0,1\}//p' "$work/log")
    [[ $got == "$want" ]] || fail "the DoFlash lines are
$got
expected
$want"
}
steps_running=("()" "Halting Orla access to the PIC" "Saving state" "Unlocking PIC" "Flashing PIC"
    "Resetting PIC" "Restoring state" "Resuming Orla access to the PIC" "All done (Result = TRUE)")
steps_boot_loader=("()" "Halting Orla access to the PIC" "Unlocking PIC" "Flashing PIC"
    "Resetting PIC" "Resuming Orla access to the PIC" "All done (Result = TRUE)")

# The image's records that the plug-in uploads: all but the end-of-file one.
image_records() {
    grep -c '^:......0[0-5]' "$1" | awk '{ print $1 - 1 }'
}

# The digest the controller's 64 KiB flash must have after an update with
# IMAGE: the image's bytes on an erased (0xFF) flash.
image_digest() {
    [[ -x $srec_cat ]] || fail "srec_cat not found (scripts/bootstrap installs srecord)"
    "$srec_cat" "$1" -intel -fill 0xFF 0 0x10000 -o - -binary | sha256sum | cut -d' ' -f1
}

# The live progress lines of an install that is not on a terminal: the
# update's steps in order (lines of other steps, such as waiting for the
# management processor, may come between), and the upload counted up to the
# last record.
expect_progress() {
    local records=$1
    shift
    local want got
    want=$(printf '%s\n' "$@")
    got=$(grep -E '^  [a-z]' "$work/out" | sed -E 's/ \([0-9]+:[0-9]{2}\)$//; s/^  //; s/ record [0-9]+ of [0-9]+$//' |
        grep -xF -f <(printf '%s\n' "${progress_running[@]}" failed) | uniq || true)
    [[ $got == "$want" ]] || fail "the progress steps are
$got
expected
$want"
    local last
    last=$(grep -E '^  flashing record ' "$work/out" | tail -n 1 | sed -E 's/ \([0-9]+:[0-9]{2}\)$//' || true)
    [[ $last == "  flashing record $records of $records" ]] || fail "the last record line is '$last'"
}
progress_running=(halting "saving settings" unlocking flashing resetting "restoring settings" resuming finished)

# expect_waited SECONDS: the install took at least the waits the plug-in
# must make, as the progress line's elapsed time shows: real or virtual
# time, whichever clock the host and the plug-in share: waiting twice 4 s for the management processor, 5 s for its halt
# to settle, 2 s and one 500 ms poll each for the unlock (not needed in the
# boot loader) and the reset, and a 100 ms poll after each record.
expect_waited() {
    local elapsed
    elapsed=$(sed -nE 's/^  finished \(([0-9]+):([0-9]{2})\)$/\1 \2/p' "$work/out")
    [[ -n $elapsed ]] || fail "no finished line"
    read -r minutes seconds <<<"$elapsed"
    ((minutes * 60 + 10#$seconds >= $1)) || fail "the install finished after $minutes:$seconds, before the $1 s it must wait"
}
progress_boot_loader=(halting unlocking flashing resetting resuming finished)

name="Power Management Controller Firmware"
updated="Updated Power Management Controller firmware to version 3.4"

# One case per cause of an install state, a row of
# tests/cases/install_states.tsv each (the columns are described there). The
# state's own SetInstallState line is checked for every row.
state_names=("" MRXSTATE_INSTALLEDSAME MRXSTATE_INSTALLEDOLDER MRXSTATE_INSTALLEDNEWER MRXSTATE_INSTALLEDNOTNEEDED
    MRXSTATE_NOTINSTALLEDNEEDED MRXSTATE_NOTINSTALLEDNOTNEEDED MRXSTATE_INSTALLNOTALLOWED MRXSTATE_UNKNOWN)

# change_package FAMILY CHANGE: makes the install-state table's change to
# the assembled package; version=TEXT sets new to the version offered.
change_package() {
    case $2 in
    -) ;;
    no-description) rm "$pkg/vq012345.xml" ;;
    no-image) rm "$pkg/$1.hex" ;;
    damaged-image) sed -i '3s/^:10/:11/' "$pkg/$1.hex" ;;
    version=*)
        new=${2#version=}
        sed -i "s/<version value=\"3.4\"\/>/<version value=\"$new\"\/>/" "$pkg/vq012345.xml"
        ;;
    *) fail "unknown package change $2" ;;
    esac
}

run_state_case() {
    local row
    row=$(case_row install_states.tsv "$case_name") || fail "unknown case"
    local _case _runners profile_name family change install_state current message lines
    IFS=$'\t' read -r _case _runners profile_name family change install_state current message lines <<<"$row"
    message=$(case_field "$message")
    lines=$(case_field "$lines")
    assemble "$family"
    local new=3.4
    change_package "$family" "$change"
    profile "$profile_name"
    start_sim --profile

    sim_status
    local start
    start=$(jq "$controller | .transactions" "$work/status.json")
    host info --json
    expect_rc 0
    expect_info .ready true
    expect_info .installState "$install_state"
    expect_info .installStateName "\"${state_names[$install_state]}\""
    expect_info .installMessage "$(jq -cn --arg text "$message" '$text')"
    expect_info .versionCurrent "\"$current\""
    if [[ $change != no-description ]]; then
        expect_info .versionNew "\"$new\""
    fi
    expect_log "CKestrelComponent::SetInstallState: ${state_names[$install_state]}"
    local line
    IFS='^' read -r -a lines <<<"$lines"
    for line in "${lines[@]}"; do expect_log "$line"; done

    case $case_name in
    state-channel-driver-installed)
        expect_channel_driver_removed
        ;;
    state-not-listed)
        # Not listed: the plug-in does not even look for the controller.
        sim_status
        expect_status "$controller | .transactions" 0
        ;;
    esac

    # In the states that allow no installation, install asks no more of the
    # controller than initialising did, and the host says why.
    if ((install_state >= 4)); then
        sim_status
        local before
        before=$(jq "$controller | .transactions" "$work/status.json")
        host install
        expect_rc 1
        has_text err "installation not possible in install state $install_state ${state_names[$install_state]}"
        lacks_text log "CKestrelComponent::InstallWorker"
        lacks_text log "CKestrelFlash::DoFlash"
        sim_status
        expect_status "$processor | .haltCount" 0
        expect_status "$health | length" 0
        local after
        after=$(jq "$controller | .transactions" "$work/status.json")
        ((after - before == before - start)) ||
            fail "install took $((after - before)) controller transactions, initialising $((before - start))"
    fi
}

# A successful update, one per family and from the boot loader:
# case|profile|family|installed version before
install_rows() {
    cat <<'TABLE'
install-alder|alder|alder|1.6
install-beryl|beryl|beryl|1.6
install-beryl-shared-memory|beryl-shared-memory|beryl|1.6
install-cinder|cinder|cinder|1.6
install-dunlin|dunlin|dunlin|1.6
install-beryl-boot-loader|beryl-boot-loader|beryl|Unknown
install-cinder-boot-loader|cinder-boot-loader|cinder|Unknown
install-dunlin-boot-loader|dunlin-boot-loader|dunlin|Unknown
TABLE
}

# expect_updated FAMILY: the controller runs the family's image, version
# 3.4, and the health log holds the one record of the update.
expect_updated() {
    local image=$pkg/$1.hex
    sim_status
    expect_status "$controller | .version" 3.4
    expect_status "$controller | .mode" "running firmware"
    expect_status "$controller | .powered" true
    expect_status "$controller | .flashSha256" "$(image_digest "$image")"
    expect_status "$processor | .halted" false
    expect_status "$processor | .haltCount" 1
    expect_status "$processor | .resumeCount" 1
    expect_status "$processor | .lastHaltParameter" 300
    expect_status "$health | length" 1
    expect_status "$health | .[0].text" "$updated"
}

# The controller's configuration registers in the last status.
settings() {
    jq -c "$controller | .configuration" "$work/status.json" || fail "no configuration registers in the status"
}

# expect_same_after: a later run of the plug-in sees the new firmware.
expect_same_after() {
    host info --json
    expect_rc 0
    expect_info .installState 1
    expect_info .versionCurrent '"3.4"'
    expect_info .installMessage '""'
}

run_install_case() {
    local row
    row=$(install_rows | awk -F'|' -v name="$case_name" '$1 == name')
    [[ -n $row ]] || fail "unknown case"
    local _case profile_name family before
    IFS='|' read -r _case profile_name family before <<<"$row"
    assemble "$family"
    profile "$profile_name"
    start_sim --profile
    sim_status
    local registers
    registers=$(settings)

    host info --json
    expect_rc 0
    expect_info .installState 2
    expect_info .versionCurrent "\"$before\""

    host install
    expect_rc 0
    has_line out "Installing $name version 3.4 (installed: $before)"
    has_line out "Firmware updated."
    [[ ! -s $work/err ]] || fail "install wrote to stderr"
    local records
    records=$(image_records "$pkg/$family.hex")
    if [[ $before == Unknown ]]; then
        expect_flash_lines "${steps_boot_loader[@]}"
        expect_progress "$records" "${progress_boot_loader[@]}"
        expect_waited $((8 + 5 + records / 10 + 2))
    else
        expect_flash_lines "${steps_running[@]}"
        expect_progress "$records" "${progress_running[@]}"
        expect_waited $((8 + 5 + 2 + records / 10 + 2))
    fi
    expect_log "CKestrelComponent::InstallWorker: Exit (Result = 2)"
    expect_updated "$family"
    expect_status "$controller | .recordsProgrammed" "$records"
    if [[ $before != Unknown ]]; then
        # The running firmware's settings survive the update.
        [[ $(settings) == "$registers" ]] || fail "the settings were $registers before the update"
    fi
    expect_same_after
}

# A failure at each step of the update, a row of
# tests/cases/step_failures.tsv each (the columns, and why the faults are
# what they are, are described there).
#
# The steps of an update from running firmware as `kestrel-host steps` names
# them, and the DoFlash lines each logs as it begins and when it fails.
failure_step_names=(halting "saving settings" unlocking flashing resetting "restoring settings" resuming)
failure_step_lines=("${steps_running[@]:1:7}")
failure_step_failures=("Halt failed" "SaveState failed" "Unlock failed" "Flash failed" "Reset failed"
    "RestoreState failed" "Resume failed")

run_failure_case() {
    local row
    row=$(case_row step_failures.tsv "$case_name") || fail "unknown case"
    local _case _runners step faults message own halts resumes halted
    IFS=$'\t' read -r _case _runners step faults message own halts resumes halted <<<"$row"
    assemble beryl
    profile beryl "$faults"
    start_sim --profile

    host install
    expect_rc 1
    has_line out "Installing $name version 3.4 (installed: 1.6)"
    has_line out "$message"
    lacks_text out "Firmware updated."
    has_text err "installation failed (result 0)"
    # Each step's line up to the failing one, its failure, then the resume
    # unless that was what failed.
    local steps=("()") i last=$((${#failure_step_names[@]} - 1))
    for ((i = 0; i <= last; i++)); do
        steps+=("${failure_step_lines[i]}")
        [[ ${failure_step_names[i]} != "$step" ]] || break
    done
    ((i <= last)) || fail "unknown step $step"
    steps+=("${failure_step_failures[i]}")
    ((i == last)) || steps+=("${failure_step_lines[last]}")
    steps+=("All done (Result = FALSE)")
    expect_flash_lines "${steps[@]}"
    expect_log "$own"
    expect_log "CFwFlash Error: $message"
    expect_log "CKestrelComponent::InstallWorker: DoFlash failed"
    expect_log "CKestrelComponent::InstallWorker: Exit (Result = 0)"
    # The message reaches the host once.
    [[ $(grep -cxF -- "$message" "$work/out") == 1 ]] || fail "the message was not shown exactly once"

    sim_status
    expect_status "$processor | .haltCount" "$halts"
    expect_status "$processor | .resumeCount" "$resumes"
    expect_status "$processor | .halted" "$halted"
    expect_status "$health | length" 0
    case $case_name in
    fail-halt | fail-save | fail-unlock)
        # Nothing was written: the old firmware still runs.
        expect_status "$controller | .version" 1.6
        expect_status "$controller | .mode" "running firmware"
        ;;
    fail-flash | fail-reset)
        # The controller was left in its boot loader.
        expect_status "$controller | .mode" "boot loader"
        ;;
    esac
}

case $case_name in
state-*)
    run_state_case
    ;;

install-json | install-json-failure)
    # install --json: stdout holds one JSON object, with the state before,
    # Install's answer, the last step the debug log told and the state a
    # fresh load of the plug-in reads afterwards; the host's own lines, the
    # progress and the plug-in's messages go to stderr.
    assemble beryl
    if [[ $case_name == install-json ]]; then
        profile beryl
    else
        profile beryl '{"programmingError": 3}'
    fi
    start_sim --profile
    host install --json
    [[ $(wc -l <"$work/out") == 1 ]] || fail "--json printed more than one line"
    jq -e 'type == "object"' "$work/out" >/dev/null || fail "not one JSON object"
    records=$(image_records "$pkg/beryl.hex")
    has_line err "Installing $name version 3.4 (installed: 1.6)"
    if [[ $case_name == install-json ]]; then
        expect_rc 0
        rows="[.result, .updated, .message, .lastStep, .recordsSent, .error]|[2,true,\"\",\"finished\",$records,null]
[.after.versionCurrent, .after.installState, .after.installMessage]|[\"3.4\",1,\"\"]
.elapsedMs >= $(((8 + 5 + 2 + records / 10 + 2) * 1000))|true"
        has_line err "Firmware updated."
        grep -qE '^  finished \([0-9]+:[0-9]{2}\)$' "$work/err" || fail "no progress on stderr"
        expect_updated beryl
    else
        expect_rc 1
        # The first record fails: the controller is left in its boot loader,
        # which the state after shows.
        message="Unable to flash the Power Management Controller!"
        rows="[.result, .updated, .message, .lastStep, .error]|[0,false,\"$message\",\"flashing\",\"installation failed (result 0)\"]
[.after.versionCurrent, .after.installState]|[\"Unknown\",2]"
        has_line err "$message"
        has_line err "kestrel-host: installation failed (result 0)"
    fi
    rows+="
[.before.versionCurrent, .before.versionNew, .before.installState]|[\"1.6\",\"3.4\",2]"
    while IFS='|' read -r filter want; do
        got=$(jq -c "$filter" "$work/out") || fail "cannot read $filter"
        [[ $got == "$want" ]] || fail "$filter is $got, expected $want"
    done <<<"$rows"
    ;;

install-*)
    run_install_case
    ;;

fail-*)
    run_failure_case
    ;;

power-cut)
    # The power goes after a record; the controller comes back in its boot
    # loader with its settings at their defaults, which survives a restart of
    # the server, and a second install completes from there and puts back
    # the settings that the first one kept in its file.
    assemble beryl
    profile beryl '{"powerCutAfterRecord": 20}'
    start_sim --profile
    sim_status
    registers=$(settings)
    host install
    expect_rc 1
    has_line out "Unable to flash the Power Management Controller!"
    expect_flash_lines "()" "Halting Orla access to the PIC" "Saving state" "Unlocking PIC" "Flashing PIC" \
        "Flash failed" "Resuming Orla access to the PIC" "All done (Result = FALSE)"
    sim_status
    expect_status "$processor | .haltCount" 1
    expect_status "$processor | .resumeCount" 1
    expect_status "$health | length" 0
    expect_status "$controller | .mode" "boot loader"
    expect_status "$controller | .powered" true
    [[ $(settings) != "$registers" ]] || fail "the settings survived the programming session"
    [[ -f $work/flash.pmc.settings ]] || fail "the settings were not kept in their file"

    start_sim
    sim_status
    expect_status "$controller | .mode" "boot loader"
    expect_status '.faults | length' 0
    host info --json
    expect_rc 0
    expect_info .installState 2
    expect_info .versionCurrent '"Unknown"'
    expect_log "CKestrelFlash::GetCurrentFirmwareVersion: In boot loader mode"

    host install
    expect_rc 0
    has_line out "Installing $name version 3.4 (installed: Unknown)"
    has_line out "Firmware updated."
    expect_flash_lines "()" "Halting Orla access to the PIC" "Unlocking PIC" "Flashing PIC" "Resetting PIC" \
        "Restoring state" "Resuming Orla access to the PIC" "All done (Result = TRUE)"
    sim_status
    [[ $(settings) == "$registers" ]] || fail "the settings were $registers before the update"
    [[ ! -e $work/flash.pmc.settings ]] || fail "the file of kept settings is still there"
    expect_status "$controller | .version" 3.4
    expect_status "$controller | .mode" "running firmware"
    expect_status "$controller | .flashSha256" "$(image_digest "$pkg/beryl.hex")"
    expect_status "$processor | .haltCount" 2
    expect_status "$processor | .resumeCount" 2
    expect_status "$health | length" 1
    expect_status "$health | .[0].text" "$updated"
    expect_same_after
    ;;

discovery-report)
    # The report of the real component against the default server, byte for
    # byte: 27 lines, each ending in CR LF.
    assemble beryl
    start_sim
    host discover report.xml
    expect_rc 0
    [[ -f $pkg/report.xml ]] || fail "no report was written"
    printf '%s\r\n' \
        '<?xml version="1.0" encoding="UTF-8" standalone="no" ?>' \
        '<zv_rom_discovery version="2.0.1.0">' \
        '  <type value="QLOGIC"/>' \
        '  <alt_name value="Power Management Controller Firmware"/>' \
        '  <version value="3.4"/>' \
        '  <takes_effect value="deferred"/>' \
        '  <devices>' \
        '    <device>' \
        '      <device_id value="PowerMgmtController"/>' \
        '      <product_id value="Power Management Controller"/>' \
        '      <busnumber value=""/>' \
        '      <devicenumber value=""/>' \
        '      <funcnumber value=""/>' \
        '      <fw_item>' \
        '        <!-- InstallState = 2 -->' \
        '        <type value="PowerMgmtController"/>' \
        '        <firmware_id value=""/>' \
        '        <version value="3.4"/>' \
        '        <active_version value="1.0"/>' \
        '        <action value="upgrade"/>' \
        '        <duration value="240"/>' \
        '        <message value=""/>' \
        '        <shared value="no"/>' \
        '      </fw_item>' \
        '    </device>' \
        '  </devices>' \
        '</zv_rom_discovery>' >"$work/expected.xml"
    cmp "$work/expected.xml" "$pkg/report.xml" >&2 || {
        cp "$pkg/report.xml" "$work/out"
        fail "the report differs from the expected one"
    }
    expect_log "CComponent::WriteDiscoveryXml(\"report.xml\")"
    # Discovery changes nothing on the server.
    sim_status
    expect_status "$processor | .haltCount" 0
    expect_status "$controller | .version" 1.0
    ;;

*)
    fail "unknown case"
    ;;
esac
echo "PASS [$case_name]"
