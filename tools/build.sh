#!/usr/bin/env bash
# Installs the dependencies that are missing, then builds and installs the
# package into the project's own library (.lib), so that what runs is always
# the code of this checkout. --preclean: make does not see header changes,
# so objects are always rebuilt. Prints the library's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh >&2
lib="$PWD/.lib"
mkdir -p "$lib"
MAKEFLAGS="${MAKEFLAGS:--j2}" R CMD INSTALL --preclean --no-multiarch --library="$lib" . >&2
echo "$lib"
