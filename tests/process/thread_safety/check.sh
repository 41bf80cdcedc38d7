#!/bin/sh
# Compiles cases.cpp and each products_<folder>.cpp with the thread-safety
# flags of scripts/test.sh --thread-safety: once with no case (must compile),
# then once a case (each must be refused for a lock rule). The product files
# break the rules of the product's own locks through its headers; their
# cases are the CASE_<name> blocks they hold, and a line
# "// flags: <more compiler flags>" adds what their headers need.
# Usage: check.sh <clang++> <source root>.
#
# The compiles are independent and run as many at a time as there are
# cores: on a busy machine the check then gets its share of the time
# rather than one core's worth of it.
compiler=$1 root=$2
here=$(dirname "$0")

if [ "$3" = --one ]; then  # <file> <case or -> <more flags>...: one compile
    source=$4 case=$5
    shift 5
    flags="-std=c++17 -fsyntax-only -I$root -Wthread-safety -Wthread-safety-beta -Werror $*"
    if [ "$case" = - ]; then
        "$compiler" $flags "$source" || echo "FAIL: the rule-keeping code of $(basename "$source") was refused"
    elif "$compiler" $flags -DCASE_$case "$source" 2>&1 | grep -q "Werror,-Wthread-safety"; then
        echo "ok: $case refused"
    else
        echo "FAIL: $case was not refused for a lock rule"
    fi
    exit 0
fi

compiles() {
    echo "$here/cases.cpp -"
    for case in unguarded_write unguarded_read requires_unheld order_reversed never_released taken_twice shared_write \
        recursive_unguarded native_unheld signal_unheld wait_unheld signal_through_pointer wait_through_pointer \
        mutable_unheld guarded_by_another; do
        echo "$here/cases.cpp $case"
    done
    for source in "$here"/products_*.cpp; do
        [ -f "$source" ] || continue
        more=$(sed -n 's|^// flags: ||p' "$source" | sed "s|\\\$root|$root|g")
        # No blank at a line's end: xargs -L would join the next line to it.
        echo "$source -${more:+ $more}"
        for case in $(sed -n 's/.*defined(CASE_\([A-Za-z0-9_]*\)).*/\1/p' "$source"); do
            echo "$source $case${more:+ $more}"
        done
    done
}
results=$(compiles | xargs -P "$(nproc)" -L 1 sh "$0" "$compiler" "$root" --one)
echo "$results"
case "$results" in
*FAIL:*) exit 1 ;;
esac
exit 0
