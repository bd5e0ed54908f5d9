#!/usr/bin/env bash
# Builds the package (installing only what the build and the tests use) and
# runs the test suite. The last line reads "N passed, N failed, N skipped";
# the exit status is non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$(bash tools/build.sh test | tail -n 1)
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript tools/run-tests.R
