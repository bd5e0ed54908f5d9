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

// The same loop with the arithmetic every integrand evaluation needs before
// its hazard: the distance from the mask point, a square root (polygons),
// and for transects also the placement of the node on its segment, a
// division. Results must match the straightforward computation bit for bit,
// so neither can be skipped; on processors where division and square root
// share one unit, these loops show what that arithmetic costs.
// [[Rcpp::export]]
double hazardOfDistanceSeconds(int fncode, Rcpp::NumericVector detpar, int calls,
                               bool placed) {
    const fnptr hazard = getzfnrC(fncode);
    const std::vector<double> par(detpar.begin(), detpar.end());
    volatile double segment[6] = {0.5, 3.1, 0.2, 1.3, -0.4, 0.7}; // start, span, x0, dx, y0, dy
    const double start0 = segment[0], span = segment[1], x0 = segment[2], dx = segment[3],
                 y0 = segment[4], dy = segment[5];
    volatile double sink = 0.0;
    double sum = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        const double u = 0.001 * (i % 8192);
        double r;
        if (placed) {
            const double t = (u - start0) / span;
            const double ex = x0 + t * dx, ey = y0 + t * dy;
            r = std::sqrt(ex * ex + ey * ey);
        } else {
            r = std::sqrt(u * u + 0.25);
        }
        sum += hazard(par, r);
    }
    const auto stop = std::chrono::steady_clock::now();
    sink = sum;
    (void)sink;
    return std::chrono::duration<double>(stop - start).count() / calls;
}
