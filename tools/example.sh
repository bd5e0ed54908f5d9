#!/usr/bin/env bash
# Builds the package (installing what is missing) and runs the built-in
# analysis: simulate an area-search and a transect survey, fit density,
# lambda0 and sigma by maximum likelihood, print the estimates beside the
# truth and write the figure example-output/survey.png.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(bash tools/build.sh | tail -n 1)
mkdir -p example-output
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript inst/examples/survey.R example-output/survey.png
