#!/usr/bin/env bash
# Runs the whole test suite of the default preset under valgrind memcheck.
# Fails on any memcheck error and on any definitely lost block.
#   LOGPI_VALGRIND_FILTER=Pattern*   only the tests gtest's filter selects
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
log=build/default/valgrind.log
rm -f "$log".*
start=$(date +%s)
status=0
# The load-failure test brings its own operator new; valgrind must leave it in
# place (it still sees every block through malloc).
# The kill test's children die by SIGKILL and report nothing; those that exit
# on their own are checked like the parent.
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-origins=yes \
  --soname-synonyms=somalloc=nouseroverride --suppressions=scripts/valgrind.supp \
  --child-silent-after-fork=no --log-file="$log.%p" \
  build/default/tests/logpi_tests --gtest_filter="${LOGPI_VALGRIND_FILTER:-*}" \
  >build/default/valgrind-tests.log 2>&1 || status=$?
tail -n 3 build/default/valgrind-tests.log
errors=$(cat "$log".* | sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' | sort -n | tail -n 1)
lost=$(cat "$log".* | sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' | tr -d , | sort -n | tail -n 1)
echo "valgrind: exit $status, at most ${errors:-0} errors and ${lost:-0} bytes definitely lost" \
  "per process, $(( $(date +%s) - start )) s"
[[ $status -ne 0 ]] || rm -f "$log".*
exit $status
