#!/usr/bin/env bash
# Runs the sounder on this machine: the task programs built so far, in the
# order the unit starts them, on a simulated front end (the TR front end,
# or a Lumeko unit's FPGA), with a display's live view (sounder_view) of
# what they send. The sounder and the
# display each get a network namespace of their own, joined by a veth pair
# (10.0.0.1 and 10.0.0.2), as on a boat's network; this machine's own
# interfaces and routes are never touched. Everything else lives in a
# temporary root that is removed at the end.
#
#   ./scripts/run.sh [--product NAME] [--depth METRES] [--seconds N] [--verbose] [--no-build] [--help]
#
#   --product NAME   the product to be (default VX100): VX100, VX200, Skelda
#                    or Skelda7 on the simulated TR front end (a VX200
#                    reports no bottom), or Lumeko5pro on the simulated
#                    Lumeko FPGA, with ping_task_spi_sim as its ping task
#   --depth METRES   the simulated bottom in metres (default 15)
#   --seconds N      stop after N seconds of the live view (default 0: run
#                    until Ctrl-C or "quit")
#   --verbose        the task programs' own lines on the terminal too
#                    (otherwise they are shown only when a task fails)
#   --no-build       run what is built; install and build nothing
#   --help           this text
#
# While it runs, a line on standard input changes the simulation: a number
# of metres (or "depth N", N in metres too, up to two decimals) moves the
# bottom, "depth none" takes it away, and the simulator's other commands
# ("second-echo on", "fault no-reply", "fault late-reply MS", ...) are
# passed on as they are; "quit" stops the run. Every line gets an answer:
# what was done, or why it was refused (the simulator's own refusal too).
# Ctrl-C, "quit" or the end of --seconds stops every process the run
# started, removes both namespaces and the temporary root.
#
# Needs root (or sudo) for the network namespaces; installs what is missing
# (apt-get) and builds in build/native-asan, the tree that scripts/test.sh
# tests, one run at a time.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/common.sh
source "$top/scripts/common.sh"

# The run's own messages go to the standard output and error it was started
# with, kept here: a Ctrl-C that comes while a task starts runs its trap
# under that task's redirection into its log, which the clean-up deletes.
exec {out}>&1 {err}>&2

product=VX100
depth_m=15
seconds=0
verbose=
build=1

# The products that run here, each with the front end it pings: "tr" the
# two-channel TR front end behind its UART link, the program tr_frontend_sim
# on pseudo-terminals, pinged by ping_task; "lumeko" the Lumeko FPGA behind
# its SPI driver, simulated inside the test-only ping_task_spi_sim (the ping
# task's own entry on a factory that puts simulated front ends behind the
# FPGA device paths), which runs in place of ping_task.
products=(VX100 VX200 Skelda Skelda7 Lumeko5pro)
declare -A front_end=([VX100]=tr [VX200]=tr [Skelda]=tr [Skelda7]=tr [Lumeko5pro]=lumeko)
# The model variable of a product whose name on the display is not the one
# in its variable (PRODUCT_ID_<name> otherwise).
declare -A model_variable=([Lumeko5pro]=PRODUCT_ID_LUMEKO5pro)

# The task programs in the order the unit starts them: the database first,
# the error handler last (it supervises the tasks whose PID files it finds
# when it starts). Each program decides itself whether it runs on the
# product (the Vodoz2 bridge only on a VX370, the master bottom task only on
# a VX570) and ends at once when it does not.
tasks=(database_task led_task environment_monitor_task eth_rx_task eth_tx_task spc_rx_task spc_tx_task
       master_bottom_task dezez_task ping_task error_handler_task)

# The usage above; exits with $1 (0: asked for, on standard output).
usage() {
    local status=${1:-2}
    sed -n '/^#   .\/scripts\/run.sh \[/,/^# Needs root/{/^# Needs root/!p}' "$0" | sed 's/^# \{0,1\}//' |
        if [ "$status" -eq 0 ]; then cat; else cat >&2; fi
    exit "$status"
}

say() {
    echo "run.sh: $*" >&"$out"
}

fail() {
    echo "run.sh: $*" >&"$err"
    exit 1
}

