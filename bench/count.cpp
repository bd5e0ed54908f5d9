// Reads the integrand-evaluation counter of the benchmark-only build
// (compiled by count.R against that build).
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(RcppParallel, RcppEigen, ravelkin)]]
#include <Rcpp.h>
#include <ravelkin/integrals.h>

// [[Rcpp::export]]
double evaluationsSinceReset() { return static_cast<double>(integrandEvaluations()); }

// [[Rcpp::export]]
void resetEvaluations() { resetIntegrandEvaluations(); }
