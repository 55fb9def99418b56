#!/usr/bin/env bash
# The update scenarios with the real Windows deliverables under Wine, for
# both plug-ins: KestrelInstaller64.dll under the 64-bit kestrel-host.exe and
# KestrelInstaller.dll under the 32-bit one (WOW64). Each run makes a fresh
# Wine prefix (64-bit, with 32-bit support), registers the test co-installer
# that starts and stops a device's driver as Windows' plug-and-play manager
# would, installs the test health driver, and then runs the cases of
# tests/system/update_test.sh with tests/wine/wine_platform.sh: kestrel-sim.exe
# serves each case's server on its named pipe, the test kernel drivers
# forward the devices to it, and the management processor's PCI device is
# made present through SetupAPI. Before the cases of each bitness, the test
# drivers are checked on their own, and the system I/O driver's installation
# against another program's driver and from a network drive
# (tests/wine/wine_sysio.sh).
#
# wine_scenarios.sh SOURCE_DIR WIN64_BUILD WIN32_BUILD [CASE...]
# KESTREL_WINE_BITNESS=64 or 32 in the environment runs one bitness only
# (for a quick look; the WIN32_BUILD is then needed only for 32).
# Prints one line per case and bitness, then "wine scenarios: P passed, F failed";
# exits 1 when a case failed. A failed case's output stays in the run directory.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
build64=$(cd "$2" && pwd)
build32=$(cd "$3" && pwd)
shift 3
bitnesses=(64 32)
case ${KESTREL_WINE_BITNESS:-} in
'') ;;
64 | 32) bitnesses=("$KESTREL_WINE_BITNESS") ;;
*) echo "wine_scenarios: KESTREL_WINE_BITNESS is 64 or 32" >&2; exit 2 ;;
esac

