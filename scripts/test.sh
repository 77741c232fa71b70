#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./scripts/test.sh           all suites
#   ./scripts/test.sh native    the native sanitizer build only
#   ./scripts/test.sh armhf     the sounder code cross-built for 32-bit ARM,
#                               tests run under qemu-arm-static
#   ./scripts/test.sh tsan      the sounder code under ThreadSanitizer (native)
#   ./scripts/test.sh fuzz      libFuzzer (clang) on every fuzz target, sharing
#                               VX_FUZZ_SECONDS (default 90) between them
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=${1:-all}
jobs=$(nproc 2>/dev/null || echo 2)
# ctest runs three times as many tests as there are cores: most of them
# wait on their programs, pipes, sockets and the clock more than they
# compute; even a real-time run of a whole unit keeps less than one core
# busy on average. Their waits go by progress, so a loaded machine only
# makes them slower.
test_jobs=$((jobs * 3))
# shellcheck source=scripts/common.sh
source "$top/scripts/common.sh"

armhf_packages=(cmake ninja-build g++-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-user-static googletest)
fuzz_packages=(cmake ninja-build clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev)
tsan_packages=(cmake ninja-build lld g++ libgtest-dev libgmock-dev util-linux)

# Each suite is run_<suite>: its packages, then build_<suite> (configure and
# build its tree) and test_<suite>.
run_native() {
    stage installing
    install_missing "${native_packages[@]}"
    build_native
    test_native
}

build_native() {
    rm -f "$native_build/ctest-output.log" "$native_build/Testing/Temporary/LastTest.log"
    stage configuring
    configure_native
    stage building
    cmake --build "$native_build" -j "$jobs"
}

test_native() {
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    run_ctest "$native_build"
}

# What the suite is doing, for the closing summary of a failed suite.
stage_file="$top/build/.stage"
stage() {
    mkdir -p "$top/build"
    echo "$1" >"$stage_file"
}

# ctest with its output kept in the build tree, for the closing count; the
# words after the build tree go before ctest (a wrapper such as setarch).
# The tests run in a network namespace of their own, with a loopback of
# their own: the broker the messaging tests share listens on the fixed
# 127.0.0.1:5672 (epmd on 4369), and another run of the tests on the same
# machine (another clone's CI, say) must neither hold those ports nor be
# reached there. Where no namespace can be made they run as they are.
run_ctest() {
    local build="$1"
    shift
    stage testing
    rm -f "$build/Testing/Temporary/LastTest.log"
    local own_network=()
    if unshare --net true 2>/dev/null; then
        own_network=(unshare --net sh -c 'ip link set lo up && exec "$@"' run_ctest)
    else
        echo "The tests run in the machine's own network namespace (none could be made): the broker's fixed port may meet another run's."
    fi
    local rc=0
    (cd "$build" && "${own_network[@]}" "$@" ctest --output-on-failure -j "$test_jobs" 2>&1 | tee "$build/ctest-output.log") || rc=$?
    # A listing only: it never fails the suite.
    longest_cases "$build" || true
    return "$rc"
}

# The ten longest GoogleTest cases of the last ctest run in build tree $1,
# with their own times, so that a suite's growth shows where it comes from.
# The last awk reads every line: a reader that stopped early (head) would
# end sort with SIGPIPE, which pipefail makes a failure.
longest_cases() {
    local log="$1/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || return 0
    echo "ten longest cases of ${1#"$top"/build/}:"
    awk '
        /\[       OK \] .*\([0-9]+ ms\)$|\[  FAILED  \] .*\([0-9]+ ms\)$/ {
            line = substr($0, index($0, "] ") + 2)
            ms = line; sub(/.*\(/, "", ms); sub(/ ms\)$/, "", ms)
            sub(/ \([0-9]+ ms\)$/, "", line)
            printf "%d %s\n", ms, line
        }
    ' "$log" | sort -rn | awk 'NR <= 10 { printf "  %7.1f s  %s\n", $1 / 1000, substr($0, index($0, " ") + 1) }'
}

