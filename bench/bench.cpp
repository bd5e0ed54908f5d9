// Benchmark bindings, compiled by bench.R against the installed library.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(RcppParallel, RcppEigen, ravelkin)]]
#include <chrono>
#include <Rcpp.h>
#include <ravelkin/detection.h>

// Seconds per call of one bare hazard evaluation through the selected form,
// in a tight loop over distances spread like those a quadrature visits.
// [[Rcpp::export]]
double hazardSeconds(int fncode, Rcpp::NumericVector detpar, int calls) {
    const fnptr hazard = getzfnrC(fncode);
    const std::vector<double> par(detpar.begin(), detpar.end());
    volatile double sink = 0.0;
    double sum = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) sum += hazard(par, 0.001 * (i % 8192));
    const auto stop = std::chrono::steady_clock::now();
    sink = sum;
    (void)sink;
    return std::chrono::duration<double>(stop - start).count() / calls;
}