# Centimetres of a depth in metres ("15", "12.5", "0.35") into cm; empty
# when it is not one.
centimetres() {
    local text=$1 whole fraction
    cm=
    [[ $text =~ ^([0-9]{1,5})(\.([0-9]{1,2}))?$ ]] || return 0
    whole=${BASH_REMATCH[1]}
    fraction=${BASH_REMATCH[3]}
    fraction=${fraction}00
    cm=$((10#$whole * 100 + 10#${fraction:0:2}))
}

while [ $# -gt 0 ]; do
    case "$1" in
        --product) [ $# -ge 2 ] || usage; product=$2; shift 2 ;;
        --depth) [ $# -ge 2 ] || usage; depth_m=$2; shift 2 ;;
        --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
        --verbose) verbose=1; shift ;;
        --no-build) build=; shift ;;
        -h|--help) usage 0 ;;
        *) echo "run.sh: unknown option $1" >&2; usage ;;
    esac
done

[[ $seconds =~ ^[0-9]{1,6}$ ]] || fail "--seconds takes a whole number of seconds, not \"$seconds\""
centimetres "$depth_m"
depth_cm=$cm
[ -n "$depth_cm" ] || fail "--depth takes metres (up to two decimals, at most 99999.99), not \"$depth_m\""
served=
for p in "${products[@]}"; do
    [ "$p" != "$product" ] || served=1
done
[ -n "$served" ] || fail "the product \"$product\" does not run here yet; products that run: ${products[*]}"

# The programs of the run: the tasks, the simulator (on a Lumeko unit it
# only writes the transducer's library entry) and the view.
if [ "${front_end[$product]}" = lumeko ]; then
    tasks=("${tasks[@]/#ping_task/ping_task_spi_sim}")
fi
programs=("${tasks[@]}" tr_frontend_sim sounder_view)

# Ninja's "[n/N] what" lines as one line that is rewritten in place on a
# terminal, and elsewhere as a line at each tenth of the way; the other
# lines (a compiler's errors and warnings) as they come.
build_progress() {
    local line width=80 shown="" tenth=-1 step total
    if [ -t "$out" ]; then
        width=$(stty size <&"$out" 2>/dev/null | cut -d' ' -f2)
        [[ $width =~ ^[0-9]+$ ]] && [ "$width" -gt 20 ] || width=80
    fi
    while IFS= read -r line; do
        if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]]; then
            step=${BASH_REMATCH[1]}
            total=${BASH_REMATCH[2]}
            if [ -t "$out" ]; then
                printf '\r\033[K%s' "${line:0:$((width - 1))}" >&"$out"
                shown=1
            elif [ "$step" -gt 0 ] && [ $((step * 10 / total)) -gt "$tenth" ]; then
                tenth=$((step * 10 / total))
                say "building: $step of $total steps done"
            fi
            # (Ninja runs again, with steps of its own, after CMake has
            # checked the tree.)
            [ "$step" -lt "$total" ] || tenth=-1
            continue
        fi
        case "$line" in
            "ninja: no work to do."|"-- "*) continue ;;
        esac
        if [ -n "$shown" ]; then
            printf '\r\033[K' >&"$out"
            shown=
        fi
        printf '%s\n' "$line" >&"$out"
    done
    [ -z "$shown" ] || printf '\r\033[K' >&"$out"
}

if [ -n "$build" ]; then
    # One build at a time in the tree: a second run waits for the first's.
    mkdir -p "$top/build"
    build_lock_file=$native_build.lock
    exec {build_lock}>>"$build_lock_file"
    if ! flock -n "$build_lock"; then
        say "another run is building in $native_build: waiting for it to finish ($build_lock_file)"
        flock "$build_lock"
    fi
    install_missing "${native_packages[@]}" || exit 1
    [ -f "$native_build/CMakeCache.txt" ] || configure_native
    say "building ${programs[*]} in $native_build (a first build takes several minutes)"
    if ! NINJA_STATUS='[%f/%t] ' cmake --build "$native_build" -j "$(nproc 2>/dev/null || echo 2)" \
        $(printf -- '--target %s ' "${programs[@]}") 2>&1 | build_progress; then
        fail "the build failed (its errors are above)"
    fi
    exec {build_lock}>&-
    say "built"
