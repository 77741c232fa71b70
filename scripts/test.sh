#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./scripts/test.sh           all suites
#   ./scripts/test.sh native    the native sanitizer build only
#   ./scripts/test.sh armhf     the sounder code cross-built for 32-bit ARM,
#                               tests run under qemu-arm-static
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=${1:-all}
jobs=$(nproc 2>/dev/null || echo 2)

native_packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev iproute2)
armhf_packages=(cmake make g++-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-user-static googletest)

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
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

run_native() {
    install_missing "${native_packages[@]}"
    local build="$top/build/native-asan"
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON
    cmake --build "$build" -j "$jobs"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    (cd "$build" && ctest --output-on-failure -j "$jobs")
}

# Cross build of vx_sounders/ only (no sanitizers: they do not run under
# qemu-user). ctest and gtest discovery start each test program through the
# toolchain's emulator, which also sets VX_TEST_EMULATED=1 and
# VX_TEST_EXEC_WRAPPER (see cmake/Toolchain-armhf.cmake), so a test can start
# another target program (vxtest::WrapForTarget); binfmt_misc is not needed.
run_armhf() {
    install_missing "${armhf_packages[@]}"
    local build="$top/build/armhf"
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
    (cd "$build" && ctest --output-on-failure -j "$jobs")
}

# Runs every suite even when an earlier one fails; fails if any failed.
run_all() {
    local failed=()
    local suite
    for suite in native armhf; do
        echo "=== $suite ==="
        set +e
        ( set -e; "run_$suite" )
        local rc=$?
        set -e
        [ "$rc" -eq 0 ] || failed+=("$suite")
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "FAILED suites: ${failed[*]}" >&2
        return 1
    fi
}

case "$mode" in
    native) run_native ;;
    armhf) run_armhf ;;
    all) run_all ;;
    *) echo "usage: $0 [all|native|armhf]" >&2; exit 2 ;;
esac
