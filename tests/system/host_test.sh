#!/usr/bin/env bash
# System tests of kestrel-host and the plug-in as real processes, in a
# package directory assembled by scripts/make-package in a fresh temporary
# directory per test. Windows builds run through the emulator command.
#
# The plug-in installs the system I/O driver at its first call. Natively,
# KESTREL_SIM_PROGRAM names kestrel-sim: each test then runs against a
# simulated server of its own (KESTREL_SIM). Under Wine the driver's service
# is the prefix's own.
#
# host_test.sh CASE SOURCE_DIR BUILD_DIR PARTIAL_PLUGIN LOAD_UNLOAD [EMULATOR...]
set -euo pipefail

case_name=$1
source_dir=$2
build_dir=$3
partial_plugin=$4
load_unload=$5
shift 5
emulator=("$@")

# shellcheck source=tests/system/system_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/system_test_lib.sh"
begin_system_test system
kestrel_sim=${KESTREL_SIM_PROGRAM:-}
state=$work/state
pkg=$work/pkg
rc=0

# The path as the programs under test write it: Windows form under the
# emulator (Wine maps / to drive Z:), unchanged natively.
native_path() {
    if [[ ${#emulator[@]} -gt 0 ]]; then
        local path=${1//\//\\}
        echo "Z:$path"
    else
        echo "$1"
    fi
}

# These cases are about the host, not the update: the package lists no
# server, so the component answers "not installed, not needed" on every
# platform, whatever machine the tests run on (the update itself is
# update_test.sh's).
assemble() {
    pkg=${1:-$work/pkg}
    "$source_dir/scripts/make-package" "$pkg" "$build_dir" >/dev/null
    printf '[firmware]\r\ntype=Kestrel\r\nsubtype=Beryl\r\n[systems]\r\nKestrel Host Test Server\r\n' >"$pkg/firmware.ini"
    if [[ -e $pkg/kestrel-host.exe ]]; then
        host=$pkg/kestrel-host.exe
        plugin=$(find "$pkg" -maxdepth 1 -name 'KestrelInstaller*.dll' -print -quit)
    else
        host=$pkg/kestrel-host
        plugin=$pkg/KestrelInstaller64.so
    fi
}

# run PROGRAM ARGS...: runs in $work; stdout and stderr land in out and err
# with carriage returns removed, the exit code in rc, the debug log in log.
run() {
    local program=$1
    shift
    set +e
    (cd "$work" && "${emulator[@]}" "$program" "$@") >"$work/out.raw" 2>"$work/err.raw"
    rc=$?
    set -e
    tr -d '\r' <"$work/out.raw" >"$work/out"
    tr -d '\r' <"$work/err.raw" >"$work/err"
    rm -f "$work/log"
    if [[ -f $work/flash.debug.log ]]; then
        tr -d '\r' <"$work/flash.debug.log" >"$work/log"
    fi
}

# start_sim [PROFILE_JSON]: (re)starts the simulated server on the state
# directory; a profile replaces the one before, and with it the fault plan,
# while the state (services, files) stays.
start_sim() {
    [[ -n $kestrel_sim ]] || return 0
    stop_sim
    local profile=()
    if [[ $# -gt 0 ]]; then
        echo "$1" >"$work/profile.json"
        profile=(--profile "$work/profile.json")
    fi
    serve_sim "$state" "$work/server.log" "${profile[@]}"
    export KESTREL_SIM=$state
}

# The Windows form in which the plug-in names a native path of this machine.
windows_path() {
    echo "C:${1//\//\\}"
}
sysio_service='.services[] | select(.name == "mrxsysio")'

expect_rc() { [[ $rc == "$1" ]] || fail "exit code $rc, expected $1"; }
has_line() { grep -qxF -- "$2" "$work/$1" || fail "$1 lacks the line: $2"; }
has_text() { grep -qF -- "$2" "$work/$1" || fail "$1 lacks: $2"; }
lacks_text() { if grep -qF -- "$2" "$work/$1"; then fail "$1 holds: $2"; fi; }
count_lines() { grep -cxF -- "$2" "$work/$1" || true; }
# Line number of the first line equal to the text; fails when there is none.
line_of() {
    local number
    number=$(grep -nxF -- "$2" "$work/$1" | head -n 1 | cut -d: -f1)
    [[ -n $number ]] || fail "$1 lacks the line: $2"
    echo "$number"
}
row() { printf '%-20s%s' "$1" "$2"; }
fresh_log() { rm -f "$work/flash.debug.log" "$work/log"; }

export ZVFLASHLOG
ZVFLASHLOG=$(native_path "$work/flash.debug.log")
start_sim
name="Power Management Controller Firmware"
hyphens=$(printf '%079d' 0 | tr 0 -)

case $case_name in
info)
    assemble
    run "$host" info
    expect_rc 0
    has_line out "$(row "Interface version" 100)"
    has_line out "$(row Name "$name")"
    has_line out "$(row Description "$name")"
    has_line out "$(row "Current version" Unknown)"
    has_line out "$(row "New version" 3.4)"
    has_line out "$(row "Install state" "6 MRXSTATE_NOTINSTALLEDNOTNEEDED")"
    has_line out "$(row Message "")"
    has_line out "$(row "Silent install" yes)"
    has_line out "$(row "Silent update" yes)"
    has_line out "$(row Downgrade yes)"
    [[ ! -s $work/err ]] || fail "info wrote to stderr"
    ;;

info-json)
    assemble
    run "$host" info --json
    expect_rc 0
    [[ $(wc -l <"$work/out") == 1 ]] || fail "--json printed more than one line"
    jq -e 'type == "object"' "$work/out" >/dev/null || fail "not one JSON object"
    while IFS='|' read -r filter want; do
        got=$(jq -c "$filter" "$work/out")
        [[ $got == "$want" ]] || fail "$filter is $got, expected $want"
    done <<TABLE
.interfaceVersion|100
.ready|true
.name|"$name"
.description|"$name"
.versionCurrent|"Unknown"
.versionNew|"3.4"
.installState|6
.installStateName|"MRXSTATE_NOTINSTALLEDNOTNEEDED"
.installMessage|""
.supportSilentInstall|true
.supportSilentUpdate|true
.supportDowngrade|true
TABLE
    ;;

text-encoding)
    # Quotes, a backslash, markup, a tab, non-ASCII and a character beyond
    # the 16-bit range reach the console and the JSON intact.
    assemble
    odd='Contrôleur "PMC" \ <&> 	€ 𝄞'
    cat >"$pkg/vq012345.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<mrx_package>
  <name><name_xlate lang="en"><![CDATA[Contrôleur "PMC" \ <&> 	€ 𝄞]]></name_xlate></name>
  <version value="3.4"/>
</mrx_package>
XML
    run "$host" info --json
    expect_rc 0
    [[ $(jq -r .name "$work/out") == "$odd" ]] || fail "JSON name is $(jq -r .name "$work/out")"
    [[ $(jq -c .name "$work/out") == '"Contrôleur \"PMC\" \\ <&> \t€ 𝄞"' ]] || fail "JSON escapes: $(jq -c .name "$work/out")"
    run "$host" info
    expect_rc 0
    has_line out "$(row Name "$odd")"
    ;;

install)
    assemble
    run "$host" install
    # A server the package does not list takes no installation: Install
    # returns 0 without a word, and the host says why.
    expect_rc 1
    has_line out "Installing $name version 3.4 (installed: Unknown)"
    has_line err "kestrel-host: installation not possible in install state 6 MRXSTATE_NOTINSTALLEDNOTNEEDED"
    lacks_text log "CComponent::Install: Entry"
    [[ $(count_lines log "KestrelInstaller!Cleanup: Deleting CKestrelComponent") == 1 ]] ||
        fail "the component was not deleted exactly once"
    ;;

install-json)
    # The same refusal with --json: stdout holds only the report, one line;
    # everything else goes to stderr. The state after comes from a second
    # load of the plug-in.
    assemble
    run "$host" install --json
    expect_rc 1
    [[ $(wc -l <"$work/out") == 1 ]] || fail "--json printed more than one line"
    while IFS='|' read -r filter want; do
        got=$(jq -c "$filter" "$work/out") || fail "stdout is not JSON"
        [[ $got == "$want" ]] || fail "$filter is $got, expected $want"
    done <<TABLE
.before.installState|6
.before.versionCurrent|"Unknown"
.before.versionNew|"3.4"
.result|0
.updated|false
.message|""
.elapsedMs >= 0|true
.lastStep|"starting"
.recordsSent|0
.after.ready|true
.after.installState|6
.error|"installation not possible in install state 6 MRXSTATE_NOTINSTALLEDNOTNEEDED"
TABLE
    has_line err "Installing $name version 3.4 (installed: Unknown)"
    has_line err "kestrel-host: installation not possible in install state 6 MRXSTATE_NOTINSTALLEDNOTNEEDED"
    [[ $(count_lines log "KestrelInstaller!DllMain: DLL_PROCESS_ATTACH") == 2 ]] ||
        fail "the plug-in was not loaded a second time for the state after"

    # Without the plug-in there is nothing before or after, but still a report.
    rm "$plugin"
    run "$host" install --json
    expect_rc 3
    [[ $(jq -c '[.before, .result, .after, .lastStep]' "$work/out") == '[null,null,null,null]' ]] ||
        fail "a report without a plug-in holds answers"
    [[ $(jq -r .error "$work/out") == *"was not found" ]] || fail "the report does not say the plug-in is missing"
    ;;

discover)
    assemble
    # arguments | the report file the plug-in takes
    while IFS='|' read -r args file; do
        fresh_log
        rm -f "$work/$file"
        eval "run \"\$host\" $args"
        expect_rc 0
        has_line out "Discovery complete."
        has_line out "Discovery report: $(native_path "$work/$file")"
        has_line log "CComponent::ParseCmdLine: Found /d switch"
        has_line log "CComponent::ParseCmdLine: DiscoveryXmlFile = $file"
        has_line log "CComponent::Install: Discovery complete"
        lacks_text log "CComponent::Install: Entry"
        [[ $(wc -l <"$work/$file") == 27 ]] || fail "$args: the report does not have 27 lines"
        tr -d '\r' <"$work/$file" >"$work/report"
        has_line report "        <!-- InstallState = 6 -->"
        has_line report '        <action value="skip"/>'
    done <<'TABLE'
