#!/usr/bin/env bash
# Builds the package and a copy that counts integrand evaluations, then runs
# the benchmarks. Usage: bash bench/run.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(bash tools/build.sh 2>/dev/null | tail -n 1)
countLib="$PWD/.lib-count"
mkdir -p "$countLib"
makevars=$(mktemp)
echo "CPPFLAGS += -DRAVELKIN_COUNT_EVALUATIONS" > "$makevars"
R_MAKEVARS_USER="$makevars" MAKEFLAGS="${MAKEFLAGS:--j2}" \
  R CMD INSTALL --preclean --no-multiarch --library="$countLib" . >/dev/null 2>&1
rm -f "$makevars"
RAVELKIN_COUNT_LIB="$countLib" R_LIBS="$lib" Rscript bench/bench.R "${1:-3}"
