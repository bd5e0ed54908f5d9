#!/usr/bin/env bash
# Builds the package (installing only what the build and the example use)
# and runs the built-in analysis on the modelling interface: lay out
# irregular search areas and transects, simulate a survey, fit the
# half-normal and hazard-rate models and two detection models, compare them
# in a model table, fit the same design searched as binary records, and
# write the figure example-output/survey.png.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(bash tools/build.sh example | tail -n 1)
mkdir -p example-output
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript inst/examples/survey.R example-output/survey.png
