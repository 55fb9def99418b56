# The system I/O driver as the plug-in finds and leaves it under Wine;
# sourced by wine_scenarios.sh, whose prefix has drive N: set up as a network
# drive (Wine reports it so) on $network_share.
#
# check_sysio BITS BUILD: another program's driver, running at system start
# or stopped at demand start, is there after a run of the plug-in as it was
# before; and with the package on the network drive, the driver's copy goes
# to the native drivers directory, where the service looks, and from there
# again. For the 32-bit plug-in that is the 64-bit system directory, not the
# one its redirected "system32" names.
#
# Wine starts a service that a 32-bit process created in its 32-bit device
# host, whose loader finds the driver through the redirected "system32":
# there, and only for Wine, a 32-bit stand-in of the driver lies in
# syswow64\drivers, and it must be there unchanged afterwards.

# sysio_service_state: the service's image path, start type and state.
sysio_service_state() {
    local values
    values=$("$wine64" reg query 'HKLM\System\CurrentControlSet\Services\mrxsysio' 2>/dev/null | tr -d '\r') ||
        { echo none; return; }
    sed -nE 's/^ *(ImagePath|Start) +REG_[A-Z]+ +(.*)$/\1=\2/p' <<<"$values" | sort | tr '\n' ' '
    "$wine64" sc query mrxsysio 2>/dev/null | tr -d '\r' | sed -nE 's/^ *STATE *: *([0-9]+).*/state=\1/p'
}

# sysio_run PACKAGE: kestrel-host info in the package directory; the plug-in
# must have had its driver.
sysio_run() {
    local log=$1/flash.debug.log
    rm -f "$log"
    (cd "$1" && ZVFLASHLOG='flash.debug.log' "$sysio_host" ./kestrel-host.exe info >"$1/out.txt" 2>&1) || true
    tr -d '\r' <"$log" >"$1/log.txt" 2>/dev/null || { echo "no debug log"; return 1; }
    if grep -qF 'Unable to install mrxsysio driver' "$1/log.txt" ||
        ! grep -qF 'KestrelInstaller!Initialize: Creating CKestrelComponent' "$1/log.txt"; then
        echo "the plug-in did not get its system I/O driver:"
        cat "$1/log.txt"
        return 1
    fi
}

# sysio_foreign START STATE: another program's driver with its own file.
sysio_foreign() {
    local start=$1 state=$2 before after
    "$sysio_host" sc create mrxsysio type= kernel start= "$start" binPath= "$(winpath "$sysio_file")" >/dev/null ||
        { echo "sc create failed"; return 1; }
    if [[ $state == running ]]; then
        "$sysio_host" sc start mrxsysio >/dev/null || { echo "sc start failed"; return 1; }
    fi
    before=$(sysio_service_state)
    sysio_run "$sysio_pkg" || return 1
    after=$(sysio_service_state)
    [[ $after == "$before" ]] || { echo "another program's driver, $start start, $state: was '$before', is '$after'"; return 1; }
    remove_drivers mrxsysio
}

# sysio_network: the package on the network drive.
sysio_network() {
    local pkg=$network_share/pkg native=$drive_c/windows/system32/drivers/mrxsysio64.sys
    local standin=$drive_c/windows/syswow64/drivers/mrxsysio64.sys
    rm -rf "$pkg"
    cp -r "$sysio_pkg" "$pkg"
    rm -f "$native"
    if [[ $sysio_bits == 32 ]]; then
        mkdir -p "${standin%/*}"
        cp "$sysio_file" "$standin"
    fi
    # The copy is made and deleted again: the native drivers directory has
    # changed, and has no copy left.
    touch -d '2 hours ago' "${native%/*}"
    local changed_before
    changed_before=$(stat -c %Y "${native%/*}")
    sysio_run "$pkg" || return 1
    [[ $(stat -c %Y "${native%/*}") != "$changed_before" ]] ||
        { echo "no copy came to the native drivers directory"; return 1; }
    [[ ! -e $native ]] || { echo "the copy stayed in the native drivers directory"; return 1; }
    [[ $(sysio_service_state) == none ]] || { echo "the service stayed: $(sysio_service_state)"; return 1; }
    if [[ $sysio_bits == 32 ]]; then
        cmp -s "$sysio_file" "$standin" || { echo "the driver in syswow64\\drivers was changed or deleted"; return 1; }
        rm -f "$standin"
    fi
}

check_sysio() {
    sysio_bits=$1
    sysio_host=$wine64
    sysio_file=$tools/mrxsysio64.sys
    if [[ $sysio_bits == 32 ]]; then
        sysio_host=$wine32
        sysio_file=$tools/mrxsysio32.sys
    fi
    sysio_pkg=$drive_c/kestrel/sysio-pkg
    rm -rf "$sysio_pkg" "$drive_c/kestrel/device-check"
    "$source_dir/scripts/make-package" --family beryl "$sysio_pkg" "$2" >/dev/null ||
        { echo "make-package failed"; return 1; }
    cp "$sysio_file" "$sysio_pkg/mrxsysio64.sys"
    cp "$sysio_file" "$sysio_pkg/mrxsysio.sys"
    start_device_server || return 1
    "$wine64" sc start MrxHlth >/dev/null 2>&1 || true
    local status=0
    remove_drivers mrxsysio
    sysio_foreign system running && sysio_foreign demand stopped && sysio_network || status=$?
    remove_drivers mrxsysio
    stop_device_server
    return "$status"
}