# The cases that run here are those that take a Windows path: the service
# control manager (the system I/O driver's service in every case),
# plug-and-play with the channel driver's installation by infload and its
# removal, both channel driver generations, the 32-bit plug-in under WOW64
# (each case runs for both bitnesses), the discovery report, one failing
# step and the power cut. Every other case of tests/system/update_test.sh
# differs from these only in the plug-in's portable logic and runs on Linux
# alone (tests/system/CMakeLists.txt runs every update case there).
#
# The install-state and step-failure cases come from their tables in
# tests/cases: those whose runners column names "wine" run here (today
# state-channel-driver-installed and fail-unlock), the others on Linux:
#   the rest of the install-state table
#       reading the package, judging the controller; the physical memory
#       reads they make are the ones every case here makes (the chipset
#       revision is one byte of the same request, which the device check
#       also sends); state-firmware-silent is the management processor's
#       silence, and the channel's read that runs out of time and is
#       cancelled is the device check's. Besides, state-not-listed needs a
#       product name in the SMBIOS table (Wine's has empty strings).
#   the rest of the step-failure table
#       the other failing steps, which take fail-unlock's path through the
#       channel and the worker
# Of the cases below the tables, these run on Linux alone:
#   install-alder install-cinder install-dunlin and the boot-loader installs
#       each controller family's register layout and the boot loader's path
#   install-json install-json-failure
#       kestrel-host's JSON answer
# A device removal by infload cannot be had under Wine (its
# SetupDiSetClassInstallParamsW is a stub).
# shellcheck source=tests/cases/case_table.sh
source "$source_dir/tests/cases/case_table.sh"
mapfile -t table_cases < <(case_names install_states.tsv wine && case_names step_failures.tsv wine)
[[ ${#table_cases[@]} -gt 0 ]] || { echo "wine_scenarios: no case of tests/cases names wine" >&2; exit 1; }
# --- the Wine case list: one case a line, after the tables' ---
wine_cases=(
    "${table_cases[@]}"
    discovery-report
    install-beryl
    install-beryl-shared-memory
    power-cut
)
# --- end of the Wine case list ---
cases=("$@")
[[ ${#cases[@]} -gt 0 ]] || cases=("${wine_cases[@]}")

run=$source_dir/build/wine-scenarios
prefix=$run/prefix
wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
# No desktop: nothing here may wait on a window. Dates and times as the
# Linux tests see them.
unset DISPLAY WAYLAND_DISPLAY
export LC_ALL=C.UTF-8

die() {
    echo "wine_scenarios: $*" >&2
    exit 1
}

for tool in "$wine64" "$wine32" "$wineserver" "$(command -v jq || true)"; do
    [[ -n $tool && -x $tool ]] || die "${tool:-jq} is missing: run scripts/bootstrap"
done

# winpath PATH: a path below the prefix's drive C: in its Windows form.
winpath() {
    local rest=${1#"$drive_c"/}
    printf 'C:\\%s' "${rest//\//\\}"
}

# find_built BUILD NAME: the file of that name in a build tree.
find_built() {
    local found
    found=$(find "$1" -type f -name "$2" -not -path '*/CMakeFiles/*' -print -quit)
    [[ -n $found ]] || die "no $2 in $1: build it first"
    echo "$found"
}

# A fresh prefix for the run; the old one's server goes first.
[[ ! -d $prefix ]] || "$wineserver" -k >/dev/null 2>&1 || true
rm -rf "$run"
mkdir -p "$run"
started=$SECONDS
echo "wine_scenarios: creating the Wine prefix $prefix"
"$wine64" wineboot -i </dev/null >"$run/prefix.log" 2>&1 || die "wineboot failed, see $run/prefix.log"
# Services fail to start until the first boot has settled.
"$wineserver" -w

# wine64 PROGRAM ARGS...: a set-up step. The first boot has settled (the
# server is gone), so a step that fails has failed.
setup() {
    "$wine64" "$@" </dev/null >>"$run/prefix.log" 2>&1 || die "set-up step failed: $* (see $run/prefix.log)"
}
for key in 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    'HKLM\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug'; do
    setup reg add "$key" /v Debugger /d false /f
done

drive_c=$prefix/drive_c
tools=$drive_c/kestrel/tools
mkdir -p "$tools" "$drive_c/kestrel/tmp"
cp "$(find_built "$build64" kestrel-sim.exe)" "$(find_built "$build64" infload.exe)" \
    "$(find_built "$build64" kestrel-fake-device.exe)" "$(find_built "$build64" kestrel-pnp-start.dll)" \
    "$(find_built "$build64" MrxCiDrv.sys)" "$(find_built "$build64" MrxCiShm.sys)" \
    "$(find_built "$build64" MrxHlth.sys)" "$tools/"
cp "$(find_built "$build64/tests/wine" mrxsysio64.sys)" "$tools/mrxsysio64.sys"
[[ " ${bitnesses[*]} " != *" 32 "* ]] || cp "$(find_built "$build32/tests/wine" mrxsysio.sys)" "$tools/mrxsysio32.sys"

# kestrel-sim for the test scripts: kestrel-sim.exe, with their paths on
# drive C: given in Windows form.
cat >"$tools/kestrel-sim" <<'SCRIPT'
#!/usr/bin/env bash
drive_c=${WINEPREFIX:?}/drive_c
args=()
for arg in "$@"; do
    if [[ $arg == "$drive_c"/* ]]; then
        arg=${arg#"$drive_c"/}
        arg="C:\\${arg//\//\\}"
    fi
    args+=("$arg")
done
exec /usr/lib/wine/wine64 "$(dirname "$0")/kestrel-sim.exe" "${args[@]}"
SCRIPT
chmod +x "$tools/kestrel-sim"

# The co-installer for the System setup class, where the channel driver's
# INF puts the management processor's device.
cp "$tools/kestrel-pnp-start.dll" "$drive_c/windows/system32/"
setup reg add 'HKLM\System\CurrentControlSet\Control\CoDeviceInstallers' \
    /v '{4d36e97d-e325-11ce-bfc1-08002be10318}' /t REG_MULTI_SZ /d 'kestrel-pnp-start.dll,CoInstaller' /f

# The health driver is part of the server, there before any update; each
# case starts it (wine_platform.sh).
setup sc create MrxHlth type= kernel start= demand binPath= 'C:\kestrel\tools\MrxHlth.sys'

# Drive N: is a network drive (Wine takes its type from the registry when
# the server starts), for a package on a network share (wine_sysio.sh).
network_share=$run/network-share
mkdir -p "$network_share"
ln -sfn "$network_share" "$prefix/dosdevices/n:"
setup reg add 'HKLM\Software\Wine\Drives' /v 'n:' /d network /f

# The set-up is written to disk when the server ends: whatever happens to a
# later server, the prefix keeps it.
"$wineserver" -w
"$wineserver" -p
# Wine stops the services, drivers among them, once its last ordinary
# program has ended; a program that waits on a pipe for the whole run keeps
# the prefix up between cases.
mkfifo "$run/anchor"
"$wine64" cmd /c 'set /p anchor=' <"$run/anchor" >/dev/null 2>&1 &
exec 8>"$run/anchor"
trap 'exec 8>&-; "$wineserver" -k >/dev/null 2>&1 || true' EXIT
echo "wine_scenarios: prefix ready in $((SECONDS - started)) s"

# Between cases the machine loses the device and the channel driver again.
clean_machine() {
    "$wine64" sc stop MrxCiDrv >/dev/null 2>&1 || true
    "$wine64" sc delete MrxCiDrv >/dev/null 2>&1 || true
    "$wine64" "$tools/kestrel-fake-device.exe" remove \
        'PCI\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02\4&2B8E0F2&0&00E0' || echo "the device stayed"
    rm -f "$drive_c/windows/system32/drivers/MrxCiDrv.sys"
}

# The forwarding drivers themselves, the way the product uses them: each
# installed by hand (the system I/O driver from a process of the checked
# bitness, as the plug-in does), first the overlapped channel driver against
# a server with the default profile, then the shared-memory one against a
# server whose channel driver is of that generation.
device_server=
# The server listens once it says so; a status before then would open the
# state directory beside the starting server (see start_sim in
# wine_platform.sh).
start_device_server() {
    local log=$run/device-check-server.log served
    served=$(grep -c '^kestrel-sim: serving ' "$log" 2>/dev/null) || true
    "$wine64" "$tools/kestrel-sim.exe" serve --state 'C:\kestrel\device-check' --real-drivers "$@" \
        </dev/null >>"$log" 2>&1 &
    device_server=$!
    local tries=0 now
    until now=$(grep -c '^kestrel-sim: serving ' "$log" 2>/dev/null) && ((now > ${served:-0})); do
        kill -0 "$device_server" 2>/dev/null || { echo "kestrel-sim.exe serve ended at start:"; cat "$log"; return 1; }
        ((++tries < 300)) || { echo "kestrel-sim.exe serve did not start listening"; return 1; }
        sleep 0.1
    done
}
stop_device_server() {
    "$wine64" "$tools/kestrel-sim.exe" stop --state 'C:\kestrel\device-check' >/dev/null 2>&1 || true
    wait "$device_server" 2>/dev/null || true
}
# start_driver LOADER NAME FILE: creates and starts a kernel driver's service.
start_driver() {
    "$1" sc create "$2" type= kernel start= demand binPath= "$(winpath "$3")" >/dev/null && "$1" sc start "$2" >/dev/null
}
remove_drivers() {
    local service
    for service in "$@"; do
        "$wine64" sc stop "$service" >/dev/null 2>&1 || true
        "$wine64" sc delete "$service" >/dev/null 2>&1 || true
    done
}
check_devices() {
    local bits=$1 build=$2 loader=$wine64 sysio=$tools/mrxsysio64.sys status=0
    [[ $bits == 64 ]] || { loader=$wine32; sysio=$tools/mrxsysio32.sys; }
    local check
    check=$(find_built "$build" kestrel-device-check.exe)
    rm -rf "$drive_c/kestrel/device-check"
    start_device_server || return 1
    "$wine64" sc start MrxHlth >/dev/null 2>&1 || true
    start_driver "$loader" mrxsysio "$sysio" && start_driver "$wine64" MrxCiDrv "$tools/MrxCiDrv.sys" || status=$?
    [[ $status != 0 ]] || "$loader" "$check" || status=$?
    remove_drivers mrxsysio MrxCiDrv
    stop_device_server
    [[ $status == 0 ]] || return "$status"

    rm -rf "$drive_c/kestrel/device-check"
    echo '{"channelDriver": {"generation": 1}}' >"$drive_c/kestrel/device-check.json"
    start_device_server --profile 'C:\kestrel\device-check.json' || return 1
    start_driver "$wine64" MrxCiShm "$tools/MrxCiShm.sys" || status=$?
    [[ $status != 0 ]] || "$loader" "$check" shared || status=$?
    remove_drivers MrxCiShm
    stop_device_server
    return "$status"
}

# shellcheck source=tests/wine/wine_sysio.sh
source "$source_dir/tests/wine/wine_sysio.sh"

passed=0
failed=0
# report NAME SECONDS STATUS LOG
report() {
    if [[ $3 == 0 ]]; then
        passed=$((passed + 1))
        echo "PASS $1 ($2 s)"
    else
        failed=$((failed + 1))
        echo "FAIL $1 ($2 s), output:"
        sed 's/^/    /' "$4"
    fi
}

for bits in "${bitnesses[@]}"; do
    build=$build64
    [[ $bits == 64 ]] || build=$build32
    t=$SECONDS
    status=0
    check_devices "$bits" "$build" >"$run/devices-$bits.log" 2>&1 || status=$?
    report "wine$bits.devices" $((SECONDS - t)) "$status" "$run/devices-$bits.log"
    t=$SECONDS
    status=0
    check_sysio "$bits" "$build" >"$run/sysio-$bits.log" 2>&1 || status=$?
    report "wine$bits.sysio" $((SECONDS - t)) "$status" "$run/sysio-$bits.log"
    for case_name in "${cases[@]}"; do
        t=$SECONDS
        log=$run/$case_name-$bits.log
        status=0
        KESTREL_TEST_TMPDIR=$drive_c/kestrel/tmp KESTREL_WINE_PLATFORM=$source_dir/tests/wine/wine_platform.sh \
            KESTREL_WINE_BITS=$bits KESTREL_WINE_TOOLS=$tools \
            bash "$source_dir/tests/system/update_test.sh" "$case_name" "$source_dir" "$build" \
            "$tools/kestrel-sim" "$(command -v srec_cat || echo srec_cat)" >"$log" 2>&1 || status=$?
        clean_machine >>"$log" 2>&1
        report "wine$bits.$case_name" $((SECONDS - t)) "$status" "$log"
    done
done
echo "wine scenarios: $passed passed, $failed failed ($((SECONDS - started)) s)"
[[ $failed == 0 ]]
