#!/usr/bin/env bash
# The sanitizer tree's programs as its build makes them: UndefinedBehavior-
# Sanitizer reports and ends undefined behaviour in a program and in a
# shared library of ours, each of which holds the runtime's parts itself;
# none needs the shared runtime, and no program is position-independent
# (see CMakeLists.txt: both make every start of a program cheaper).
#   CheckSanitizedPrograms.sh READELF PROBE BUILD_TREE
set -euo pipefail
readelf_tool=$1
probe=$2
tree=$3
failed=0

if ! "$probe" nothing; then
    echo "the probe failed when asked to do nothing" >&2
    failed=1
fi
for where in overflow library; do
    rc=0
    output=$("$probe" "$where" 2>&1) || rc=$?
    if [ "$rc" -eq 0 ] || ! grep -q 'runtime error: signed integer overflow' <<<"$output"; then
        echo "undefined behaviour ($where) was not reported and fatal (exit $rc):" >&2
        echo "$output" >&2
        failed=1
    else
        echo "$where: reported, exit $rc"
    fi
done

checked=0
while IFS= read -r -d '' file; do
    head=$("$readelf_tool" -h "$file" 2>/dev/null) || continue
    grep -q 'Class:.*ELF' <<<"$head" || continue
    checked=$((checked + 1))
    if "$readelf_tool" -d "$file" | grep -q 'Shared library: \[libubsan'; then
        echo "$file needs the shared UndefinedBehaviorSanitizer runtime" >&2
        failed=1
    fi
    if [[ "$file" != *.so* ]] && grep -q 'Type:.*DYN' <<<"$head"; then
        echo "$file is a position-independent program" >&2
        failed=1
    fi
done < <(find "$tree" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print0)
if [ "$checked" -eq 0 ]; then
    echo "no programs found under $tree: build the tree first" >&2
    exit 2
fi
echo "$checked programs and libraries checked"
exit "$failed"
