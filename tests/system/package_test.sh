#!/usr/bin/env bash
# The sample package and the sample server profiles fit together:
# - every profile in examples/profiles loads in kestrel-sim (serve, status,
#   stop), and its server is, or on purpose is not, one the package's
#   firmware.ini lists, with the power controller where the matched section
#   says;
# - scripts/make-package --family puts exactly that family's image into the
#   package root and its subtype into the package's firmware.ini, and refuses
#   a family it does not know;
# - scripts/make-package --release ships the programs stripped, their debug
#   information beside the build;
# - each image, converted to binary by srec_cat, holds the package version's
#   word at 0x0FFE (minor) and 0x0FFF (major) and nothing past 0x0FFF.
#
# package_test.sh SOURCE_DIR BUILD_DIR KESTREL_SIM SREC_CAT
set -euo pipefail

source_dir=$1
build_dir=$2
kestrel_sim=$3
srec_cat=$4

# shellcheck source=tests/system/system_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/system_test_lib.sh"
begin_system_test package

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

command -v jq >/dev/null || { echo "FAIL: jq is missing (scripts/bootstrap installs it)" >&2; exit 1; }
[[ -x $srec_cat ]] || { echo "FAIL: srec_cat is missing (scripts/bootstrap installs srecord)" >&2; exit 1; }

package=$source_dir/examples/package
profiles=$source_dir/examples/profiles
ini=$package/firmware.ini

# ini_value FILE SECTION KEY: the value as the plug-in reads it (section and
# key in any letter case, the value trimmed); empty when missing.
ini_value() {
    awk -v want_section="${2,,}" -v want_key="${3,,}" '
        { sub(/\r$/, "") }
        /^[ \t]*\[/ {
            name = $0
            sub(/^[ \t]*\[/, "", name)
            sub(/\].*$/, "", name)
            section = tolower(name)
            next
        }
        section == want_section && index($0, "=") > 0 {
            key = substr($0, 1, index($0, "=") - 1)
            gsub(/^[ \t]+|[ \t]+$/, "", key)
            if (tolower(key) == want_key) {
                value = substr($0, index($0, "=") + 1)
                gsub(/^[ \t]+|[ \t]+$/, "", value)
                print value
                exit
            }
        }
    ' "$1"
}

# ini_lines FILE SECTION: the section's non-empty lines that are no comment.
ini_lines() {
    awk -v want_section="${2,,}" '
        { sub(/\r$/, "") }
        /^[ \t]*\[/ {
            name = $0
            sub(/^[ \t]*\[/, "", name)
            sub(/\].*$/, "", name)
            section = tolower(name)
            next
        }
        section == want_section && $0 !~ /^[ \t]*(;|$)/ {
            gsub(/^[ \t]+|[ \t]+$/, "")
            print
        }
    ' "$1"
}

# The number as the plug-in reads it: 0x hexadecimal, a leading 0 octal.
number() { echo $(($1)); }

# --- every profile loads, and fits the package as it means to

# The systems line each profile's server should match; none: not listed.
expected_match() {
    case $1 in
    not-listed) echo none ;;
    gstep-below) echo "SYSROM:K44" ;;
    *) echo "TX360 Gen9" ;;
    esac
}

