#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer,
# installs it into its own library (.lib-sanitize) and runs the whole test
# suite under it. Fails when a test fails or when a sanitizer reports
# anything, in the test process or in any child R process it starts.
#
#   bash tools/sanitize.sh              # address + undefined behaviour
#   bash tools/sanitize.sh --undefined  # undefined behaviour only (quicker;
#                                       # what CI runs)
#   ... --no-build                      # run the tests again against the
#                                       # library the last build left
#
# The flags come from a private Makevars file handed to R through
# R_MAKEVARS_USER, so src/Makevars stays as shipped; the test harness, which
# compiles C++ with Rcpp::sourceCpp, picks up the same flags. The build runs
# in a copy of the sources, so the objects never mix with tools/build.sh's.
#
# Notes:
#  - R is not built with ASan, so the ASan runtime is preloaded into every
#    process of the run (LD_PRELOAD). R leaks by design: leak detection is off.
#  - RcppParallel's TBB backend draws reports of its own; the run uses the
#    tinythread backend so that what is reported is this package's code.
#  - Reports are written to files (log_path), collected and printed at the
#    end, so that those of child R processes (whose output the tests
#    discard) are seen too. With --undefined, UBSan goes on after a report,
#    so that one run shows them all. With ASan preloaded, gcc's UBSan runtime
#    prints to the process's stderr whatever log_path says; there a UBSan
#    report ends the process instead (halt_on_error), which fails the test
#    that ran it, and the report is on the run's stderr or, from a child
#    process, is shown by running again with --undefined.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=address,undefined
build=yes
for arg in "$@"; do
  case "$arg" in
    --undefined) mode=undefined ;;
    --no-build) build=no ;;
    *) echo "usage: bash tools/sanitize.sh [--undefined] [--no-build]" >&2; exit 2 ;;
  esac
done

lib="$root/.lib-sanitize"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$lib" "$work/reports" "$work/src"

# float-cast-overflow (a double that does not fit the integer it is cast to)
# is not part of gcc's -fsanitize=undefined; it is undefined behaviour all
# the same. Division by zero in floating point is IEEE arithmetic that the
# computations rely on, so it stays unchecked.
sanitizers="$mode,float-cast-overflow"
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=$sanitizers"
cat > "$work/Makevars" <<EOF
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
CFLAGS = $flags
LDFLAGS = -fsanitize=$sanitizers
EOF
export R_MAKEVARS_USER="$work/Makevars"

if [ "$build" = yes ]; then
  bash tools/install-deps.sh test >&2
  # The package's files, without version control, libraries, objects,
  # tests and benchmarks.
  tar -c --exclude=./.git --exclude='./.lib*' --exclude=./tests --exclude=./bench \
    --exclude='*.o' --exclude='*.so' . | tar -x -C "$work/src"
  rm -f "$lib/sanitizers"
  echo "sanitize: building with -fsanitize=$sanitizers" >&2
  start=$SECONDS
  # --no-test-load: the library cannot be loaded into an R process that was
  # started without the ASan runtime; the test run below loads it.
  MAKEFLAGS="${MAKEFLAGS:--j2}" R CMD INSTALL --no-test-load --no-multiarch \
    --library="$lib" "$work/src" >"$work/install.log" 2>&1 ||
    { tail -n 50 "$work/install.log" >&2; exit 1; }
  echo "$sanitizers" > "$lib/sanitizers"
  echo "sanitize: built in $((SECONDS - start)) s" >&2
elif [ "$(cat "$lib/sanitizers" 2>/dev/null)" != "$sanitizers" ]; then
  echo "sanitize: no library built with -fsanitize=$sanitizers to reuse" >&2
  exit 1
fi

export RCPP_PARALLEL_BACKEND=tinythread
log="log_path=$work/reports/sanitizer"
if [[ $mode == *address* ]]; then
  LD_PRELOAD="$(gcc -print-file-name=libasan.so)"
  export LD_PRELOAD
  # detect_odr_violation: R's own libraries and the packages' shared
  # libraries define the same globals in ways that do not matter here.
  export ASAN_OPTIONS="detect_leaks=0:detect_odr_violation=0:$log"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:$log"
else
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=0:$log"
fi

start=$SECONDS
status=0
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript tools/run-tests.R || status=$?
unset LD_PRELOAD
echo "sanitize: tests ran in $((SECONDS - start)) s" >&2

reports=$(find "$work/reports" -type f -size +0 | sort)
if [ -n "$reports" ]; then
  echo "sanitize: $(echo "$reports" | wc -l) process(es) reported errors:" >&2
  for f in $reports; do
    echo "---- $(basename "$f")" >&2
    head -n 80 "$f" >&2
  done
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitize: FAILED ($sanitizers)" >&2
else
  echo "sanitize: no reports ($sanitizers)" >&2
fi
exit "$status"
