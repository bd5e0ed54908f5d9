#!/usr/bin/env bash
# Builds the source tarball and runs R CMD check --as-cran on it (without
# the PDF manual, for which the machine has no LaTeX), as CRAN would.
# Installs what the check needs first. Exits non-zero when the check reports
# an ERROR or any WARNING but one: the known warning of RcppParallel before
# 5.1.7 (Debian ships 5.1.6), whose RMatrix iterator derives from
# std::iterator, deprecated in C++17, so that every source including it
# warns. That WARNING is tolerated only when each significant warning it
# lists is that one, in RcppParallel's own headers. NOTEs are printed and
# allowed (DEVELOPMENT.md lists the expected ones).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh check >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
R CMD build --no-manual . >"$work/build.log" 2>&1 || {
  cat "$work/build.log"; echo "check: R CMD build failed" >&2; exit 1; }
tarball=$(ls ravelkin_*.tar.gz | tail -n 1)
mv "$tarball" "$work/"
# The machine reaches package registries only: the parts of --as-cran that
# ask other hosts (the incoming checks' remote look-ups, the clock for
# future file timestamps) are left out rather than left to fail. The vignette
# was built with the tarball and its code is run once more by the check;
# rebuilding its output a third time would add minutes and find nothing new.
export _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false
status=0
(cd "$work" && MAKEFLAGS="${MAKEFLAGS:--j2}" R CMD check --as-cran --no-manual --no-build-vignettes "$tarball") \
  >"$work/check.log" 2>&1 || status=$?
# the verdict comes from the status line and the WARNING blocks below
cat "$work/check.log"
grep -E '^Status: ' "$work/check.log" >/dev/null || {
  echo "check: R CMD check ended without a status line (exit status $status)" >&2; exit 1; }

# Every WARNING block, one file each: its "* checking ..." line (which may
# carry timings before the verdict, "... [215s/485s] WARNING") and the
# lines below it, up to the next "* " line or the status.
mkdir -p "$work/warnings"
awk -v dir="$work/warnings" '
  /^\* / || /^Status: / { file = "" }
  /^\* checking .* WARNING$/ { file = dir "/" (++n) }
  file != "" { print > file }' "$work/check.log"
failed=0
tolerated=0
for block in "$work"/warnings/*; do
  [ -f "$block" ] || continue
  warnings=$(grep -E 'warning:' "$block" || true)
  if grep -q 'checking whether package .* can be installed' "$block" && [ -n "$warnings" ] &&
     ! grep -vE 'RcppParallel/include/.*warning: .*std::iterator.* is deprecated' <<<"$warnings" | grep -q .; then
    tolerated=$((tolerated + 1))
  else
    failed=$((failed + 1))
    { echo "check: this WARNING is not tolerated:"; cat "$block"; } >&2
  fi
done
line=$(grep -E '^Status: ' "$work/check.log" | tail -n 1)
# every WARNING the status counts must be one tolerated above: a WARNING
# whose verdict the check printed apart from its "* checking" line is in
# the count but in no block
counted=$(grep -oE '[0-9]+ WARNING' <<<"$line" | grep -oE '[0-9]+' || echo 0)
if grep -q ERROR <<<"$line" || [ "$failed" -ne 0 ] || [ "$counted" -gt "$tolerated" ]; then
  echo "check: R CMD check reported an ERROR or a WARNING ($line)" >&2
  exit 1
fi
[ "$tolerated" -eq 0 ] ||
  echo "check: tolerated the known warning of RcppParallel's headers (std::iterator deprecated in C++17)"
echo "check: passed ($line)"
