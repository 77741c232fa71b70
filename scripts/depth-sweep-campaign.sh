#!/bin/sh
# A long run of the depth sweep: seeds FIRST..LAST of each family, each run
# a process of its own in a network namespace of its own, JOBS at a time at
# low priority, then a summary of which seeds of which family failed and
# why (the first line of each failure), with the line that replays each.
#
#   scripts/depth-sweep-campaign.sh [-s STEPS] [-j JOBS] [-f FAMILY]... [-b BUILD] [-o DIR] FIRST LAST
#
# STEPS: steps a run (8); JOBS: runs at a time (4); FAMILY: VX370, VX470,
# VX570, VX100 or Lumeko5pro, as many as wanted (every family by default);
# BUILD: the native build tree (build/native-asan); DIR: where each run's
# output is kept (a new directory under /tmp). Needs unshare (root).
# A run already done in DIR (its output ends with its verdict) is not run
# again, so an interrupted campaign goes on where it stopped.

set -eu

steps=8
jobs=4
families=""
build=build/native-asan
out=""
while getopts s:j:f:b:o: option; do
    case $option in
        s) steps=$OPTARG ;;
        j) jobs=$OPTARG ;;
        f) families="$families $OPTARG" ;;
        b) build=$OPTARG ;;
        o) out=$OPTARG ;;
        *) sed -n '2,15p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -ne 2 ]; then
    sed -n '2,15p' "$0" >&2
    exit 2
fi
first=$1
last=$2
[ -n "$families" ] || families="VX370 VX470 VX570 VX100 Lumeko5pro"
program=$(cd "$build" && pwd)/vx_sounders/PingTask/PingTaskDepthSweep_test
[ -x "$program" ] || { echo "no $program: build it first" >&2; exit 1; }
[ -n "$out" ] || out=$(mktemp -d /tmp/depth-sweep-campaign.XXXXXX)
mkdir -p "$out"
echo "depth sweep: seeds $first..$last, $steps steps, families:$families; $jobs at a time; output in $out"

# The sanitizers' settings of the test suites, unless the caller has its own.
: "${ASAN_OPTIONS:=detect_leaks=1:abort_on_error=1}"
: "${UBSAN_OPTIONS:=print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS UBSAN_OPTIONS out steps program

# Seed by seed, every family at each, so that a campaign stopped early has
# as many seeds of each.
seed=$first
while [ "$seed" -le "$last" ]; do
    for family in $families; do
        echo "$family $seed"
    done
    seed=$((seed + 1))
done | # Each run in a namespace of its own: a VX370 sends to a fixed port on its loopback.
    xargs -P "$jobs" -L 1 sh -c '
    log="$out/$0_seed$1.log"
    if [ -f "$log" ] && grep -q -e "^\[       OK \]" -e "^\[  FAILED  \]" -e "^\[  SKIPPED \]" "$log"; then
        exit 0
    fi
    nice -n 10 unshare --net sh -c "ip link set lo up && VX_DEPTH_SWEEP_SEED=$1 VX_DEPTH_SWEEP_STEPS=$steps \
        exec \"$program\" --gtest_filter=\"*EveryDepthShown*/$0_seed$1\"" > "$log" 2>&1 || true
'

# The summary: per family, the seeds that passed, failed or gave no verdict.
status=0
for family in $families; do
    passed=0
    failed=""
    unjudged=""
    seed=$first
    while [ "$seed" -le "$last" ]; do
        log="$out/${family}_seed$seed.log"
        if grep -q '^\[       OK \]' "$log" 2> /dev/null; then
            passed=$((passed + 1))
        elif grep -q '^\[  FAILED  \]' "$log" 2> /dev/null; then
            failed="$failed $seed"
        else
            unjudged="$unjudged $seed"
        fi
        seed=$((seed + 1))
    done
    echo "$family: $passed passed; failed:${failed:- none}; no verdict:${unjudged:- none}"
    for seed in $failed; do
        log="$out/${family}_seed$seed.log"
        # The failure names the family, the seed and the step; else the line after it.
        why=$(grep -m 1 -e "seed $seed (replay" "$log" || grep -m 1 -A 1 -e 'Failure$' "$log" | tail -n 1)
        why=$(printf '%s' "$why" | cut -c 1-600)
        echo "  seed $seed: $why"
        echo "    replay: VX_DEPTH_SWEEP_SEED=$seed VX_DEPTH_SWEEP_STEPS=$steps $program --gtest_filter='*EveryDepthShown*/${family}_seed$seed' ($log)"
        status=1
    done
    [ -z "$unjudged" ] || status=1
done
exit $status
