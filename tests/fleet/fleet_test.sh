#!/usr/bin/env bash
# The Ansible role deploy/ansible/roles/kestrel_pmc on a fleet of simulated
# servers on this machine. Each server is a `kestrel-sim serve` on a state
# directory of its own, with a package directory of its own, and one host of
# the inventory, reached with ansible_connection=local; ansible-playbook runs
# with as many forks as the inventory has servers. The servers take the
# sample profiles of examples/profiles, whose controllers have programmed a
# record by the plug-in's first poll, so an update lasts little more than
# the waits the plug-in must make (about 26 s; the mandated waits are real
# time, there is no faster clock for a whole update). The servers wait side
# by side, so a fleet takes about as long as one server.
#
# In order:
#   lint        ansible-playbook --syntax-check, and ansible-lint where installed
#   solo        one server alone, for its wall time
#   first run   8 servers at once: every eligible one ends at the offered
#               version (flash digest included), one with an injected fault
#               fails alone with the plug-in's message, one already up to
#               date stays ok
#   second run  the same again: nothing changes
#   check mode  a second fleet of 9 with --check: what would happen, read
#               from info --json alone; nothing is touched
#   rolling     that fleet with the sample playbook update-pmc.yml (one
#               server, then a quarter at a time; a batch may not have more
#               than 10 % failures): the second batch fails, the play stops
#               there, the later batches are untouched
#
# fleet_test.sh SOURCE_DIR BUILD_DIR
# Prints each run's wall time and each host's outcome, and ends with
# "fleet: N passed, M failed"; exit code 0 only when all passed.
set -euo pipefail

case_name=fleet
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
kestrel_sim=$build_dir/src/sim/kestrel-sim
ansible_dir=$source_dir/deploy/ansible

# shellcheck source=tests/system/system_test_lib.sh
source "$source_dir/tests/system/system_test_lib.sh"

passed=0
server_pids=()
last_run=

# The library's trap stops "the" server; here there are many.
stop_sim() {
    local pid
    for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    server_pids=()
}

fail() {
    echo "FAIL [$case_name]: $*" >&2
    if [[ -n $last_run && -f $last_run ]]; then
        echo "--- ${last_run#"$work"/} (last 60 lines)" >&2
        tail -n 60 "$last_run" >&2
    fi
    echo "fleet: $passed passed, 1 failed"
    exit 1
}

pass() {
    passed=$((passed + 1))
    echo "fleet: $case_name: passed"
}

begin_system_test fleet
for tool in ansible-playbook jq srec_cat; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/bootstrap installs it)"
done
[[ -x $kestrel_sim ]] || fail "no kestrel-sim in $build_dir; build the linux preset"

export LC_ALL=C.UTF-8 ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_ROLES_PATH=$ansible_dir/roles ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_CALLBACKS_ENABLED=
export ANSIBLE_LOCAL_TEMP=$work/ansible/local ANSIBLE_REMOTE_TEMP=$work/ansible/remote
# No ansible.cfg of the caller's directory or home applies.
export ANSIBLE_CONFIG=$work/ansible.cfg
: >"$ANSIBLE_CONFIG"

controller='.i2c[] | select(.model == "powerController") | .state'

# The digest of a controller's 64 KiB flash after an update with IMAGE: the
# image's bytes on an erased (0xFF) flash.
image_digest() {
    srec_cat "$1" -intel -fill 0xFF 0 0x10000 -o - -binary | sha256sum | cut -d' ' -f1
}

