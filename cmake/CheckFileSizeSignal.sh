#!/usr/bin/env bash
# Fails when a program of the system does not ignore SIGXFSZ from the start
# of its main: each program's main must call FileIO::IgnoreFileSizeSignal,
# so that a write past a file size limit fails with EFBIG (and its writer's
# failure path runs) instead of the signal ending the program mid-write.
#   CheckFileSizeSignal.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump_tool=$1
shift
if [ $# -eq 0 ]; then
    echo "no programs given" >&2
    exit 2
fi
missing=0
for program in "$@"; do
    if [ ! -f "$program" ]; then
        echo "$program is not built: build the tree first" >&2
        exit 2
    fi
    main=$("$objdump_tool" -d --no-show-raw-insn --disassemble=main "$program")
    if ! grep -q '<main>:' <<<"$main"; then
        echo "$program: no main found" >&2
        missing=1
    elif ! grep -q 'IgnoreFileSizeSignal' <<<"$main"; then
        echo "$program: main does not call FileIO::IgnoreFileSizeSignal" >&2
        missing=1
    else
        echo "$(basename "$program"): ignores SIGXFSZ"
    fi
done
exit "$missing"
