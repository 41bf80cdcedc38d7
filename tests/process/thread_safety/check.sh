#!/bin/sh
# Compiles cases.cpp with the thread-safety flags of scripts/test.sh
# --thread-safety: once with no case (must compile), then once a case (each
# must be refused). Usage: check.sh <clang++> <source root>.
compiler=$1 root=$2
flags="-std=c++17 -fsyntax-only -I$root -Wthread-safety -Wthread-safety-beta -Werror"
here=$(dirname "$0")
status=0
if ! "$compiler" $flags "$here/cases.cpp"; then
    echo "FAIL: the rule-keeping code was refused"
    status=1
fi
for case in unguarded_write unguarded_read requires_unheld order_reversed never_released taken_twice shared_write recursive_unguarded; do
    # Refused for its lock rule, not for anything else.
    if "$compiler" $flags -DCASE_$case "$here/cases.cpp" 2>&1 | grep -q "Werror,-Wthread-safety"; then
        echo "ok: $case refused"
    else
        echo "FAIL: $case was not refused for a lock rule"
        status=1
    fi
done
exit $status