# A fleet is a table, one server a line:
#   host|profile|package family|"copy": the role copies the package|fault NAME VALUE|host variables (JSON)
# make_fleet NAME < TABLE: starts the servers, assembles the packages and
# writes $work/NAME/inventory.yml.
make_fleet() {
    local fleet=$1 host profile family copy fault vars dir
    local hosts='{}'
    mkdir -p "$work/$fleet"
    while IFS='|' read -r host profile family copy fault vars; do
        [[ -n $vars ]] || vars='{}'
        dir=$work/$fleet/$host
        mkdir -p "$dir"
        [[ -d $work/packages/$family ]] ||
            "$source_dir/scripts/make-package" --family "$family" "$work/packages/$family" "$build_dir" >/dev/null ||
            fail "make-package --family $family failed"
        if [[ $copy != copy ]]; then
            "$source_dir/scripts/make-package" --family "$family" "$dir/pkg" "$build_dir" >/dev/null ||
                fail "make-package --family $family failed"
        fi
        timeout 900 "$kestrel_sim" serve --state "$dir/state" --profile "$source_dir/examples/profiles/$profile.json" \
            >"$dir/server.log" 2>&1 &
        server_pids+=($!)
        if [[ -n $fault ]]; then
            wait_for_server "$dir/state"
            # shellcheck disable=SC2086 # NAME VALUE
            "$kestrel_sim" fault --state "$dir/state" $fault >/dev/null || fail "$host: cannot inject $fault"
        fi
        hosts=$(jq -c --arg host "$host" --arg dir "$dir" --arg family "$family" --arg copy "$copy" \
            --argjson vars "$vars" --arg source "$work/packages/$family" \
            '.[$host] = ({
                kestrel_pmc_package_dir: ($dir + "/pkg"),
                kestrel_pmc_debug_log: ($dir + "/flash.debug.log"),
                kestrel_pmc_environment: {KESTREL_SIM: ($dir + "/state")}
             } + (if $copy == "copy" then {kestrel_pmc_package_source: $source} else {} end) + $vars)' <<<"$hosts")
    done
    for dir in "$work/$fleet"/*/; do wait_for_server "$dir/state"; done
    jq -n --argjson hosts "$hosts" '{kestrel_servers: {hosts: $hosts, vars: {
        ansible_connection: "local", ansible_python_interpreter: "/usr/bin/python3"}}}' \
        >"$work/$fleet/inventory.yml"
}

wait_for_server() {
    local tries=0
    until [[ -S $1/kestrel-sim.sock ]] && "$kestrel_sim" status --state "$1" >/dev/null 2>&1; do
        ((++tries < 1000)) || fail "kestrel-sim serve on $1 did not start listening"
        sleep 0.01
    done
}

fleet_hosts() { jq -r '.kestrel_servers.hosts | keys[]' "$work/$1/inventory.yml"; }

# play NAME FLEET PLAYBOOK EXPECTED_EXIT [ARGS...]: runs the playbook on the
# fleet with a fork per server, output in $work/NAME.out, the wall time in
# seconds in $elapsed.
play() {
    local name=$1 fleet=$2 playbook=$3 expected=$4
    shift 4
    local forks started status=0
    forks=$(fleet_hosts "$fleet" | wc -l)
    last_run=$work/$name.out
    started=$(date +%s%N)
    ansible-playbook -i "$work/$fleet/inventory.yml" --forks "$forks" "$playbook" "$@" >"$last_run" 2>&1 || status=$?
    elapsed=$((($(date +%s%N) - started) / 1000000))
    elapsed=$((elapsed / 1000)).$((elapsed % 1000 / 100))
    [[ $status == "$expected" ]] || fail "ansible-playbook ended with $status, expected $expected"
}

# Each host's outcome from the play recap: failed, changed or ok; "-" for
# a host the play never reached.
outcome() {
    local line
    line=$(grep -E "^$1 +: ok=" "$last_run" || true)
    if [[ -z $line ]]; then
        echo -
    elif [[ $line =~ (failed|unreachable)=[1-9] ]]; then
        echo failed
    elif [[ $line =~ changed=[1-9] ]]; then
        echo changed
    else
        echo ok
    fi
}

# expect_outcomes RUN FLEET HOST=OUTCOME...: the recap says so for each, and
# the run's line shows them all.
expect_outcomes() {
    local run=$1 fleet=$2
    shift 2
    local pair host want got shown=
    for pair in "$@"; do
        host=${pair%%=*}
        want=${pair#*=}
        got=$(outcome "$host")
        shown+="${shown:+, }$host $got"
        [[ $got == "$want" ]] || fail "$host's outcome is $got, expected $want"
    done
    echo "fleet: $run: $elapsed s, $(fleet_hosts "$fleet" | wc -l) servers: $shown"
}

# expect_fatal HOST TEXT: the host failed with a message holding TEXT.
expect_fatal() {
    grep -F "fatal: [$1]: FAILED!" "$last_run" | grep -qF -- "$2" || fail "$1 did not fail with: $2"
}

# What an update changes on a server, in one line.
snapshot() {
    "$kestrel_sim" status --state "$1/state" --json |
        jq -c "[($controller | .version, .mode, .flashSha256), .managementProcessor.haltCount,
            (.platform.healthDriver.records | length)]" || fail "kestrel-sim status on $1 failed"
}

# expect_updated DIR FAMILY: the controller runs the family's image at 3.4
# after one halt, with the update's health log record.
expect_updated() {
    local want
    want=$(jq -cn --arg digest "${digests[$2]}" '["3.4", "running firmware", $digest, 1, 1]')
    [[ $(snapshot "$1") == "$want" ]] || fail "${1##*/} is $(snapshot "$1"), expected $want"
}

