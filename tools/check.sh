#!/usr/bin/env bash
# Builds the source tarball and runs R CMD check on it (without the PDF
# manual, for which the machine has no LaTeX). Installs what is missing
# first. Exits non-zero when the check reports an ERROR or a WARNING; NOTEs
# are printed and allowed (README, Development, lists the expected ones).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
R CMD build --no-manual --no-build-vignettes . >"$work/build.log" 2>&1 || {
  cat "$work/build.log"; echo "check: R CMD build failed" >&2; exit 1; }
tarball=$(ls ravelkin_*.tar.gz | tail -n 1)
mv "$tarball" "$work/"
# RcppParallel before 5.1.7 (Debian ships 5.1.6) derives RMatrix's iterator
# from std::iterator, deprecated in C++17, and every file that includes it
# warns. Its include directory is named a system directory for the check's
# build, which silences warnings from its headers and from nothing else.
parallelInclude=$(Rscript -e 'cat(system.file("include", package = "RcppParallel"))')
printf 'CXX17FLAGS += -isystem %s\n' "$parallelInclude" >"$work/Makevars"
status=0
(cd "$work" && MAKEFLAGS="${MAKEFLAGS:--j2}" R_MAKEVARS_USER="$work/Makevars" \
   R CMD check --no-manual "$tarball") >"$work/check.log" 2>&1 || status=$?
cat "$work/check.log"
if [ "$status" -ne 0 ] || grep -Eq '^Status: .*(ERROR|WARNING)' "$work/check.log"; then
  echo "check: R CMD check reported an ERROR or a WARNING" >&2
  for f in "$work"/ravelkin.Rcheck/00install.out; do [ -f "$f" ] && tail -n 40 "$f"; done
  exit 1
fi
grep -E '^Status: ' "$work/check.log" >/dev/null || { echo "check: no status line" >&2; exit 1; }
echo "check: passed ($(grep -E '^Status: ' "$work/check.log"))"