shopt -s nullglob
profile_files=("$profiles"/*.json)
((${#profile_files[@]} > 0)) || fail "no profiles in $profiles"
systems=$(ini_lines "$ini" systems)

for file in "${profile_files[@]}"; do
    name=$(basename "$file" .json)
    grep -qF "\`$name.json\`" "$profiles/README.md" || fail "$name: examples/profiles/README.md does not describe it"
    state=$work/state-$name
    serve_sim "$state" "$work/$name.server.log" --profile "$file"
    "$kestrel_sim" status --state "$state" >"$work/$name.status.txt" || fail "$name: kestrel-sim status failed"
    "$kestrel_sim" status --state "$state" --json >"$work/$name.status.json" || fail "$name: kestrel-sim status --json failed"
    "$kestrel_sim" stop --state "$state" >/dev/null || fail "$name: kestrel-sim stop failed"
    # Its exit code is not looked at: a server stopped while a connection is
    # still open leaves the machine to the process's end, which a leak
    # checker counts.
    wait "$server_pid" || true
    server_pid=
    grep -q "powerController" "$work/$name.status.txt" || fail "$name: the status shows no power controller"

    product=$(jq -r '.platform.system.productName // empty' "$work/$name.status.json")
    rom=$(jq -r '.platform.system.romFamily // empty' "$work/$name.status.json")
    matched=none
    while IFS= read -r line; do
        if [[ $line == "$product" || $line == "SYSROM:$rom" ]]; then
            matched=$line
            break
        fi
    done <<<"$systems"
    want=$(expected_match "$name")
    [[ $matched == "$want" ]] || fail "$name: product '$product', ROM family '$rom' match '$matched' in firmware.ini, expected '$want'"
    [[ $matched != none ]] || continue

    bus=$(ini_value "$ini" "$matched" bus)
    [[ -n $bus ]] || bus=$(ini_value "$ini" default bus)
    address=$(ini_value "$ini" "$matched" address)
    [[ -n $address ]] || address=$(ini_value "$ini" default address)
    at=$(jq -r '[.i2c[] | select(.model == "powerController") | "\(.bus):\(.address)"] | join(" ")' "$work/$name.status.json")
    [[ $at == "$(number "$bus"):$(number "$address")" ]] ||
        fail "$name: the power controller sits at '$at' (bus:address), firmware.ini's [$matched] says $(number "$bus"):$(number "$address")"
done

# --- the images hold the package's version

version=$(sed -n 's/.*<version value="\([0-9]*\)\.\([0-9]*\)".*/\1 \2/p' "$package/vq012345.xml" | head -n 1)
[[ -n $version ]] || fail "no version in vq012345.xml"
read -r major minor <<<"${version:-0 0}"
families=(alder beryl cinder dunlin)
declare -A program_digest
for family in "${families[@]}"; do
    image=$package/images/$family.hex
    [[ -f $image ]] || { fail "no image $image"; continue; }
    if ! "$srec_cat" "$image" -intel -o "$work/$family.bin" -binary 2>"$work/$family.srec.err"; then
        fail "$family.hex: srec_cat refuses it: $(cat "$work/$family.srec.err")"
        continue
    fi
    size=$(stat -c %s "$work/$family.bin")
    [[ $size == 4096 ]] || fail "$family.hex: the image ends at $size, expected the version word's end 0x1000"
    word=$(od -An -tu1 -j $((0x0FFE)) -N 2 "$work/$family.bin" | xargs)
    [[ $word == "$minor $major" ]] || fail "$family.hex: bytes 0x0FFE/0x0FFF are '$word', expected '$minor $major'"
    program_digest[$family]=$(head -c 1024 "$work/$family.bin" | sha256sum | cut -d' ' -f1)
    if grep -q '[a-f]' "$image"; then fail "$family.hex: lower-case hex digits"; fi
    tail -n 1 "$image" | grep -qx ':00000001FF' || fail "$family.hex: does not end with the end-of-file record"
done
[[ $(printf '%s\n' "${program_digest[@]}" | sort -u | wc -l) == "${#program_digest[@]}" ]] ||
    fail "two families' images share their program bytes"

# --- make-package --family

make_package() {
    set +e
    "$source_dir/scripts/make-package" "$@" >"$work/make.out" 2>"$work/make.err"
    rc=$?
    set -e
}

# check_package DIR FAMILY: the root holds exactly FAMILY's image, and the
# firmware.ini is the sample's with subtype=Family.
check_package() {
    local dir=$1 family=$2
    local hexes
    hexes=$(cd "$dir" && find . -name '*.hex' | sort | xargs)
    [[ $hexes == "./$family.hex" ]] || fail "package $family: holds '$hexes', expected ./$family.hex"
    cmp -s "$dir/$family.hex" "$package/images/$family.hex" || fail "package $family: $family.hex differs from the sample's"
    [[ ! -e $dir/images ]] || fail "package $family: the images folder was copied"
    [[ $(ini_value "$dir/firmware.ini" firmware subtype) == "${family^}" ]] ||
        fail "package $family: subtype is '$(ini_value "$dir/firmware.ini" firmware subtype)', expected ${family^}"
    [[ $(grep -ci '^[ \t]*subtype[ \t]*=' "$dir/firmware.ini") == 1 ]] || fail "package $family: not one subtype line"
    diff <(grep -vi '^[ \t]*subtype[ \t]*=' "$ini") <(grep -vi '^[ \t]*subtype[ \t]*=' "$dir/firmware.ini") >/dev/null ||
        fail "package $family: firmware.ini differs from the sample's in more than its subtype"
    cmp -s "$dir/vq012345.xml" "$package/vq012345.xml" || fail "package $family: vq012345.xml differs"
    [[ -x $dir/amd64/infload.exe ]] || fail "package $family: no amd64/infload.exe"
}

for family in "${families[@]}"; do
    make_package --family "$family" "$work/pkg" "$build_dir"
    [[ $rc == 0 ]] || { fail "make-package --family $family: exit $rc: $(cat "$work/make.err")"; continue; }
    check_package "$work/pkg" "$family"
done

# Without --family the sample's own subtype decides; letter case is free.
default_family=$(ini_value "$ini" firmware subtype)
default_family=${default_family:-Alder}
make_package "$work/pkg" "$build_dir"
if [[ $rc == 0 ]]; then check_package "$work/pkg" "${default_family,,}"; else fail "make-package without --family: exit $rc"; fi
make_package --family=DUNLIN "$work/pkg" "$build_dir"
if [[ $rc == 0 ]]; then check_package "$work/pkg" dunlin; else fail "make-package --family=DUNLIN: exit $rc"; fi

# A family it does not know: a usage error, and nothing is made.
for bad in orla "" "beryl.hex"; do
    rm -rf "$work/bad"
    make_package --family "$bad" "$work/bad" "$build_dir"
    [[ $rc == 2 ]] || fail "make-package --family '$bad': exit $rc, expected 2"
    grep -q "unknown family" "$work/make.err" || fail "make-package --family '$bad' says: $(cat "$work/make.err")"
    [[ ! -e $work/bad ]] || fail "make-package --family '$bad' made $work/bad"
done
make_package "$work/bad" "$build_dir" --family
[[ $rc == 2 ]] || fail "make-package with --family lacking its value: exit $rc, expected 2"

# --- make-package --release: the programs without their debug information,
# which stays in the build's debug folder, named by each stripped file.

sections() { readelf -S -W "$1" 2>/dev/null | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\./) { print $i; break } }'; }
rm -rf "$work/debug-pkg" "$work/release-pkg"
make_package "$work/debug-pkg" "$build_dir"
[[ $rc == 0 ]] || fail "make-package: exit $rc"
make_package --release "$work/release-pkg" "$build_dir"
if [[ $rc != 0 ]]; then
    fail "make-package --release: exit $rc: $(cat "$work/make.err")"
