#!/usr/bin/env bash
# Installs what one use of the project needs and this machine lacks; safe to
# run again (a dependency that R can load is left alone).
#
#   bash tools/install-deps.sh build     # compile and load the package: Imports, LinkingTo
#   bash tools/install-deps.sh example   # build, and what inst/examples/ loads
#   bash tools/install-deps.sh test      # build, and Suggests (the test suite)
#   bash tools/install-deps.sh check     # test, and the vignette tools (knitr,
#                                        # rmarkdown, pandoc, and qpdf, with
#                                        # which --as-cran checks the PDFs it
#                                        # would ship) R CMD check needs
#   bash tools/install-deps.sh docs      # build, and roxygen2 (tools/document.sh)
#
# The installers' output (apt-get's, and the compiler's thousands of lines
# when a package is built from CRAN) goes to .lib/install.log; one line per
# package installed is printed, and the log's tail when one fails.
#
# Several uses may be given. The package lists come from DESCRIPTION, so a
# dependency declared there is installed without editing this script.
# Debian's prebuilt packages are used where the machine has apt-get and runs
# as root (seconds instead of compiling from source), CRAN otherwise. A
# package that is installed but does not load is reported with its load
# error, then reinstalled from CRAN.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build
mkdir -p .lib
log=.lib/install.log

# R package -> the Debian package that ships it prebuilt, where the name is
# not simply r-cran-<lower-case name> (as it is for Rcpp, sf, terra, future,
# progressr, testthat, withr, knitr, rmarkdown, roxygen2 and the rest).
# RcppNumerical has no Debian package.
declare -A debian=([RcppNumerical]=)
# Vignette tools: needed by R CMD build and check, not by the tests.
vignette_tools=(knitr rmarkdown)

# The packages DESCRIPTION names in some fields, without base packages.
declared() {
  Rscript --vanilla -e '
    fields <- commandArgs(TRUE)
    d <- read.dcf("DESCRIPTION", fields = fields)
    x <- unlist(strsplit(d[!is.na(d)], ","))
    x <- trimws(sub("\\(.*", "", x))
    base <- rownames(utils::installed.packages(priority = "base"))
    cat(setdiff(x[nzchar(x)], c("R", base)), sep = "\n")' "$@"
}
# The packages the examples load (library(), requireNamespace(), pkg::).
example_packages() {
  Rscript --vanilla -e '
    code <- unlist(lapply(list.files("inst/examples", "[.]R$", full.names = TRUE), readLines))
    hits <- c(regmatches(code, gregexpr("(library|require|requireNamespace)[(]\"?[A-Za-z0-9.]+", code)),
              regmatches(code, gregexpr("[A-Za-z0-9.]+(?=:::?)", code, perl = TRUE)))
    pkgs <- unique(sub(".*[(]\"?", "", unlist(hits)))
    base <- rownames(utils::installed.packages(priority = "base"))
    cat(setdiff(pkgs, c("ravelkin", base)), sep = "\n")'
}

wanted=()
want_pandoc=no
for use in "$@"; do
  case "$use" in
    build) mapfile -t -O "${#wanted[@]}" wanted < <(declared Depends Imports LinkingTo) ;;
    example) mapfile -t -O "${#wanted[@]}" wanted < <(declared Depends Imports LinkingTo; example_packages) ;;
    test) mapfile -t -O "${#wanted[@]}" wanted < <(declared Depends Imports LinkingTo Suggests |
                                                    grep -vxF -f <(printf '%s\n' "${vignette_tools[@]}")) ;;
    check) mapfile -t -O "${#wanted[@]}" wanted < <(declared Depends Imports LinkingTo Suggests VignetteBuilder)
           [ -d vignettes ] && wanted+=("${vignette_tools[@]}") && want_pandoc=yes ;;
    docs) mapfile -t -O "${#wanted[@]}" wanted < <(declared Depends Imports LinkingTo); wanted+=(roxygen2) ;;
    *) echo "usage: bash tools/install-deps.sh [build|example|test|check|docs]..." >&2; exit 2 ;;
  esac
done
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | awk 'NF && !seen[$0]++')

# One line per package: name, then "ok", "missing" or "broken" and the load
# error on one line.
status() {
  Rscript --vanilla -e '
    for (p in commandArgs(TRUE)) {
      if (!nzchar(system.file(package = p))) { cat(p, "missing\n"); next }
      err <- tryCatch({ loadNamespace(p); NULL }, error = conditionMessage)
      cat(p, if (is.null(err)) "ok" else paste("broken", gsub("[\r\n]+", " ", err)), "\n")
    }' "$@" 2>/dev/null
}

