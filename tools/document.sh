#!/usr/bin/env bash
# For developers: regenerates the help pages (man/) and NAMESPACE from the
# roxygen2 comments beside the code, installing roxygen2 first if missing.
# Commit what it writes. The hand-written pages (the five routines and
# ravelkin-package.Rd) are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh docs >&2
Rscript -e 'roxygen2::roxygenise(load_code = "source")'