discover report.xml|report.xml
discover|VQ099999_disc.xml
discover "my report.xml"|my report.xml
/d report.xml|report.xml
-D|VQ099999_disc.xml
TABLE
    ;;

discovery-switch-in-path)
    # A package directory whose path holds " -d " and " /d ". The plug-in
    # looks for the switch only after the program's name, so info and
    # install load it as anywhere else and either form of the switch works.
    assemble "$work/pkg -d x /d y"
    # arguments | exit code | the report file the plug-in takes, or none
    while IFS='|' read -r args code file; do
        fresh_log
        eval "run \"\$host\" $args"
        expect_rc "$code"
        has_line log "CComponent::Initialize()"
        if [[ -z $file ]]; then
            lacks_text log "CComponent::ParseCmdLine: Found /d switch"
        else
            has_line log "CComponent::ParseCmdLine: DiscoveryXmlFile = $file"
            has_line out "Discovery complete."
            [[ -f $work/$file ]] || fail "$args: no report $file"
        fi
    done <<'TABLE'
info|0|
install|1|
discover report.xml|0|report.xml
-d report.xml|0|report.xml
/D|0|VQ099999_disc.xml
TABLE
    ;;

discovery-values)
    # The report is a well-formed document with every value as the host
    # reads it from the plug-in, or there is none: markup and non-ASCII in
    # the name, then a name too long for its line.
    command -v xmllint >/dev/null || fail "xmllint is missing: run scripts/bootstrap"
    assemble
    cat >"$pkg/vq012345.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<mrx_package>
  <name><name_xlate lang="en">'é' 日 😀 PMC "Gen2" &amp; &lt;Beta&gt;</name_xlate></name>
  <version value="3.4"/>