# expect_untouched DIR VERSION: never halted, no health record, still at
# VERSION ("null" for none: a controller in its boot loader).
expect_untouched() {
    [[ $(snapshot "$1" | jq -c '[(.[0] | tostring), .[3], .[4]]') == "[\"$2\",0,0]" ]] ||
        fail "${1##*/} was touched: $(snapshot "$1")"
}

declare -A digests
for family in alder beryl cinder dunlin; do
    digests[$family]=$(image_digest "$source_dir/examples/package/images/$family.hex")
done

case_name=lint
last_run=$work/lint.out
for playbook in "$ansible_dir/update-pmc.yml" "$source_dir/tests/fleet/fleet.yml"; do
    ansible-playbook -i "$ansible_dir/inventory.sample.yml" --syntax-check "$playbook" >"$last_run" 2>&1 ||
        fail "ansible-playbook --syntax-check $playbook"
done
if command -v ansible-lint >/dev/null; then
    (cd "$ansible_dir" && ansible-lint --offline --nocolor) >"$last_run" 2>&1 || fail "ansible-lint"
    echo "fleet: lint: syntax check and ansible-lint ($(tail -n 1 "$last_run"))"
else
    echo "fleet: lint: syntax check; ansible-lint is not installed"
fi
pass

case_name=solo
make_fleet solo <<'TABLE'
solo01|beryl|beryl|copy||
TABLE
play solo solo "$source_dir/tests/fleet/fleet.yml" 0
expect_outcomes "one server alone" solo solo01=changed
expect_updated "$work/solo/solo01" beryl
solo_time=$elapsed
pass

case_name="first run"
# srv07's management processor refuses to halt its access to the
# controller, every time: the controller is never written.
make_fleet first <<'TABLE'
srv01|alder|alder|copy||
srv02|beryl|beryl|||
srv03|cinder|cinder|||
srv04|dunlin-boot-loader|dunlin|||
srv05|beryl-shared-memory|beryl|||
srv06|no-channel-driver|beryl|||
srv07|beryl|beryl||errorCodes ["0x8C:1","0x8B:1"]|
srv08|device-same|beryl|||
TABLE
halt_refused="Unable to halt access to the Power Management Controller!"
first_outcomes=(srv01=changed srv02=changed srv03=changed srv04=changed srv05=changed srv06=changed srv07=failed srv08=ok)
play first first "$source_dir/tests/fleet/fleet.yml" 2
expect_outcomes "first run" first "${first_outcomes[@]}"
expect_fatal srv07 "$halt_refused (last step: halting; firmware 1.6 before, 1.6 now)"
while IFS='|' read -r host family; do
    expect_updated "$work/first/$host" "$family"