else
    for shipped in kestrel-host KestrelInstaller64.so amd64/infload.exe; do
        full=$work/debug-pkg/$shipped stripped=$work/release-pkg/$shipped
        built=$(basename "$shipped")
        [[ $shipped == amd64/infload.exe ]] && built=infload
        debug=$build_dir/debug/$built.debug
        sections "$full" | grep -qx .debug_info || fail "$shipped: the build has no debug information to strip"
        if sections "$stripped" | grep -q '^\.debug_'; then fail "release $shipped: keeps debug sections"; fi
        sections "$debug" | grep -qx .debug_info || fail "release $shipped: $debug lacks .debug_info"
        link=$(readelf -W --string-dump=.gnu_debuglink "$stripped" 2>/dev/null | sed -nE 's/^ *\[ *0\] *//p')
        [[ $link == "$built.debug" ]] || fail "release $shipped: names the debug file '$link', expected $built.debug"
        (($(stat -c %s "$stripped") < $(stat -c %s "$full"))) || fail "release $shipped: not smaller than the build's"
    done
    # What the host finds in the plug-in stays.
    [[ $(nm -D --defined-only "$work/release-pkg/KestrelInstaller64.so" | awk '{ print $NF }' | sort) == \
       $(nm -D --defined-only "$work/debug-pkg/KestrelInstaller64.so" | awk '{ print $NF }' | sort) ]] ||
        fail "release KestrelInstaller64.so: its exported symbols differ"
    "$work/release-pkg/kestrel-host" --version >/dev/null || fail "release kestrel-host --version fails"
    diff <(cd "$work/debug-pkg" && find . -type f | sort) <(cd "$work/release-pkg" && find . -type f | sort) >/dev/null ||
        fail "release package holds other files than the package"
fi

if ((failures > 0)); then
    echo "$failures failures" >&2
    exit 1
fi
echo "package test: ${#profile_files[@]} profiles, ${#families[@]} images and packages checked"
