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
#   --verbose        the programs' own lines on the run's output too, each
#                    whole (otherwise they are shown only when a task fails)
#   --no-build       run what is built; install and build nothing
#   --help           this text
#
# While it runs, a line on standard input changes the simulation: a number
# of metres (or "depth N", N in metres too, up to two decimals) moves the
# bottom, "depth none" takes it away, and the simulator's other commands
# ("second-echo on", "fault no-reply", "fault late-reply MS", ...) are
# passed on as they are; "quit" stops the run. Every line gets an answer:
# what was done, or why it was refused (the simulator's own refusal too; a
# line holding a NUL byte or longer than 1024 bytes, the run's). A program
# of the run that ends while it runs is said, and the answers say what that
# means. Ctrl-C, SIGTERM, "quit" or the end of --seconds stops every process
# the run started, removes both namespaces and the temporary root. A run
# killed before it could (SIGKILL) leaves its task programs running in its
# namespaces, the namespaces, the temporary root and its lock file: the
# next run that can see those programs stops and removes them, saying so;
# one that cannot (in a PID namespace of its own) says so and leaves them.
# Output left unread (a pager at its first page, Ctrl-S) stops nothing: the
# lines beyond 256 KiB are dropped, and their count said once it is read.
#
# Needs root (or sudo) for the network namespaces; installs what is missing
# (apt-get) and builds in build/native-run, the run's own tree (release, no
# sanitizers: their allocator keeps freed memory aside, and a run under them
# grows for hours), one build at a time. The run itself is the program
# sounder_run (vx_sounders/Tools/), which this script hands over to once all
# is built: its input, its processes, its lock and what it removes are its
# own.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/common.sh
source "$top/scripts/common.sh"

product=VX100
depth_m=15
seconds=0
verbose=
build=1

# The usage above; exits with $1 (0: asked for, on standard output).
usage() {
    local status=${1:-2}
    sed -n '/^#   .\/scripts\/run.sh \[/,/^# Needs root/{/^# Needs root/!p}' "$0" | sed 's/^# \{0,1\}//' |
        if [ "$status" -eq 0 ]; then cat; else cat >&2; fi
    exit "$status"
}

say() {
    echo "run.sh: $*"
}

fail() {
    echo "run.sh: $*" >&2
    exit 1
}

# An option that takes a value ($1) given none: said, with the usage.
needs_value() {
    echo "run.sh: $1 needs a value ($2)" >&2
    usage
}

while [ $# -gt 0 ]; do
    case "$1" in
        --product) [ $# -ge 2 ] || needs_value "$1" "the product's name"; product=$2; shift 2 ;;
        --depth) [ $# -ge 2 ] || needs_value "$1" "metres"; depth_m=$2; shift 2 ;;
        --seconds) [ $# -ge 2 ] || needs_value "$1" "seconds"; seconds=$2; shift 2 ;;
        --verbose) verbose=1; shift ;;
        --no-build) build=; shift ;;
        -h|--help) usage 0 ;;
        *) echo "run.sh: unknown option $1" >&2; usage ;;
    esac
done

# The values are checked before anything is installed or built, with the
# words and rules of sounder_run's own check (which checks them again): the
# products are those it runs.
run_products=(VX100 VX200 Skelda Skelda7 Lumeko5pro)
[[ $seconds =~ ^[0-9]{1,6}$ ]] || fail "--seconds takes a whole number of seconds, not \"$seconds\""
[[ $depth_m =~ ^[0-9]{1,5}(\.[0-9]{1,2})?$ ]] ||
    fail "--depth takes metres (up to two decimals, at most 99999.99), not \"$depth_m\""
known=
for p in "${run_products[@]}"; do
    [ "$p" != "$product" ] || known=1
done
[ -n "$known" ] ||
    fail "the product \"$product\" does not run here yet; products that run: ${run_products[*]}"
run_options=(--product "$product" --depth "$depth_m" --seconds "$seconds" ${verbose:+--verbose})
run_program=$run_build/vx_sounders/Tools/sounder_run

# Ninja's "[n/N] what" lines as one line that is rewritten in place on a
# terminal, and elsewhere as a line at each tenth of the way; the other
# lines (a compiler's errors and warnings) as they come.
build_progress() {
    local line width=80 shown="" tenth=-1 step total
    if [ -t 1 ]; then
        width=$(stty size <&1 2>/dev/null | cut -d' ' -f2)
        [[ $width =~ ^[0-9]+$ ]] && [ "$width" -gt 20 ] || width=80
    fi
    while IFS= read -r line; do
        if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]]; then
            step=${BASH_REMATCH[1]}
            total=${BASH_REMATCH[2]}
            if [ -t 1 ]; then
                printf '\r\033[K%s' "${line:0:$((width - 1))}"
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
            printf '\r\033[K'
            shown=
        fi
        printf '%s\n' "$line"
    done
    [ -z "$shown" ] || printf '\r\033[K'
}

# Builds the targets $@ in the native tree, its progress shown.
build_targets() {
    NINJA_STATUS='[%f/%t] ' cmake --build "$run_build" -j "$(nproc 2>/dev/null || echo 2)" \
        $(printf -- '--target %s ' "$@") 2>&1 | build_progress ||
        fail "the build failed (its errors are above)"
}

if [ -n "$build" ]; then
    # One build at a time in the tree: a second run waits for the first's.
    mkdir -p "$top/build"
    build_lock_file=$run_build.lock
    exec {build_lock}>>"$build_lock_file"
    if ! flock -n "$build_lock"; then
        say "another run is building in $run_build: waiting for it to finish ($build_lock_file)"
        flock "$build_lock"
    fi
    install_missing "${native_packages[@]}" || exit 1
    [ -f "$run_build/CMakeCache.txt" ] || configure_run
    # The run's own program first: it checks the options and knows the
    # programs of the product.
    say "building sounder_run in $run_build (a first build takes several minutes)"
    build_targets sounder_run
fi
[ -x "$run_program" ] || fail "sounder_run is not built in $run_build (run without --no-build)"
listed=$("$run_program" --list-programs "${run_options[@]}") || exit 1
mapfile -t programs <<<"$listed"
if [ -n "$build" ]; then
    say "building ${programs[*]} in $run_build"
    build_targets "${programs[@]}"
    exec {build_lock}>&-
    say "built"
fi
program_paths=()
for p in "${programs[@]}"; do
    path=$(find "$run_build/vx_sounders" -type f -name "$p" -perm -u+x -print -quit 2>/dev/null || true)
    [ -n "$path" ] || fail "$p is not built in $run_build (run without --no-build)"
    program_paths+=(--program "$path")
done

if [ "$(id -u)" -ne 0 ]; then
    say "the sounder and the display run in two network namespaces of their own (ip netns), which needs root"
    command -v sudo >/dev/null || fail "run it as root"
    say "asking sudo"
    exec sudo -- env VX_RUN_TREE="$run_build" "$0" --no-build "${run_options[@]}"
fi

exec "$run_program" "${run_options[@]}" "${program_paths[@]}"