# The GoogleTest cases of the last ctest run in build tree $1, from ctest's
# full log (a folder's program runs all its cases in one ctest test):
# "passed failed skipped" on the first line, then each failed case (or
# ctest test that is no GoogleTest program) a line. A program that failed
# with no failed case ended inside its last started case (a crash, a
# sanitizer report, the time-out) or after all of them (a report at exit).
# A child process's output without its newline may run into GoogleTest's
# lines, so their marks are looked for anywhere in a line.
case_results() {
    local log="$1/Testing/Temporary/LastTest.log"
    if [ ! -f "$log" ]; then
        echo "0 0 0"
        return
    fi
    awk '
        function finish(failed_run) {
            if (gtest) {
                passed += ok; skipped += skips; failed += fails
                if (failed_run && fails == 0) {
                    failed++
                    names = names (running != "" ? running " (did not finish)" : name " (failed after its cases)") "\n"
                }
            } else if (failed_run) {
                failed++
                names = names name "\n"
            } else {
                passed++
            }
            name = ""
        }
        /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; gtest = ok = skips = fails = 0; running = ""; next }
        /^Output:$/ { output = 1; next }
        /^<end of output>$/ { output = 0; next }
        output && /\[ RUN      \] / { gtest = 1; running = substr($0, index($0, "[ RUN      ] ") + 13); next }
        output && /\[       OK \] / { ok++; running = ""; next }
        output && /\[  SKIPPED \] .*\([0-9]+ ms\)$/ { skips++; running = ""; next }
        output && /\[  FAILED  \] .*\([0-9]+ ms\)$/ {
            fails++; running = ""
            line = substr($0, index($0, "[  FAILED  ] ") + 13); sub(/ \([0-9]+ ms\)$/, "", line)
            names = names line "\n"
            next
        }
        !output && name != "" && /^Test Passed\.|^Test Pass Reason:/ { finish(0); next }
        !output && name != "" && /^Test Failed/ { finish(1); next }
        END { printf "%d %d %d\n%s", passed, failed, skipped, names }
    ' "$log"
}

# The first failure of each failed case in Build's last run: the case's
# name and the ten lines that follow GoogleTest's "Failure" line.
failure_excerpts() {
    local log="$1/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || return 0
    awk -v tree="${1#"$top"/build/}" '
        /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; taken = 0; left = 0; next }
        /^<end of output>$/ { left = 0; next }
        left > 0 { print "    " substr($0, 1, 200); left--; next }
        !taken && /: Failure$/ { print tree ": " name ", first failure:"; taken = 1; left = 10 }
    ' "$log"
}

# Cross build of vx_sounders/ only (no sanitizers: they do not run under
# qemu-user), without debug information, which nothing there reads (a
# failure is read from the test's own output): it compiles a sixth faster.
# Optimised (-O1), as the board's programs are: the emulated tests save about
# twice the time the optimiser adds to the build, and the code tested on
# 32-bit ARM is optimised code.
# ctest and gtest discovery start each test program through the
# toolchain's emulator, which also sets VX_TEST_EMULATED=1 and
# VX_TEST_EXEC_WRAPPER (see cmake/Toolchain-armhf.cmake), so a test can start
# another target program (vxtest::WrapForTarget); binfmt_misc is not needed.
run_armhf() {
    stage installing
    install_missing "${armhf_packages[@]}"
    build_armhf
    test_armhf
}

build_armhf() {
    local build="$top/build/armhf"
    rm -f "$build/ctest-output.log" "$build/Testing/Temporary/LastTest.log"
    stage configuring
    configure_tree "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/Toolchain-armhf.cmake" \
        -DVX_SANITIZE=OFF -DVX_BENCHMARKS=OFF -DVX_SOUNDER_ONLY=ON -DCMAKE_CXX_FLAGS_DEBUG=-O1
    stage building
    cmake --build "$build" -j "$jobs"
    # A build tree first configured without the toolchain would quietly stay
    # native: check that a built program is 32-bit ARM (ELF class 1, e_machine 40).
    local probe="$build/vx_sounders/TestSupport/vx_exit_with"
    if [ "$(od -An -tu1 -j4 -N1 "$probe" | tr -d ' ')" != 1 ] ||
       [ "$(od -An -tu2 -j18 -N2 "$probe" | tr -d ' ')" != 40 ]; then
        echo "$probe is not a 32-bit ARM program; remove $build and run again" >&2
        return 1
    fi
}

test_armhf() {
    run_ctest "$top/build/armhf"
}

# The sounder code under ThreadSanitizer, which checks what threads share
# (the SPI link's busy flag between a receive thread and the task thread,
# the upgrade task's install thread, the simulators' threads). The tree
# builds and runs only the tests that can have a second thread in their
# process (vx_add_gtests in CMakeLists.txt). TSan keeps its shadow memory at
# fixed addresses that a kernel randomising mmap with more than 28 bits can
# collide with ("unexpected memory mapping"): there the tests run with
# address-space randomisation off (setarch -R, inherited by every test).
run_tsan() {
    stage installing
    install_missing "${tsan_packages[@]}"
    build_tsan
    test_tsan
}