as_root_with_apt() { [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; }

# apt-get, waiting while another process (an unattended upgrade, another
# install) holds dpkg's or apt's lock, for up to 15 minutes.
apt_wait() {
  local out tries=0
  while :; do
    if out=$(apt-get -o DPkg::Lock::Timeout=60 "$@" 2>&1); then
      printf '%s\n' "$out" >>"$log"
      return 0
    fi
    printf '%s\n' "$out" >>"$log"
    if grep -qiE 'could not (get|open) lock|unable to acquire|is another process using it' <<<"$out" &&
       [ $tries -lt 15 ]; then
      tries=$((tries + 1))
      echo "install-deps: apt is busy (another process holds its lock); waiting" >&2
      sleep 60
      continue
    fi
    echo "$out" >&2
    return 1
  done
}

problems() {   # packages whose status is not ok, reported
  local line pkg state
  bad=()
  while read -r pkg state rest; do
    case "$state" in
      ok) ;;
      missing) bad+=("$pkg") ;;
      broken) bad+=("$pkg"); broken+=("$pkg")
              echo "install-deps: $pkg is installed but does not load: $rest" >&2 ;;
    esac
  done < <(status "${wanted[@]}")
}

broken=()
problems
# the programs the vignettes' build and check call, from Debian
system_tools=()
if [ "$want_pandoc" = yes ]; then
  for tool in pandoc qpdf; do command -v "$tool" >/dev/null || system_tools+=("$tool"); done
fi
if [ ${#system_tools[@]} -gt 0 ]; then need_pandoc=yes; else need_pandoc=no; fi
if [ ${#bad[@]} -eq 0 ] && [ "$need_pandoc" = no ]; then
  echo "install-deps: all present for $* (${#wanted[@]} packages)"
  exit 0
fi
[ ${#bad[@]} -gt 0 ] && echo "install-deps: to install for $*: ${bad[*]}"
echo "== $(date '+%Y-%m-%d %H:%M:%S') install-deps $*: ${bad[*]} ${system_tools[*]}" >>"$log"

# Missing packages with a Debian package come from apt; if apt fails for
# any reason but a busy lock, that is the error (compiling sf and its stack
# from source instead would take most of an hour and need system libraries).
cran=()
apt_pkgs=()
if as_root_with_apt; then
  for pkg in "${bad[@]}"; do
    if printf '%s\n' "${broken[@]}" | grep -qxF "$pkg"; then cran+=("$pkg"); continue; fi
    deb=${debian[$pkg]-r-cran-${pkg,,}}
    if [ -n "$deb" ]; then apt_pkgs+=("$deb"); else cran+=("$pkg"); fi
  done
  [ "$need_pandoc" = yes ] && apt_pkgs+=("${system_tools[@]}")
  if [ ${#apt_pkgs[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt_wait update -qq || echo "install-deps: apt-get update failed; trying the package lists at hand" >&2
    # a Debian package the lists do not know goes to CRAN
    known=()
    for deb in "${apt_pkgs[@]}"; do
      if apt-cache show "$deb" >/dev/null 2>&1; then known+=("$deb")
      else cran+=("$(printf '%s\n' "${bad[@]}" | awk -v d="$deb" 'tolower("r-cran-" $0) == d')"); fi
    done
    if [ ${#known[@]} -gt 0 ] &&
       ! apt_wait install -y -qq --no-install-recommends "${known[@]}"; then
      echo "install-deps: apt-get could not install ${known[*]} (see above)" >&2
      exit 1
    fi
  fi
else
  cran=("${bad[@]}")
  [ "$need_pandoc" = yes ] && { echo "install-deps: ${system_tools[*]} needed to build and check the vignettes; install them (e.g. apt-get install ${system_tools[*]})" >&2; exit 1; }
fi

# Whatever has no Debian package (RcppNumerical), or everything on a machine
# without apt, comes from CRAN through R's configured repositories; so does
# a package that is installed but does not load, as a newer version.
mapfile -t cran < <(printf '%s\n' "${cran[@]}" | awk 'NF')
if [ ${#cran[@]} -gt 0 ]; then
  echo "install-deps: compiling from CRAN: ${cran[*]} (may take minutes; output in $log)"
  list=$(printf '"%s",' "${cran[@]}"); list=${list%,}
  MAKEFLAGS="${MAKEFLAGS:--j2}" Rscript -e "install.packages(c($list), Ncpus = 2L)" >>"$log" 2>&1 || true
fi

installed=("${bad[@]}")
broken=()
problems
# one line per package that was to be installed: its version, or the failure
Rscript --vanilla -e '
  for (p in commandArgs(TRUE)) {
    v <- tryCatch(as.character(utils::packageVersion(p)), error = function(e) NA)
    if (!is.na(v)) cat("install-deps: installed", p, v, "\n")
  }' $(printf '%s\n' "${installed[@]}" | grep -vxF -f <(printf '%s\n' "${bad[@]}" "")) 2>/dev/null || true
if [ ${#bad[@]} -gt 0 ]; then
  echo "install-deps: the last lines of $log:" >&2
  tail -n 40 "$log" >&2
  for pkg in "${bad[@]}"; do
    printf '%s\n' "${broken[@]}" | grep -qxF "$pkg" ||
      echo "install-deps: could not install $pkg (full output in $log)" >&2
  done
  exit 1
fi
echo "install-deps: done ($*)"