fi
declare -A program_path
for p in "${programs[@]}"; do
    program_path[$p]=$(find "$native_build/vx_sounders" -type f -name "$p" -perm -u+x -print -quit 2>/dev/null || true)
    [ -n "${program_path[$p]}" ] || fail "$p is not built in $native_build (run without --no-build)"
done

if [ "$(id -u)" -ne 0 ]; then
    say "the sounder and the display run in two network namespaces of their own (ip netns), which needs root"
    command -v sudo >/dev/null || fail "run it as root"
    say "asking sudo"
    exec sudo -- "$0" --no-build --product "$product" --depth "$depth_m" --seconds "$seconds" ${verbose:+--verbose}
fi

# ---- the run's namespaces and temporary root ---------------------------------

run=vxrun-$$
sounder_ns=$run-sounder
display_ns=$run-display
root=
namespaces=()
# Each run holds the lock file of its name while it lives: namespaces of a
# run whose lock file is there and held by no one were left by a run that
# ended without removing them. A run's process id alone proves nothing: a
# run in another PID namespace (a container) is not visible here.
lock_dir=/run/lock
run_lock=

# Processes of the namespace $1, stopped: SIGTERM, then SIGKILL to those
# still there after three seconds. False when some are left.
stop_namespace() {
    local ns=$1 pids round
    for round in 1 2 3 4 5 6 7; do
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -n "$pids" ] || return 0
        if [ "$round" -le 6 ]; then
            # shellcheck disable=SC2086
            kill -TERM $pids 2>/dev/null || true
        else
            # shellcheck disable=SC2086
            kill -KILL $pids 2>/dev/null || true
        fi
        sleep 0.5
    done
    [ -z "$(ip netns pids "$ns" 2>/dev/null || true)" ]
}

