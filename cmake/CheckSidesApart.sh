#!/usr/bin/env bash
# Fails when a sounder library defines a name that a display-side library
# exports: a program that links both would take one side's definition for
# the other side's calls (classes of one name, such as the serial number
# classes, are kept apart by the sounder's namespace). Left out: the product
# table and the serial number standard form, which both sides build from
# the same files, and the C++ library's own templates.
#   CheckSidesApart.sh NM DISPLAY_LIBRARY... -- SOUNDER_ARCHIVE...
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
exported=$(for lib in "${display[@]}"; do "$nm_tool" -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }'; done |
    sort -u)
defined=$("$nm_tool" --defined-only --extern-only "$@" 2>/dev/null | awk 'NF >= 3 { print $3 }' | sort -u)
both=$(comm -12 <(echo "$exported") <(echo "$defined") | grep -Ev "$shared|$library" || true)
if [ -n "$both" ]; then
    echo "defined by a sounder library and exported by a display-side library:"
    echo "$both" | c++filt
    exit 1
fi
echo "${#display[@]} display-side and $# sounder libraries share no name"