</mrx_package>
XML
    run "$host" info --json
    expect_rc 0
    odd=$(jq -r .name "$work/out")
    [[ $odd == *"'é' 日 😀 PMC \"Gen2\" &"*"<Beta>"* ]] || fail "the name property is $odd"
    run "$host" discover report.xml
    expect_rc 0
    has_line out "Discovery complete."
    xmllint --noout "$work/report.xml" 2>"$work/err" || fail "the report is not well-formed"
    got=$(xmllint --xpath 'string(/zv_rom_discovery/alt_name/@value)' "$work/report.xml")
    [[ $got == "$odd" ]] || fail "alt_name is $got"

    long=$(printf '%0300d' 0 | tr 0 n)
    sed -i "s/\(<name_xlate lang=\"en\">\)[^<]*/\\1$long/" "$pkg/vq012345.xml"
    fresh_log
    run "$host" discover report.xml
    expect_rc 1
    has_line out "Discovery failed!"
    has_line log "CComponent::WriteDiscoveryXml: Line 4 would be 322 bytes long, more than 255"
    # The earlier report stays, whole; nothing else was left beside it.
    got=$(xmllint --xpath 'string(/zv_rom_discovery/alt_name/@value)' "$work/report.xml")
    [[ $got == "$odd" ]] || fail "the earlier report changed: alt_name is $got"
    [[ $(find "$work" -maxdepth 1 -name 'report.xml*' | wc -l) == 1 ]] || fail "a partial report was left"
    ;;