cleanup() {
    local status=$? left=
    trap - EXIT INT TERM
    set +e
    exec 1>&"$out" 2>&"$err"
    for ns in "${namespaces[@]}"; do
        stop_namespace "$ns" || { echo "run.sh: processes left in $ns: $(ip netns pids "$ns")" >&2; left=1; }
        ip netns delete "$ns" || left=1
    done
    if [ -n "$root" ]; then
        rm -rf -- "$root" || left=1
    fi
    if [ -n "$left" ]; then
        # The lock file stays: once this run has ended, the next one removes
        # what is left.
        echo "run.sh: could not remove everything the run made" >&2
        [ "$status" -ne 0 ] || status=1
    else
        [ -z "$run_lock" ] || rm -f -- "$lock_dir/$run.lock"
        [ ${#namespaces[@]} -eq 0 ] || say "stopped; removed ${namespaces[*]} and $root"
    fi
    exit "$status"
}
trap cleanup EXIT
# Ctrl-C and SIGTERM end the run at once while it starts; once it runs, they
# only note the stop, which the run loop then makes: leaving the shell from
# a trap that interrupted the loop's read crashes bash 5.2 now and then
# (SIGSEGV), before the clean-up has removed what the run made. From here
# on this shell runs no command or process substitution, $(...) or <(...):
# bash 5.2 parses one as it runs it, and a trap that comes during that
# parse is parsed inside it and fails ("interrupt trap: unexpected EOF
# while looking for matching `)'"), so the stop is lost or the run ends
# with that error. Subshells (a pipeline's loop, the clean-up once the
# traps are off) may.
running=
stop=
trap 'if [ -n "$running" ]; then stop=int; else echo >&"$out"; say "Ctrl-C: stopping"; exit 0; fi' INT
trap 'if [ -n "$running" ]; then stop=term; else say "terminated: stopping"; exit 143; fi' TERM

mkdir -p "$lock_dir"
exec {run_lock}>>"$lock_dir/$run.lock"
flock -n "$run_lock" ||
    fail "$lock_dir/$run.lock is held: a run of the same process id in another PID namespace uses the name $run; start again"

# Namespaces that earlier runs left: those of a run whose lock is free are
# stopped and go (any of this run's name too: this run holds its lock);
# those of a run that holds its lock are its own; those without a lock file
# are not known to be abandoned and stay.
{ ip netns list 2>/dev/null || true; } | sed -n 's/^\(vxrun-[0-9]*-\(sounder\|display\)\)\( .*\)\{0,1\}$/\1/p' |
while read -r ns; do
    owner=${ns%-*}
    if [ "$owner" = "$run" ] || { [ -e "$lock_dir/$owner.lock" ] && flock -n "$lock_dir/$owner.lock" true; }; then
        say "removing $ns, left by a run that ended without removing it"
        stop_namespace "$ns" && ip netns delete "$ns" || true
        if [ "$owner" != "$run" ] && ! ip netns list 2>/dev/null | grep -q "^$owner-"; then
            flock -n "$lock_dir/$owner.lock" rm -f -- "$lock_dir/$owner.lock" || true
        fi
    elif [ ! -e "$lock_dir/$owner.lock" ]; then
        say "leaving $ns: no run is known to have left it (without $lock_dir/$owner.lock); if none uses it: ip netns delete $ns"
    fi
done

# As mktemp -d makes it.
root=
for _ in 1 2 3 4 5 6 7 8; do
    candidate=${TMPDIR:-/tmp}/$run.$SRANDOM
    if mkdir -m 0700 -- "$candidate" 2>/dev/null; then
        root=$candidate
        break
    fi
done
[ -n "$root" ] || fail "cannot make a directory in ${TMPDIR:-/tmp}"
for ns in "$sounder_ns" "$display_ns"; do
    ip netns add "$ns" || fail "cannot make the network namespace $ns"
    namespaces+=("$ns")
    ip -n "$ns" link set lo up
done
# The pair is made inside the sounder's namespace with its display end in
# the display's, so no interface ever appears in this machine's own.
ip -n "$sounder_ns" link add vxsounder type veth peer name vxdisplay netns "$display_ns"
ip -n "$sounder_ns" addr add 10.0.0.1/8 brd + dev vxsounder
ip -n "$display_ns" addr add 10.0.0.2/8 brd + dev vxdisplay
for end in "$sounder_ns vxsounder" "$display_ns vxdisplay"; do
    set -- $end
    ip -n "$1" link set "$2" up
    # The sounder sends to the group 224.0.0.1 over the pair.
    ip -n "$1" route add 224.0.0.0/4 dev "$2"
done
set --

# ---- the unit: directories, pipes, sensor files, environment -------------------

mkdir -p "$root"/{nonpersisted,pid,pipes,fpga,adc,config,log,recordings,transducers,application,bin}
for dir in persisted backup1 backup2; do
    mkdir -p "$root/$dir/SystemData" "$root/$dir/PingParameters"
done
mkdir -p "$root/reset"

pipe_variables=(IPC_PING_TASK IPC_SPT_PING_TASK IPC_ETH_RX_TASK IPC_ETH_TX_TASK IPC_MASTER_BOTTOM_TASK
                IPC_SPC_RX_TASK IPC_SPC_TX_TASK IPC_DATABASE_TASK IPC_ERROR_HANDLER_TASK
                IPC_ENVIRONMENT_MONITOR_TASK IPC_LED_TASK IPC_DEZEZ_TASK)
unit_env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for variable in "${pipe_variables[@]}"; do
    mkfifo -m 0600 "$root/pipes/$variable"
    unit_env+=("$variable=$root/pipes/$variable")
done

# The model variables with the part numbers the tests give them (one table,
# TestSupport/ModelVariables.h), and the product's part number in PRODUCT_ID.
model_table="$top/vx_sounders/TestSupport/ModelVariables.h"
product_variable=${model_variable[$product]:-PRODUCT_ID_$product}
product_id=
grep -o '{"PRODUCT_ID_[A-Za-z0-9]*", *"[A-Z0-9]*"}' "$model_table" | tr -d '{}",' >"$root/model-variables" || true
while read -r variable part; do
    unit_env+=("$variable=$part")
    [ "$variable" != "$product_variable" ] || product_id=$part-01
done <"$root/model-variables"
[ -n "$product_id" ] || fail "$product_variable is not in $model_table"

# Sensor values as the board's ADC files hold them (12-bit counts): the
# sense resistor of a 200 W transducer, 10 kilo-ohms (4.7 on a VX200, whose
# band is lower), 25 degC ambient, 15 degC water, a 12 V supply (the VX100
# family's conversions; the supply's divider of the Lumeko and Skelda units
# gives twice the counts). A Lumeko unit reads its sense resistor from the
# FPGA instead.
if [ "$product" = VX200 ]; then
    echo 1396 >"$root/adc/xdcr-sense"
else
    echo 2094 >"$root/adc/xdcr-sense"
fi
echo 2280 >"$root/adc/ambient-temp"
echo 2487 >"$root/adc/water-temp"
case "$product" in
    Lumeko5pro|Skelda|Skelda7) echo 2730 >"$root/adc/battery-volts" ;;
    *) echo 1365 >"$root/adc/battery-volts" ;;
