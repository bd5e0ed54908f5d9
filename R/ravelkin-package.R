# Namespace directives. The package help page (man/ravelkin-package.Rd) and
# the pages of the five routines are written by hand; the modelling
# interface's pages are generated from the comments beside its code.

#' @useDynLib ravelkin, .registration = TRUE
#' @useDynLib ravelkinengine, .registration = TRUE, .fixes = "C_"
#' @importFrom Rcpp evalCpp
#' @importFrom RcppParallel RcppParallelLibs
#' @importFrom stats coef vcov confint logLik nobs predict simulate
#' @export makegkPolygoncpp hdotpolycpp polygonhistoriescpp
#' @export polygonhistories2cpp polygonfxicpp
#' @noRd
NULL
