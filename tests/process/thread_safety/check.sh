#!/bin/sh
# Compiles cases.cpp and each products_<folder>.cpp with the thread-safety
# flags of scripts/test.sh --thread-safety: once with no case (must compile),
# then once a case (each must be refused for a lock rule). The product files
# break the rules of the product's own locks through its headers; their
# cases are the CASE_<name> blocks they hold, and a line
# "// flags: <more compiler flags>" adds what their headers need.
# Usage: check.sh <clang++> <source root>.
compiler=$1 root=$2
flags="-std=c++17 -fsyntax-only -I$root -Wthread-safety -Wthread-safety-beta -Werror"
here=$(dirname "$0")
status=0
refused() { # <file> <case> <more flags>
    if "$compiler" $flags $3 -DCASE_$2 "$1" 2>&1 | grep -q "Werror,-Wthread-safety"; then
        echo "ok: $2 refused"
    else
        echo "FAIL: $2 was not refused for a lock rule"
        status=1
    fi
}
accepted() { # <file> <more flags>
    if ! "$compiler" $flags $2 "$1"; then
        echo "FAIL: the rule-keeping code of $(basename "$1") was refused"
        status=1
    fi
}
accepted "$here/cases.cpp"
for case in unguarded_write unguarded_read requires_unheld order_reversed never_released taken_twice shared_write recursive_unguarded; do
    refused "$here/cases.cpp" $case
done
for source in "$here"/products_*.cpp; do
    [ -f "$source" ] || continue
    more=$(sed -n 's|^// flags: ||p' "$source" | sed "s|\\\$root|$root|g")
    accepted "$source" "$more"
    for case in $(sed -n 's/.*defined(CASE_\([A-Za-z0-9_]*\)).*/\1/p' "$source"); do
        refused "$source" $case "$more"
    done
done
exit $status