broken-package)
    # setup | log line saying why the package description is unusable
    while IFS='|' read -r setup why; do
        assemble
        eval "$setup"
        fresh_log
        run "$host" info
        # The plug-in still initialises; the texts keep their defaults and
        # the installation is not allowed.
        expect_rc 0
        has_line out "$(row Name "(Name)")"
        has_line out "$(row Description "(Description)")"
        has_line out "$(row "New version" Unknown)"
        has_line out "$(row "Install state" "7 MRXSTATE_INSTALLNOTALLOWED")"
        has_line out "$(row Message "The component is incomplete or damaged.")"
        has_line log "$why"
        has_line log "CComponent::Initialize: CComponentXML::Initialize failed"
        run "$host" install
        expect_rc 1
    done <<'TABLE'
printf '<mrx_package><name>' >"$pkg/vq012345.xml"|CComponentXML::Initialize: CMrxXMLReader::ParseFile failed
printf '<other_package/>' >"$pkg/vq012345.xml"|CComponentXML::Initialize: Can't find mrx_package
rm "$pkg/vq012345.xml"|CComponentXML::Initialize: Can't find component XML file
TABLE
    ;;

no-plugin)
    # setup | command | the host's complaint
    while IFS='|' read -r setup command complaint; do
        assemble
        eval "$setup"
        # shellcheck disable=SC2086
        run "$host" $command
        expect_rc 3
        has_text err "$complaint"
    done <<'TABLE'
rm "$plugin"|info|was not found
rm "$plugin"|install|was not found
rm "$plugin"|discover r.xml|was not found
printf 'not a library' >"$plugin"|info|cannot load the plug-in
cp "$partial_plugin" "$plugin"|info|does not export GetProperty
TABLE
    ;;