esac
echo 0 >"$root/adc/speed-sense"
echo 0 >"$root/config/AmbientTempCal.txt"
: >"$root/config/config.txt"
# An upgrade never reboots this machine.
printf '#!/bin/sh\necho "dezez_task asked for a reboot: not done in a run on this machine"\n' >"$root/bin/reboot"
chmod 755 "$root/bin/reboot"

unit_env+=(
    "PRODUCT_ID=$product_id"
    EMBEDDED_SERIAL_NUMBER_OVERRIDE=1000
    "SERIAL_NUMBER_FILE=$root/config/SerialNumber"
    HARDWARE_PRESENT=1
    "NONPERSISTED_DATABASE_ROOT=$root/nonpersisted"
    "PERSISTED_DATABASE_ROOT=$root/persisted"
    "DATABASE_DIR_SYSTEM_DATA=$root/persisted/SystemData"
    "DATABASE_DIR_PING_PARAMETERS=$root/persisted/PingParameters"
    "BACKUP1_ROOT=$root/backup1"
    "BACKUP2_ROOT=$root/backup2"
    "BACKUP_DATABASE_1_TAG_FILE=$root/backup1/TagFile.txt"
    "BACKUP_DATABASE_2_TAG_FILE=$root/backup2/TagFile.txt"
    "RESET_DATABASE_PATH=$root/reset"
    RESET_DATABASE_FILENAME=ResetDatabase
    "PID_LOCATION=$root/pid"
    PRIMARY_PING_TASK_FILE_EXTENSTION=_1
    SECONDARY_PING_TASK_FILE_EXTENSTION=_0
    "PING_RATE_FILE=$root/nonpersisted/PingRate.txt"
    "RECORDED_DATA_STORE=$root/recordings"
    "RECORDED_DATA_TEMP_FILE=$root/nonpersisted/RecordedData.tmp"
    "RECORDED_DATA_PLAYBACK_START_STOP_FILE_LOCATION=$root/config"
    "SUPPORTED_TRANSDUCER_DIR=$root/transducers"
    TRANSDUCER_ID_FILE_PREFIX=TransducerId
    "ROOT_DIR=$root"
    "SOUNDER_ROOT_DIR=$root"
    "PRODUCTION_TEST_RECORD=$root/config/config.txt"
    "XDCR_SENSE_ADC_FILE=$root/adc/xdcr-sense"
    "AMBIENT_TEMP_ADC_FILE=$root/adc/ambient-temp"
    "WATER_TEMP_ADC_FILE=$root/adc/water-temp"
    "BATTERY_VOLTS_ADC_FILE=$root/adc/battery-volts"
    "WATER_SPEED_SENSE_FILE=$root/adc/speed-sense"
    "AMBIENT_TEMP_CAL_FIGURE_FILE=$root/config/AmbientTempCal.txt"
    "LED_DEVICE_PATH=$root/led"
    "SCREEN_BRIGHTNESS_FILE=$root/brightness"
    "DEZEZ_APPLICATION_DIR=$root/application"
    "DEZEZ_INSTALL_SCRIPT=$root/application/DobInstall.sh"
    "DEZEZ_REBOOT_PROGRAM=$root/bin/reboot"
    "DOB_DUMP_LOCATION=$root/application/dump.dob"
    "DOB_EXE_LOCATION=$root/application/app.exe"
    "DOB_PAYLOAD_LOCATION=$root/application/payload.bin"
    "VX_SOUNDER_UPGRADE_INFO=$root/application/result.txt"
)
# The front end's device paths, and its control file: the simulator's
# scene and fault lines ("depth 1500"), read again whenever it changes.
control=$root/fpga/control
if [ "${front_end[$product]}" = lumeko ]; then
    # ping_task_spi_sim opens the simulated Lumeko FPGA at channel 0's path,
    # the FPGA of both channels; model lines count only when it starts.
    unit_env+=(
        "FPGA_CHANNEL_0_COMMS=$root/fpga/fpga_spi0"
        "FPGA_CHANNEL_1_COMMS=$root/fpga/fpga_spi1"
        "VX_TEST_SPI_CONTROL=$control"
        "VX_TEST_SPI_LOG=$root/log/transactions.log"
    )
