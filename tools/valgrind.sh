#!/usr/bin/env bash
# Runs tools/valgrind.R (every routine on both paths, worker and argument
# errors, and the fuzz test's malformed calls) in R under valgrind's
# memcheck, against the regular build (tools/build.sh). Fails when memcheck
# reports any error that tools/valgrind.supp does not suppress; that file
# holds only reports that are R's own or the thread pool's, each with the
# reason it is not this package's.
#
#   bash tools/valgrind.sh                 # the default thread pool (TBB)
#   RCPP_PARALLEL_BACKEND=tinythread bash tools/valgrind.sh
#   VALGRIND_ORIGINS=1 bash tools/valgrind.sh   # say where an uninitialised
#                                               # value came from (slower)
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v valgrind >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >&2
  else
    echo "valgrind: not installed" >&2
    exit 1
  fi
fi
lib=$(bash tools/build.sh test | tail -n 1)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
options=(--tool=memcheck --error-exitcode=42 --leak-check=no
         --suppressions="$PWD/tools/valgrind.supp" --log-file="$log")
[ -n "${VALGRIND_ORIGINS:-}" ] && options+=(--track-origins=yes)

start=$SECONDS
status=0
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" R --vanilla --quiet -d "valgrind ${options[*]}" \
  -f tools/valgrind.R >&2 || status=$?
echo "valgrind: ran in $((SECONDS - start)) s" >&2
grep -E "ERROR SUMMARY|suppressed:" "$log" >&2 || true
if [ "$status" -ne 0 ]; then
  cat "$log" >&2
  echo "valgrind: FAILED (exit status $status)" >&2
  exit 1
fi
echo "valgrind: no errors" >&2