debug-log)
    assemble
    run "$host" info
    expect_rc 0
    [[ $(head -n 1 "$work/log") == "$hyphens" ]] || fail "the log does not open with the banner"
    [[ $(count_lines log "		Firmware Flash Debug Log") == 1 ]] || fail "not exactly one banner"
    grep -qE '^Kestrel flash engine built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$' "$work/log" ||
        fail "no build line"
    grep -qE '^CComponentXML::Initialize: Using .*[\\/]pkg[\\/]vq012345\.xml$' "$work/log" ||
        fail "the package description was not found beside the host"
    # In this order; the property lines come in the host's query order.
    previous=0
    for line in \
        "KestrelInstaller!DllMain: DLL_PROCESS_ATTACH" \
        "KestrelInstaller!Initialize: Creating CKestrelComponent" \
        "CKestrelComponent::CKestrelComponent()" \
        "CKestrelComponent::Initialize()" \
        "CKestrelFlash::CheckSystem: System not listed in firmware.ini" \
        "CKestrelComponent::SetInstallState: MRXSTATE_NOTINSTALLEDNOTNEEDED" \
        "CComponent::GetProperty: MRXPROP_NAME = \"$name\"" \
        "CComponent::GetProperty: MRXPROP_DESCRIPTION = \"$name\"" \
        'CComponent::GetProperty: MRXPROP_VERSIONCURRENT = "Unknown"' \
        'CComponent::GetProperty: MRXPROP_VERSIONNEW = "3.4"' \
        'CComponent::GetProperty: MRXPROP_INSTALLSTATE: State = 6' \
        'CComponent::GetProperty: MRXPROP_INSTALLSTATE: Message = ""' \
        'CComponent::GetProperty: MRXPROP_SUPPORTSILENTINSTALL = TRUE' \
        'CComponent::GetProperty: MRXPROP_SUPPORTSILENTUPDATE = TRUE' \
        'CComponent::GetProperty: MRXPROP_SUPPORTDOWNGRADE = TRUE' \
        "KestrelInstaller!Cleanup: Deleting CKestrelComponent" \
        "CKestrelComponent::~CKestrelComponent()" \
        "CKestrelFlash::~CKestrelFlash()" \
        "CFwFlash::~CFwFlash()" \
        "KestrelInstaller!DllMain: DLL_PROCESS_DETACH"; do
        at=$(line_of log "$line")
        ((at > previous)) || fail "out of order: $line"
        previous=$at
    done
    [[ $(grep -v '^$' "$work/log" | tail -n 1) == "KestrelInstaller!DllMain: DLL_PROCESS_DETACH" ]] ||
        fail "the detach line is not the last"
    [[ $(tail -c 1 "$work/flash.debug.log" | od -An -c | tr -d ' ') == '\n' && $(tail -n 1 "$work/log") == "" ]] ||
        fail "the log does not end with an empty line"
    ;;

load-unload)
    # Loading and unloading alone: banner, build line, attach, detach.
    assemble
    cp "$load_unload" "$pkg/"
    run "$pkg/$(basename "$load_unload")"
    expect_rc 0
    grep -v '^$' "$work/log" >"$work/log.lines"
    [[ $(wc -l <"$work/log.lines") == 7 ]] || fail "the log holds other lines"
    [[ $(sed -n 1p "$work/log.lines") == "$hyphens" && $(sed -n 4p "$work/log.lines") == "$hyphens" ]] ||
        fail "no banner"
    [[ $(sed -n 2p "$work/log.lines") == "		Firmware Flash Debug Log" ]] || fail "no banner title"
    [[ $(sed -n 5p "$work/log.lines") == "Kestrel flash engine built "* ]] || fail "no build line"
    [[ $(sed -n 6p "$work/log.lines") == "KestrelInstaller!DllMain: DLL_PROCESS_ATTACH" ]] || fail "no attach line"
    [[ $(sed -n 7p "$work/log.lines") == "KestrelInstaller!DllMain: DLL_PROCESS_DETACH" ]] || fail "no detach line"
    ;;

log-option)
    # --log wins over an inherited ZVFLASHLOG.
    assemble
    run "$host" --log other.log info
    expect_rc 0
    [[ ! -e $work/flash.debug.log ]] || fail "the log went to ZVFLASHLOG"
    grep -qF "KestrelInstaller!DllMain: DLL_PROCESS_DETACH" "$work/other.log" || fail "no log in other.log"
    ;;

usage)
    assemble
    # arguments | exit code | text on stdout (0) or stderr (otherwise)
    while IFS='|' read -r args code text; do
        fresh_log
        eval "run \"\$host\" $args"
        expect_rc "$code"
        if [[ $code == 0 ]]; then has_text out "$text"; else has_text err "$text"; fi
        [[ ! -e $work/flash.debug.log ]] || fail "$args loaded the plug-in"
    done <<'TABLE'