build_tsan() {
    local build="$top/build/native-tsan"
    rm -f "$build/ctest-output.log" "$build/Testing/Temporary/LastTest.log"
    stage configuring
    configure_tree "$build" -DVX_TSAN=ON -DVX_SANITIZE=OFF -DVX_BENCHMARKS=OFF -DVX_SOUNDER_ONLY=ON
    stage building
    cmake --build "$build" -j "$jobs"
}

test_tsan() {
    local build="$top/build/native-tsan"
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    local wrapper=()
    local bits
    bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)
    if [ "$bits" -gt 28 ]; then
        echo "vm.mmap_rnd_bits is $bits: running the tests under setarch -R"
        wrapper=(setarch "$(uname -m)" -R)
    fi
    run_ctest "$build" "${wrapper[@]}"
}

# libFuzzer with ASan/UBSan on each fuzz target, started from a copy of its
# checked-in corpus (<dir>/fuzz/corpus/<name>, copied to
# build/fuzz/corpus/<target>) so the repository's seeds stay as they are.
# The targets share VX_FUZZ_SECONDS (default 90) equally and run side by
# side, one a core. Any crash, sanitizer report or leak ends libFuzzer with
# a non-zero status and fails the suite; the crashing input is left in
# build/fuzz/artifacts/<target>/.
fuzz_targets=(
    "Ruved4Decode_fuzz:vx_sounders/Ruved4"
    "PipeCommand_fuzz:vx_sounders/Utilities"
    "RecordFiles_fuzz:vx_sounders/Database"
    "AlgorithmSettings_fuzz:vx_sounders/Database"
    "EnvironmentCache_fuzz:vx_sounders/Database"
    "TransducerLibrary_fuzz:vx_sounders/Database"
    "ServiceInfoDecode_fuzz:vx_sounders/Database"
    "LocalBottomState_fuzz:vx_sounders/Database"
    "TRPingStreamUnpack_fuzz:vx_sounders/Utilities"
    "DebugLogConfig_fuzz:LIB/Brimwork/Debug"
    "SerialNumberEncode_fuzz:LIB/Brimwork/UnitInfo"
    "DOBIIProcessPacket_fuzz:vx_sounders/Tasks/DezezTask"
    "DOBIIDataExtractor_fuzz:vx_sounders/Tasks/DezezTask"
    "Vodoz2DisplayDecode_fuzz:vx_sounders/Tasks/Vodoz2Bridge"
    "Vodoz2SounderDecode_fuzz:vx_sounders/Tasks/Vodoz2Bridge"
    "RecordingChunks_fuzz:vx_sounders/PingTask/Recorder"
    "SounderDatagram_fuzz:vx_sounders/Tools"
    "PlaybackVX100Rec_fuzz:vx_sounders/PingTask/Recorder"
    "PlaybackVX100Bin_fuzz:vx_sounders/PingTask/Recorder"
    "PlaybackLumekoRec_fuzz:vx_sounders/PingTask/Recorder"
    "PlaybackLumekoBin_fuzz:vx_sounders/PingTask/Recorder"
    "PlaybackVX370Rec_fuzz:vx_sounders/PingTask/Recorder"
    "PlaybackVX370Bin_fuzz:vx_sounders/PingTask/Recorder"
)

run_fuzz() {
    stage installing
    install_missing "${fuzz_packages[@]}"
    build_fuzz
    test_fuzz
}

build_fuzz() {
    local build="$top/build/fuzz"
    stage configuring
    # The system linker: gold warns at every fuzz target that it cannot
    # export clang's local AddressSanitizer check routines; a few links.
    # No debug information (a fifth of the tree's compile time): libFuzzer
    # names the functions of a crash, and the input it keeps replays with
    # file and line under the native tree's corpus driver
    # (build/native-asan/<dir>/<name>_corpus build/fuzz/artifacts/<target>).
    configure_tree "$build" -DCMAKE_CXX_COMPILER=clang++-14 \
        -DVX_FUZZ=ON -DVX_SANITIZE=OFF -DVX_BENCHMARKS=OFF -DVX_SOUNDER_ONLY=ON -DVX_LINKER= -DCMAKE_CXX_FLAGS_DEBUG=
    local entry targets=()
    for entry in "${fuzz_targets[@]}"; do
        targets+=(--target "${entry%%:*}")
    done
    stage building
    cmake --build "$build" -j "$jobs" "${targets[@]}"
}

