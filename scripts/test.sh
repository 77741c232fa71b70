#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./scripts/test.sh           all suites
#   ./scripts/test.sh native    the native sanitizer build only
#   ./scripts/test.sh armhf     the sounder code cross-built for 32-bit ARM,
#                               tests run under qemu-arm-static
#   ./scripts/test.sh fuzz      libFuzzer (clang) on every fuzz target, sharing
#                               VX_FUZZ_SECONDS (default 180) between them
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=${1:-all}
jobs=$(nproc 2>/dev/null || echo 2)

native_packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev iproute2
                 qtbase5-dev libboost-thread-dev libsysfs-dev
                 libqpid-proton-cpp12-dev rabbitmq-server
                 libavahi-client-dev avahi-daemon dbus)
armhf_packages=(cmake make g++-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-user-static googletest)
fuzz_packages=(cmake make clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -qq
        # The tests start the services they need (the AMQP broker, for one)
        # themselves, on their own ports and files: a service that a package
        # starts on installing would hold those ports. Where the machine has
        # no policy of its own, none is started while installing.
        local policy=/usr/sbin/policy-rc.d own_policy=
        if [ ! -e "$policy" ]; then
            printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
            $sudo chmod 755 "$policy"
            own_policy=1
        fi
        local rc=0
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || rc=$?
        [ -z "$own_policy" ] || $sudo rm -f "$policy"
        return "$rc"
    fi
}

run_native() {
    install_missing "${native_packages[@]}"
    local build="$top/build/native-asan"
    rm -f "$build/ctest-output.log"
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON
    cmake --build "$build" -j "$jobs"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    run_ctest "$build"
}

# ctest with its output kept in the build tree, for the closing count.
run_ctest() {
    (cd "$1" && ctest --output-on-failure -j "$jobs" 2>&1 | tee "$1/ctest-output.log")
}

# "passed failed skipped" of the last ctest run in build tree $1.
ctest_counts() {
    local log="$1/ctest-output.log"
    local total=0 failed=0 skipped=0
    if [ -f "$log" ]; then
        read -r failed total < <(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1) || true
        skipped=$(grep -c -E '^[[:space:]]+[0-9]+ - .*\(Skipped\)$' "$log" || true)
    fi
    echo "$(( ${total:-0} - ${failed:-0} - ${skipped:-0} )) ${failed:-0} ${skipped:-0}"
}

# Cross build of vx_sounders/ only (no sanitizers: they do not run under
# qemu-user). ctest and gtest discovery start each test program through the
# toolchain's emulator, which also sets VX_TEST_EMULATED=1 and
# VX_TEST_EXEC_WRAPPER (see cmake/Toolchain-armhf.cmake), so a test can start
# another target program (vxtest::WrapForTarget); binfmt_misc is not needed.
run_armhf() {
    install_missing "${armhf_packages[@]}"
    local build="$top/build/armhf"
    rm -f "$build/ctest-output.log"
    cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/Toolchain-armhf.cmake" \
        -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=OFF -DVX_BENCHMARKS=OFF -DVX_SOUNDER_ONLY=ON
    cmake --build "$build" -j "$jobs"
    # A build tree first configured without the toolchain would quietly stay
    # native: check that a built program is 32-bit ARM (ELF class 1, e_machine 40).
    local probe="$build/vx_sounders/TestSupport/vx_exit_with"
    if [ "$(od -An -tu1 -j4 -N1 "$probe" | tr -d ' ')" != 1 ] ||
       [ "$(od -An -tu2 -j18 -N2 "$probe" | tr -d ' ')" != 40 ]; then
        echo "$probe is not a 32-bit ARM program; remove $build and run again" >&2
        return 1
    fi
    run_ctest "$build"
}

# libFuzzer with ASan/UBSan on each fuzz target, started from a copy of its
# checked-in corpus (<dir>/fuzz/corpus/<name>, copied to
# build/fuzz/corpus/<target>) so the repository's seeds stay as they are.
# The targets share VX_FUZZ_SECONDS (default 180) equally. Any crash,
# sanitizer report or leak ends libFuzzer with a non-zero status and fails
# the suite; the crashing input is left in build/fuzz/artifacts/<target>/.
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
)

run_fuzz() {
    install_missing "${fuzz_packages[@]}"
    local build="$top/build/fuzz"
    local total=${VX_FUZZ_SECONDS:-180}
    local seconds=$(( total / ${#fuzz_targets[@]} ))
    [ "$seconds" -ge 1 ] || seconds=1
    cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
        -DVX_FUZZ=ON -DVX_SANITIZE=OFF -DVX_BENCHMARKS=OFF -DVX_SOUNDER_ONLY=ON
    local entry target dir targets=()
    for entry in "${fuzz_targets[@]}"; do
        targets+=(--target "${entry%%:*}")
    done
    cmake --build "$build" -j "$jobs" "${targets[@]}"
    for entry in "${fuzz_targets[@]}"; do
        # target:directory of its fuzz/ folder
        target=${entry%%:*}
        dir=${entry#*:}
        local corpus="$build/corpus/$target"
        local artifacts="$build/artifacts/$target"
        local log="$build/$target.log"
        rm -rf "$corpus"
        mkdir -p "$corpus" "$artifacts"
        cp "$top/$dir/fuzz/corpus/${target%_fuzz}/." "$corpus/" -R
        echo "fuzz: $target for ${seconds}s from $(ls "$corpus" | wc -l) seeds"
        local rc=0
        ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
        UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
            "$build/$dir/$target" -max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=1 \
            -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || rc=$?
        tail -n 12 "$log"
        local runs
        runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
        if [ "$rc" -ne 0 ] || [ -z "$runs" ]; then
            echo "fuzz: $target FAILED (exit $rc); log $log, inputs in $artifacts" >&2
            return 1
        fi
        echo "fuzz: $target: $runs runs, no crash"
    done
}

# Runs every suite even when an earlier one fails; fails if any failed.
run_all() {
    local failed=()
    local suite
    local results=()
    for suite in native armhf fuzz; do
        echo "=== $suite ==="
        set +e
        ( set -e; "run_$suite" )
        local rc=$?
        set -e
        if [ "$rc" -eq 0 ]; then
            results+=("$suite: passed")
        else
            results+=("$suite: FAILED")
            failed+=("$suite")
        fi
    done
    echo "=== results ==="
    printf '%s\n' "${results[@]}"
    # One closing count over both test suites (skipped: what user-mode
    # emulation cannot do, listed above).
    local passed=0 failures=0 skips=0 p f k tree
    for tree in "$top/build/native-asan" "$top/build/armhf"; do
        read -r p f k < <(ctest_counts "$tree")
        passed=$((passed + p)); failures=$((failures + f)); skips=$((skips + k))
    done
    echo "tests: $passed passed, $failures failed, $skips skipped"
    if [ ${#failed[@]} -gt 0 ]; then
        echo "FAILED suites: ${failed[*]}" >&2
        return 1
    fi
}

case "$mode" in
    native) run_native ;;
    armhf) run_armhf ;;
    fuzz) run_fuzz ;;
    all) run_all ;;
    *) echo "usage: $0 [all|native|armhf|fuzz]" >&2; exit 2 ;;
esac
