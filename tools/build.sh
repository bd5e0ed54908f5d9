#!/usr/bin/env bash
# Installs what the build needs (and what the uses given as arguments need,
# see tools/install-deps.sh), then builds and installs the package into the
# project's own library (.lib), so that what runs is the code of this
# checkout. Prints the library's path on its last line.
#
#   bash tools/build.sh [use...]     # e.g. bash tools/build.sh test
#
# Rebuilds only when the sources changed since the last build: .lib holds a
# checksum of every source file from that build (ravelkin.sources). When a
# C++ source or header changed, every object is rebuilt (--preclean: make
# does not see header changes); when only R code, help or data changed, the
# objects are reused and the install takes seconds. The compiler's output
# (thousands of lines of warnings from dependency headers) goes to
# .lib/build.log; a one-line summary is printed, and any warning from the
# package's own sources in full.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then bash tools/install-deps.sh build "$@" >&2
else bash tools/install-deps.sh build >&2; fi
lib="$PWD/.lib"
mkdir -p "$lib"
stamp="$lib/ravelkin.sources"
log="$lib/build.log"

sources() {
  R --version | head -n 1
  find DESCRIPTION NAMESPACE R src inst -type f \
    ! -name '*.o' ! -name '*.so' ! -name '*.dll' -print0 | sort -z | xargs -0 md5sum
}
current=$(sources)
if [ -f "$lib/ravelkin/DESCRIPTION" ] && [ -f "$stamp" ] && [ "$current" = "$(cat "$stamp")" ]; then
  echo "build: up to date (no source changed since the last build)" >&2
  echo "$lib"
  exit 0
fi
# C++ sources and headers, and the R version, decide whether objects can stay
changed=$(diff <(cat "$stamp" 2>/dev/null) <(echo "$current") | grep -E '^[<>]' || true)
preclean=()
if [ ! -f "$stamp" ]; then
  preclean=(--preclean)
  echo "build: compiling the package (no record of an earlier build; a few minutes)" >&2
elif grep -E '(^[<>] R version| src/| inst/include/)' <<<"$changed" | grep -qvE ' src/engine/'; then
  preclean=(--preclean)
  echo "build: compiling the package (C++ sources or R's version changed; a few minutes)" >&2
elif grep -qE ' src/engine/' <<<"$changed"; then
  # the engine's makefile rules know its headers: make rebuilds what changed
  echo "build: compiling the model engine's changed sources" >&2
else
  echo "build: installing the changed R code and help (objects unchanged)" >&2
fi
rm -f "$stamp"
start=$SECONDS
if ! MAKEFLAGS="${MAKEFLAGS:--j2}" R CMD INSTALL "${preclean[@]}" --no-multiarch \
     --library="$lib" . >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "build: R CMD INSTALL failed (full log: $log)" >&2
  exit 1
fi
echo "$current" >"$stamp"
# Warnings name their file: the package's own are relative paths (the
# compiler runs in src/), those of installed dependencies absolute ones.
warnings=$(grep -cE ': warning: ' "$log" || true)
own=$(grep -E '^[^/ ][^:]*:[0-9]+:[0-9]+: warning: ' "$log" || true)
ownCount=$(grep -c . <<<"$own" || true)
[ -z "$own" ] && ownCount=0
echo "build: installed in $((SECONDS - start)) s; $warnings compiler warnings in $(wc -l <"$log") lines of output, $ownCount from the package's own sources (log: .lib/build.log)" >&2
[ "$ownCount" -eq 0 ] || echo "$own" >&2
echo "$lib"
