#!/usr/bin/env bash
# Builds the source tarball and runs R CMD check --as-cran on it (without
# the PDF manual, for which the machine has no LaTeX), as CRAN would.
# Installs what the check needs first. Exits non-zero when the check reports
# an ERROR or a WARNING. NOTEs are printed and allowed (DEVELOPMENT.md lists
# the expected ones).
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
cat "$work/check.log"
# the verdict comes from the status line: any ERROR or WARNING fails
grep -E '^Status: ' "$work/check.log" >/dev/null || {
  echo "check: R CMD check ended without a status line (exit status $status)" >&2; exit 1; }
line=$(grep -E '^Status: ' "$work/check.log" | tail -n 1)
if grep -qE 'ERROR|WARNING' <<<"$line"; then
  echo "check: R CMD check reported an ERROR or a WARNING ($line)" >&2
  exit 1
fi
echo "check: passed ($line)"