else
    unit_env+=(
        "FPGA_CHANNEL_0_COMMS=$root/fpga/fpga_channel_0"
        "FPGA_CHANNEL_1_COMMS=$root/fpga/fpga_channel_1"
    )
fi
# The sanitizers' settings of the build, where the caller gave them.
for variable in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -z "${!variable:-}" ] || unit_env+=("$variable=${!variable}")
done

# Runs $2... in namespace $1 with the unit's environment only.
in_namespace() {
    local ns=$1
    shift
    # Neither the run's lock nor its terminal's copies go to the unit's
    # programs: the lock is free once the run's own process has ended.
    ip netns exec "$ns" env -i "${unit_env[@]}" "$@" {run_lock}>&- {out}>&- {err}>&-
}

# Where a task's lines go, into $log (not a command substitution: see the
# traps).
task_log() {
    if [ -n "$verbose" ]; then
        log=/dev/stdout
    else
        log=$root/log/$1.log
    fi
}

show_log() {
    [ -n "$verbose" ] || { echo "--- $1:"; tail -n 20 "$root/log/$1.log"; } >&"$err"
}

# ---- start ----------------------------------------------------------------

say "$product (PRODUCT_ID $product_id, serial number 1000) in namespace $sounder_ns at 10.0.0.1, the display in $display_ns at 10.0.0.2; root $root"
if [ "${front_end[$product]}" = lumeko ]; then
    # The transducer of the simulated scene, library entry 0, which the
    # system settings choose by default.
    task_log tr_frontend_sim
    if ! "${program_path[tr_frontend_sim]}" --library-entry "$root/transducers/TransducerId0.bin" \
        >"$log" 2>&1; then
        show_log tr_frontend_sim
        fail "the transducer's library entry could not be written"
    fi
    printf 'model FPGA_CHANNEL_0_COMMS lumeko\ndepth %s\n' "$depth_cm" >"$control"
    say "simulated Lumeko FPGA in ping_task_spi_sim: bottom at $depth_m m"
else
    echo "depth $depth_cm" >"$control"
    # The simulator also gives the transducer library its transducer, entry 0,
    # which the system settings of these products choose by default.
    task_log tr_frontend_sim
    in_namespace "$sounder_ns" "${program_path[tr_frontend_sim]}" --links "$root/fpga" --depth-cm "$depth_cm" \
        --control "$control" --log "$root/log/transactions.log" --library-entry "$root/transducers/TransducerId0.bin" \
        </dev/null >"$log" 2>&1 &
    for ((i = 0; i < 100; i++)); do
        [ ! -e "$root/fpga/fpga_channel_1" ] || break
        sleep 0.1
    done
    [ -e "$root/fpga/fpga_channel_1" ] || { show_log tr_frontend_sim; fail "the simulated front end did not start"; }
    say "simulated TR front end: bottom at $depth_m m"
fi

for task in "${tasks[@]}"; do
    task_log "$task"
    if ! in_namespace "$sounder_ns" "${program_path[$task]}" </dev/null >>"$log" 2>&1; then
        show_log "$task"
        fail "$task did not start"
    fi
done
say "started: ${tasks[*]}"

in_namespace "$display_ns" "${program_path[sounder_view]}" --sounder 10.0.0.1 </dev/null &
view=$!
if [ "$seconds" -gt 0 ]; then
    say "type a depth in metres and Enter to move the bottom (or \"depth none\", or a simulator command); \"quit\" or Ctrl-C stops (or the end of $seconds s)"
else
    say "type a depth in metres and Enter to move the bottom (or \"depth none\", or a simulator command); \"quit\" or Ctrl-C stops"
fi

# ---- run -----------------------------------------------------------------

