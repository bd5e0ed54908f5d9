#!/usr/bin/env bash
# Builds the package (installing what is missing) and runs the example.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(bash tools/build.sh | tail -n 1)
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript inst/examples/detection.R