|2|no command given
frobnicate|2|unknown command 'frobnicate'
discover --json|2|--json belongs to the info and install commands
info extra|2|unexpected argument 'extra'
discover a.xml b.xml|2|unexpected argument 'b.xml'
discover -d|2|unexpected argument '-d'
info --log|2|--log needs a file name
--help|0|Usage: kestrel-host [--log FILE] COMMAND
info --help|0|Exit codes: 0 success
--version|0|kestrel-host
TABLE
    ;;

sysio-driver)
    # Installed before the component exists, removed after it went.
    assemble
    [[ -f $pkg/mrxsysio64.sys ]] || fail "the package carries no mrxsysio64.sys"
    run "$host" info
    expect_rc 0
    has_line log "KestrelInstaller!Initialize: Creating CKestrelComponent"
    lacks_text log "Unable to install mrxsysio driver"
    if [[ -n $kestrel_sim ]]; then
        sim_status
        expect_status "[$sysio_service] | length" 0
    elif [[ ${#emulator[@]} -gt 0 ]]; then
        if "${emulator[@]}" reg query 'HKLM\System\CurrentControlSet\Services\mrxsysio' >/dev/null 2>&1; then
            fail "the mrxsysio service is still registered"
        fi
    fi
    ;;

sysio-missing)
    # Without the driver nothing initialises, and every export says so.
    assemble
    rm "$pkg/mrxsysio64.sys"
    run "$host" info
    expect_rc 1
    has_line out "$(row "Interface version" "100 (the plug-in failed to initialise)")"
    has_text err "the plug-in failed to initialise"
    [[ $(count_lines log "KestrelInstaller!Initialize: Unable to install mrxsysio driver") -ge 1 ]] ||
        fail "no line about the driver"
    lacks_text log "Creating CKestrelComponent"
    ;;

sysio-refused)
    # A driver service that refuses to stop stays as the plug-in left it:
    # created with the package's file and running. The next run cannot
    # replace it and fails; once the service stops again, all is well.
    assemble
    start_sim '{"faults": {"serviceStopRefused": ["mrxsysio"]}}'
    run "$host" info
    # Installed once for all the exports the host called.
    expect_rc 0
    lacks_text log "Unable to install mrxsysio driver"
    sim_status
    expect_status "$sysio_service | .state" running
    expect_status "$sysio_service | .imagePath" "$(windows_path "$pkg")\\mrxsysio64.sys"
    expect_status "$sysio_service | .displayName" "Tolvex General System I/O Driver"
    fresh_log
    run "$host" info
    expect_rc 1
    has_line log "KestrelInstaller!Initialize: Unable to install mrxsysio driver"
    lacks_text log "Creating CKestrelComponent"
    start_sim '{}'
    fresh_log
    run "$host" info
    expect_rc 0
    has_line log "KestrelInstaller!Initialize: Creating CKestrelComponent"
    sim_status
    expect_status "[$sysio_service] | length" 0
    ;;

sysio-remote)
    # From a network drive the driver runs from a copy in the drivers
    # directory, which the removal deletes again.
    assemble
    copy=$state/windows/system32/drivers/mrxsysio64.sys
    start_sim '{"drives": {"C": "remote"}, "faults": {"serviceStopRefused": ["mrxsysio"]}}'
    run "$host" info
    expect_rc 0
    sim_status
    expect_status "$sysio_service | .imagePath" "$(windows_path "$state")\\windows\\system32\\drivers\\mrxsysio64.sys"
    cmp -s "$copy" "$pkg/mrxsysio64.sys" || fail "the drivers directory holds no copy of the driver"
    start_sim '{"drives": {"C": "remote"}}'
    run "$host" info
    expect_rc 0
    sim_status
    expect_status "[$sysio_service] | length" 0
    [[ ! -e $copy ]] || fail "the copy stayed in the drivers directory"
    ;;

*)
    fail "unknown case"
    ;;
esac
