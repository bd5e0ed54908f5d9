#!/usr/bin/env bash
# Installs whatever the package needs and this machine lacks. Safe to run
# again: a dependency that R can already load is left alone.
set -euo pipefail

# R package -> Debian package that ships it prebuilt (seconds instead of
# compiling from source). RcppNumerical has no Debian package.
declare -A debian=(
  [Rcpp]=r-cran-rcpp
  [RcppParallel]=r-cran-rcppparallel
  [RcppEigen]=r-cran-rcppeigen
  [BH]=r-cran-bh
  [testthat]=r-cran-testthat
  [sf]=r-cran-sf
  [future]=r-cran-future
  [future.apply]=r-cran-future.apply
  [progressr]=r-cran-progressr
  [roxygen2]=r-cran-roxygen2
)
# sf reads users' geometries; future, future.apply and progressr spread fits
# over workers and report progress; roxygen2 regenerates man/ and NAMESPACE.
wanted=(Rcpp RcppParallel RcppEigen BH RcppNumerical testthat sf future
        future.apply progressr roxygen2)

have() { Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" >/dev/null 2>&1; }

missing=()
for pkg in "${wanted[@]}"; do have "$pkg" || missing+=("$pkg"); done
[ ${#missing[@]} -eq 0 ] && { echo "install-deps: all dependencies present"; exit 0; }
echo "install-deps: missing ${missing[*]}"

apt_pkgs=()
for pkg in "${missing[@]}"; do
  [ -n "${debian[$pkg]:-}" ] && apt_pkgs+=("${debian[$pkg]}")
done
if [ ${#apt_pkgs[@]} -gt 0 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  apt-get install -y -qq --no-install-recommends "${apt_pkgs[@]}" || true
fi

# Whatever is still missing (RcppNumerical, or everything on a machine
# without apt) comes from CRAN through R's configured repositories.
still=()
for pkg in "${missing[@]}"; do have "$pkg" || still+=("$pkg"); done
if [ ${#still[@]} -gt 0 ]; then
  list=$(printf '"%s",' "${still[@]}"); list=${list%,}
  MAKEFLAGS="${MAKEFLAGS:--j2}" Rscript -e "
    install.packages(c($list), Ncpus = 2L)"
fi

for pkg in "${wanted[@]}"; do
  have "$pkg" || { echo "install-deps: could not install $pkg" >&2; exit 1; }
done
echo "install-deps: done"