test_fuzz() {
    local build="$top/build/fuzz"
    local total=${VX_FUZZ_SECONDS:-90}
    local seconds=$(( total / ${#fuzz_targets[@]} ))
    [ "$seconds" -ge 1 ] || seconds=1
    local entry
    stage fuzzing
    # One target a core: libFuzzer runs on one thread. Each target still
    # gets its own share of the time; they only run side by side.
    local batch=() failed=0
    for entry in "${fuzz_targets[@]}"; do
        batch+=("$entry")
        if [ ${#batch[@]} -ge "$jobs" ]; then
            fuzz_batch "$build" "$seconds" "${batch[@]}" || failed=1
            batch=()
        fi
    done
    if [ ${#batch[@]} -gt 0 ]; then
        fuzz_batch "$build" "$seconds" "${batch[@]}" || failed=1
    fi
    return "$failed"
}

# Runs the fuzz targets "target:directory" after build tree $1 and seconds
# $2 side by side, then reports each; false if any crashed.
fuzz_batch() {
    local build=$1 seconds=$2
    shift 2
    local entry target dir corpus artifacts log pids=() failed=0
    for entry in "$@"; do
        # target:directory of its fuzz/ folder
        target=${entry%%:*}
        dir=${entry#*:}
        corpus="$build/corpus/$target"
        artifacts="$build/artifacts/$target"
        log="$build/$target.log"
        rm -rf "$corpus"
        mkdir -p "$corpus" "$artifacts"
        cp "$top/$dir/fuzz/corpus/${target%_fuzz}/." "$corpus/" -R
        echo "fuzz: $target for ${seconds}s from $(ls "$corpus" | wc -l) seeds"
        ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
        UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
            "$build/$dir/$target" -max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=1 \
            -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 &
        pids+=($!)
    done
    local i=0 rc runs
    for entry in "$@"; do
        target=${entry%%:*}
        log="$build/$target.log"
        rc=0
        wait "${pids[$i]}" || rc=$?
        i=$((i + 1))
        tail -n 12 "$log"
        runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
        if [ "$rc" -ne 0 ] || [ -z "$runs" ]; then
            echo "fuzz: $target FAILED (exit $rc); log $log, inputs in $build/artifacts/$target" >&2
            failed=1
        else
            echo "fuzz: $target: $runs runs, no crash"
        fi
    done
    return "$failed"
}

# Runs "$@" in a subshell under set -e, its status into rc, without ending
# the script when it fails.
attempt() {
    set +e
    ( set -e; "$@" )
    rc=$?
    set -e
}

# "12 min 5 s" for a number of seconds.
minutes_seconds() {
    echo "$(($1 / 60)) min $(($1 % 60)) s"
}

# Runs every suite even when an earlier one fails; fails if any failed.
# The native tree is built first, with every core. While its tests run, the
# armhf, ThreadSanitizer and fuzz trees are built one after another in the
# background at the lowest priority: the native tests mostly wait on their
# programs, pipes, sockets and clocks, and the compilers take the time they
# leave. Each of the armhf and ThreadSanitizer suites starts its tests as
# soon as its tree is built, at the tests' own priority, beside the native
# tests and each other (each in a network namespace of its own); the fuzz
# targets, which only compute, run after the builds at the lowest priority.
# armhf goes first: its emulated tests are the longest of the background
# suites, and their last real-time cases, run beside the builds that follow,
# no longer end the run with a core idle.
# The background suites' output follows the native suite's, a suite at a
# time.
run_all() {
    local failed=() results=() suite rc began tested
    echo "=== installing ==="
    attempt install_missing "${native_packages[@]}" "${armhf_packages[@]}" \
        "${tsan_packages[@]}" "${fuzz_packages[@]}"
    if [ "$rc" -ne 0 ]; then
        echo "FAILED suites: native armhf tsan fuzz (their packages could not be installed)" >&2
        return 1
    fi

    echo "=== native: building ==="
    began=$SECONDS
    attempt build_native
    local built=$((SECONDS - began))

    local background="$top/build/.background"
    rm -rf "$background"
    mkdir -p "$background"
    local background_suites=(armhf tsan fuzz)
    (
        renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
        for suite in "${background_suites[@]}"; do
            start=$SECONDS
            stage_file="$background/$suite.stage"
            attempt "build_$suite" >"$background/$suite.log" 2>&1
            echo "$rc $((SECONDS - start))" >"$background/$suite.done"
        done
        if [ "$rc" -eq 0 ]; then
            start=$SECONDS
            stage_file="$background/fuzz.stage"
            attempt test_fuzz >"$background/fuzz.test.log" 2>&1
            echo "$rc $((SECONDS - start))" >"$background/fuzz.tested"
        fi
    ) &
    local builder=$!
    # Returns once suite $1's tree is built (its mark) or the builder ended.
    await_built() {
        while [ ! -f "$background/$1.done" ] && kill -0 "$builder" 2>/dev/null; do
            sleep 2
        done
    }
    # The testers of the suites built in the background: each waits for its
    # tree (the builder's mark), then runs its tests at this shell's
    # priority, not the builder's.
    local -A tester_of=()
    for suite in armhf tsan; do
        (
            await_built "$suite"
            [ -f "$background/$suite.done" ] || exit 0
            read -r rc _ <"$background/$suite.done"
            [ "$rc" -eq 0 ] || exit 0
            start=$SECONDS
            stage_file="$background/$suite.stage"
            attempt "test_$suite" >"$background/$suite.test.log" 2>&1
            echo "$rc $((SECONDS - start))" >"$background/$suite.tested"
        ) &
        tester_of[$suite]=$!
    done

    if [ "$rc" -eq 0 ]; then
        echo "=== native: testing ==="
        began=$SECONDS
        attempt test_native
        tested=$(minutes_seconds $((SECONDS - began)))
        if [ "$rc" -eq 0 ]; then
            results+=("native: passed; built in $(minutes_seconds "$built"), tested in $tested")
        else
            results+=("native: FAILED while testing; built in $(minutes_seconds "$built"), tested in $tested")
            failed+=(native)
        fi
    else
        results+=("native: FAILED after $(minutes_seconds "$built"), while $(cat "$stage_file" 2>/dev/null || echo building)")
        failed+=(native)
    fi

    local took
    for suite in "${background_suites[@]}"; do
        await_built "$suite"
        echo "=== $suite: building (in the background) ==="
        cat "$background/$suite.log" 2>/dev/null || true
        rc=1 took=0
        [ ! -f "$background/$suite.done" ] || read -r rc took <"$background/$suite.done"
        if [ "$rc" -ne 0 ]; then
            results+=("$suite: FAILED after $(minutes_seconds "$took"), while $(cat "$background/$suite.stage" 2>/dev/null || echo building)")
            failed+=("$suite")
            continue
        fi
        echo "=== $suite: testing (in the background) ==="
        if [ "$suite" = fuzz ]; then
            wait "$builder" || true
        else
            wait "${tester_of[$suite]}" || true
        fi
        cat "$background/$suite.test.log" 2>/dev/null || true
        rc=1 tested=0
        [ ! -f "$background/$suite.tested" ] || read -r rc tested <"$background/$suite.tested"
        tested="$(minutes_seconds "$tested") in the background"
        if [ "$rc" -eq 0 ]; then
            results+=("$suite: passed; built in $(minutes_seconds "$took") in the background, tested in $tested")
        else
            results+=("$suite: FAILED while testing; built in $(minutes_seconds "$took") in the background, tested in $tested")
            failed+=("$suite")
        fi
    done
    wait "$builder" || true
    wait "${tester_of[@]}" || true

    echo "=== results ==="
    printf '%s\n' "${results[@]}"
    echo "all suites: $(minutes_seconds "$SECONDS")"
    # One closing count of the test cases over the test suites (skipped:
    # what user-mode emulation cannot do, listed above), then the failed
    # ones again, so that they stand at the end of a long log.
    local passed=0 failures=0 skips=0 p f k tree line first names=()
    for tree in "$native_build" "$top/build/armhf" "$top/build/native-tsan"; do
        first=1
        while IFS= read -r line; do
            if [ "$first" -eq 1 ]; then
                read -r p f k <<<"$line"
                passed=$((passed + p)); failures=$((failures + f)); skips=$((skips + k))
                first=0
            else
                names+=("${tree#"$top"/build/}: $line")
            fi
        done < <(case_results "$tree")
    done
    echo "tests: $passed passed, $failures failed, $skips skipped"
    # The first lines of each failed case's first failure (a few cases at
    # most), so that the log's last lines say why, not only which.
    if [ ${#names[@]} -gt 0 ]; then
        for tree in "$native_build" "$top/build/armhf" "$top/build/native-tsan"; do
            failure_excerpts "$tree"
        done | head -n 40
    fi
    [ ${#names[@]} -eq 0 ] || printf '%s\n' "${names[@]}"
    if [ ${#failed[@]} -gt 0 ]; then
        echo "FAILED suites: ${failed[*]}" >&2
        return 1
    fi
}

case "$mode" in
    native) run_native ;;
    armhf) run_armhf ;;
    tsan) run_tsan ;;
    fuzz) run_fuzz ;;
    all) run_all ;;
    *) echo "usage: $0 [all|native|armhf|tsan|fuzz]" >&2; exit 2 ;;
esac
