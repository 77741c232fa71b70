# Shared by test.sh and run.sh (sourced, not run): the packages of the native
# build, their installation and the native build tree. Expects $top, the
# repository's top directory.

native_packages=(cmake ninja-build lld g++ libgtest-dev libgmock-dev libbenchmark-dev iproute2
                 qtbase5-dev libboost-thread-dev libsysfs-dev
                 libqpid-proton-cpp12-dev rabbitmq-server
                 libavahi-client-dev avahi-daemon dbus libfuse3-dev fuse3)

# The native tree under AddressSanitizer and UndefinedBehaviorSanitizer
# that test.sh builds and tests.
native_build="$top/build/native-asan"
# The tree of the run command (run.sh): the same sources built for release
# without the sanitizers, whose allocator keeps freed memory aside (a run
# left for days would grow by it). VX_RUN_TREE names another tree of these
# sources to build and run in: the run command's tests run it on their own
# tree, so that the tests build the sources once.
run_build="${VX_RUN_TREE:-$top/build/native-run}"

install_missing() {
    # One query for all of them: each reads dpkg's whole database, and the
    # run command's tests start it dozens of times.
    local -A installed=()
    local p missing=()
    while read -r p; do
        installed[$p]=1
    done < <(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '/ install ok installed$/ { print $1 }')
    for p in "$@"; do
        [ -n "${installed[$p]:-}" ] || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        if [ -n "$sudo" ] && ! command -v sudo >/dev/null; then
            echo "Missing packages: ${missing[*]}; install them as root: apt-get install ${missing[*]}" >&2
            return 1
        fi
        if ! $sudo apt-get update -qq; then
            echo "Missing packages: ${missing[*]}; the package lists could not be updated (is a package registry reachable?): install them with ${sudo:+sudo }apt-get install ${missing[*]}" >&2
            return 1
        fi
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
        [ "$rc" -eq 0 ] ||
            echo "Missing packages: ${missing[*]}; apt-get could not install them (above): install them with ${sudo:+sudo }apt-get install ${missing[*]}" >&2
        return "$rc"
    fi
}

# Configures build tree $1 with Ninja and the further cmake arguments (a
# later one holds over an earlier one). The test trees keep line tables only
# (-g1): sanitizer reports still name file and line, and the builds take a
# third less time than with full debug information. A tree made with another
# generator is made anew (CMake cannot switch a tree's generator).
configure_tree() {
    local build="$1"
    shift
    if [ -f "$build/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build/CMakeCache.txt"; then
        echo "$build was made with another generator: making it anew"
        rm -rf "$build"
    fi
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 "$@"
}

configure_native() {
    configure_tree "$native_build" -DVX_SANITIZE=ON
}

configure_run() {
    configure_tree "$run_build" -DCMAKE_BUILD_TYPE=Release -DVX_SANITIZE=OFF
}
