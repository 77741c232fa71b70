#!/usr/bin/env bash
# Fails when a sounder library defines a name that a display-side library
# exports: a program that links both would take one side's definition for
# the other side's calls (classes of one name, such as the serial number
# classes, are kept apart by the sounder's namespace). Left out: the product
# table and the serial number standard form, which both sides build from
# the same files, and the C++ library's own templates. The file layer, which
# both sides use, is a shared library of its own there: given among the
# sounder's libraries, it shows that no display-side library carries a
# second copy of it (a second seam and lock registry in one process).
#   CheckSidesApart.sh NM DISPLAY_LIBRARY... -- SOUNDER_LIBRARY...
# (a sounder library is an archive, or a shared library "*.so")
set -euo pipefail
nm_tool=$1
shift
display=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    display+=("$1")
    shift
done
shift
for file in "${display[@]}" "$@"; do
    if [ ! -f "$file" ]; then
        echo "$file is not built: build the tree first" >&2
        exit 2
    fi
done

shared='^(__odr_asan\.)?_ZN?K?(12ProductTable|24SerialNumberStandardForm)'
library='^(_ZZ?N?K?(St|S[abdios])|_ZN?K?9__gnu_cxx|_ZT[ISV]N?St|_Zn[wa]|_Zd[la])'
# The inline functions of the file layer's headers (weak definitions), which
# both sides compile from the same headers.
layer='^_ZN?K?(6FileIO|10FileFaults|7RetryIO|16FileLockRegistry)'
exported=$(for lib in "${display[@]}"; do
    "$nm_tool" -D --defined-only "$lib" | awk -v layer="$layer" 'NF >= 3 && !($2 ~ /^[WV]$/ && $3 ~ layer) { print $3 }'
done | sort -u)
defined=$(for lib in "$@"; do
    case "$lib" in
    # Of a shared library its own C++ definitions (not the linker's marks,
    # _end, _edata, that every shared object defines).
    *.so) "$nm_tool" -D --defined-only "$lib" | awk '$2 ~ /^[TDBR]$/ && $3 ~ /^_Z/' ;;
    *) "$nm_tool" --defined-only --extern-only "$lib" 2>/dev/null ;;
    esac
done | awk 'NF >= 3 { print $3 }' | sort -u)
both=$(comm -12 <(echo "$exported") <(echo "$defined") | grep -Ev "$shared|$library" || true)
if [ -n "$both" ]; then
    echo "defined by a sounder library and exported by a display-side library:"
    echo "$both" | c++filt
    exit 1
fi
echo "${#display[@]} display-side and $# sounder libraries share no name"
