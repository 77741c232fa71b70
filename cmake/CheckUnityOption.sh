#!/usr/bin/env bash
# Configures the sources twice in SCRATCH, as they are and with
# -DCMAKE_UNITY_BUILD=OFF, and fails unless the first tree compiles its
# files in batches and the second compiles every file alone.
#   CheckUnityOption.sh CMAKE SOURCE SCRATCH
set -euo pipefail
cmake_tool=$1
source=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"

# The number of batch files that tree $1 compiles, configured with the
# further arguments (the sounder code alone: quick, and enough to tell).
batches() {
    local tree=$1
    shift
    if ! "$cmake_tool" -S "$source" -B "$tree" -G Ninja -DVX_SOUNDER_ONLY=ON -DVX_BENCHMARKS=OFF "$@" \
        > "$tree.log" 2>&1; then
        cat "$tree.log" >&2
        exit 2
    fi
    grep -c 'Unity/unity_[0-9]*_cxx\.cxx' "$tree/build.ninja" || true
}

default=$(batches "$scratch/default")
off=$(batches "$scratch/off" -DCMAKE_UNITY_BUILD=OFF)
rm -rf "$scratch"
echo "batch files: $default by default, $off with CMAKE_UNITY_BUILD=OFF"
[ "$default" -gt 0 ] && [ "$off" -eq 0 ]