done <<'TABLE'
srv01|alder
srv02|beryl
srv03|cinder
srv04|dunlin
srv05|beryl
srv06|beryl
TABLE
expect_untouched "$work/first/srv07" 1.6
expect_untouched "$work/first/srv08" 3.4
fleet_time=$elapsed
declare -A before
for host in $(fleet_hosts first); do before[$host]=$(snapshot "$work/first/$host"); done
pass

case_name="second run"
play second first "$source_dir/tests/fleet/fleet.yml" 2
expect_outcomes "second run" first "${first_outcomes[@]/=changed/=ok}"
expect_fatal srv07 "$halt_refused"
[[ $(grep -cE '^srv0[1-8] +: ok=[0-9]+ +changed=0 ' "$last_run") == 8 ]] || fail "a host reported a change"
for host in $(fleet_hosts first); do
    [[ $(snapshot "$work/first/$host") == "${before[$host]}" ]] ||
        fail "$host changed: ${before[$host]} before, $(snapshot "$work/first/$host") now"
done
pass

case_name="check mode"
# roll03's fault cannot be seen before an installation; roll06's management
# processor firmware is too old, which info already tells; roll07 is not
# listed in the package and set to be left alone; roll08's package is not
# on the server yet; roll09's package lacks the plug-in.
make_fleet rolling <<'TABLE'
roll01|beryl|beryl|||
roll02|beryl-boot-loader|beryl|||
roll03|beryl|beryl||errorCodes ["0x8C:1","0x8B:1"]|
roll04|beryl|beryl|||
roll05|device-newer|beryl|||
roll06|orla-gen1|beryl|||
roll07|not-listed|beryl|||{"kestrel_pmc_fail_when_not_applicable": false}
roll08|cinder|cinder|copy||
roll09|beryl|beryl|||
TABLE
rm "$work/rolling/roll09/pkg/KestrelInstaller64.so"
play check rolling "$source_dir/tests/fleet/fleet.yml" 2 --check
expect_outcomes "check mode" rolling roll01=changed roll02=changed roll03=changed roll04=changed roll05=ok \
    roll06=failed roll07=ok roll08=changed roll09=failed
expect_fatal roll06 "would fail, the plug-in refuses to install"
expect_fatal roll06 "Power Management Controller flash is not supported on this version of the Orla firmware."
grep -qF "would copy the package to $work/rolling/roll08/pkg" "$last_run" || fail "roll08's copy was not foretold"
[[ ! -e $work/rolling/roll08/pkg ]] || fail "check mode copied roll08's package"
expect_fatal roll09 "kestrel-host info gave no answer (exit code 3: kestrel-host: the plug-in"
while IFS='|' read -r host version; do
    expect_untouched "$work/rolling/$host" "$version"
done <<'TABLE'
roll01|1.6
roll02|null
roll03|1.6
roll04|1.6
roll05|4.0
roll06|1.6
roll07|1.6
roll08|1.6
roll09|1.6
TABLE
pass

case_name=rolling
rm -f "$work"/rolling/*/flash.debug.log
play rolling rolling "$ansible_dir/update-pmc.yml" 2
expect_outcomes "rolling run" rolling roll01=changed roll02=changed roll03=failed roll04=- roll05=- roll06=- \
    roll07=- roll08=- roll09=-
expect_fatal roll03 "$halt_refused"
expect_updated "$work/rolling/roll01" beryl
expect_updated "$work/rolling/roll02" beryl
for host in roll04 roll05 roll06 roll07 roll08 roll09; do
    [[ ! -e $work/rolling/$host/flash.debug.log ]] || fail "$host ran kestrel-host"
done
[[ ! -e $work/rolling/roll08/pkg ]] || fail "roll08's package was copied"
while IFS='|' read -r host version; do
    expect_untouched "$work/rolling/$host" "$version"
done <<'TABLE'
roll03|1.6
roll04|1.6
roll05|4.0
TABLE
pass

echo "fleet: wall time: 8 servers at once $fleet_time s, one server alone $solo_time s"
echo "fleet: $passed passed, 0 failed"