# The simulator's output, where it says why it refused a line: the TR front
# end's own, or that of ping_task_spi_sim, which holds the Lumeko FPGA.
if [ "${front_end[$product]}" = lumeko ]; then
    simulator_log=$root/log/ping_task_spi_sim.log
else
    simulator_log=$root/log/tr_frontend_sim.log
fi
# Read from where it stands now, through a descriptor of its own: what is
# there of a line without its newline waits in simulator_partial.
simulator_fd=
simulator_partial=
if [ -z "$verbose" ] && exec {simulator_fd}<"$simulator_log"; then
    while IFS= read -r -u "$simulator_fd" simulator_partial; do :; done
fi
# The last line passed to the simulator, until its refusal is shown: the
# simulator applies every line of the control file again at each change,
# so it refuses a line again whenever a later one comes.
passed=

# Adds a line to the control file. The simulator reads the file whenever it
# changes and applies its lines in order, so the file keeps every line: one
# typed right after another is applied even when the simulator looks only
# once for both. A new file renamed into place is never read half-written.
control_line() {
    local next=$control.next
    { cat -- "$control" 2>/dev/null || true; printf '%s\n' "$1"; } >"$next" && mv -f -- "$next" "$control"
}

# The simulator's refusal of the line passed, once it is written, as the
# run's own line (with --verbose its output is on the terminal already).
report_refusals() {
    [ -n "$simulator_fd" ] || return 0
    local LC_ALL=C line
    # Whole lines only: the rest is read at the next look.
    while IFS= read -r -u "$simulator_fd" line; do
        line=$simulator_partial$line
        simulator_partial=
        if [ -n "$passed" ] && [[ $line =~ :\ ([a-z ]*not understood: \".*\")$ ]] &&
            [[ $line == *": \"$passed\"" ]]; then
            say "the simulator refused it: ${BASH_REMATCH[1]}"
            passed=
        fi
    done
    simulator_partial+=$line
}

# One line of standard input: a depth, a simulator command or "quit"; each
# gets an answer.
take_line() {
    local line=$1 depth cm
    line=${line#"${line%%[![:space:]]*}"}
    line=${line%"${line##*[![:space:]]}"}
    case "$line" in
        "") return 0 ;;
        quit|q) report_refusals; say "quit: stopping"; exit 0 ;;
    esac
    if [[ $line =~ ^depth[[:space:]]+none$ ]]; then
        control_line "depth none"
        say "simulated bottom taken away (the view shows \"depth none\")"
        return 0
    elif [[ $line =~ ^depth([[:space:]]+(.*))?$ ]]; then
        depth=${BASH_REMATCH[2]}
    elif [[ $line =~ ^[-+.0-9] ]]; then
        depth=$line
    else
        control_line "$line"
        passed=$line
        say "passed to the simulator: $line"
        return 0
    fi
    centimetres "$depth"
    if [ -z "$cm" ]; then
        say "not done: a depth is metres with up to two decimals (0 to 99999.99) or \"none\", not \"$depth\""
        return 0
    fi
    control_line "depth $cm"
    say "simulated bottom moved to $depth m"
}

running=1
started=$SECONDS
input=1
# What arrived of a line before a read timed out: read keeps it, spaces and
# all, in its variable, and the next read completes it.
partial=
while :; do
    if [ "$seconds" -gt 0 ] && [ $((SECONDS - started)) -ge "$seconds" ]; then
        say "$seconds s: stopping"
        break
    fi
    case "$stop" in
        int) echo >&"$out"; say "Ctrl-C: stopping"; exit 0 ;;
        term) say "terminated: stopping"; exit 143 ;;
    esac
    # (A Ctrl-C that came meanwhile ended the view too.)
    kill -0 "$view" 2>/dev/null || [ -n "$stop" ] || fail "sounder_view ended"
    report_refusals
    if [ -n "$input" ]; then
        rc=0
        line=
        IFS= read -r -t 1 line || rc=$?
        if [ "$rc" -eq 0 ]; then
            take_line "$partial$line"
            partial=
        elif [ "$rc" -gt 128 ]; then
            partial+=$line
        else
            # End of standard input: a last line without its newline is
            # still a line; the run goes on without input.
            [ -z "$partial$line" ] || take_line "$partial$line"
            partial=
            input=
        fi
    else
        sleep 1
    fi
done
exit 0
