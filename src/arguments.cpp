/*
 * Turns a detector's two neighbouring entries in vertexStart into an inclusive run of 0-based
 * vertex rows, raising an R error where the entries or a matrix's shape do not fit.
 */
#include <ravelkin/arguments.h>

DetectorRun checkDetectorRun(const Rcpp::IntegerVector& vertexStart, int k,
                             const Rcpp::NumericMatrix& vertices, bool transect) {
    const R_xlen_t n = vertexStart.size();
    // Messages give R's 1-based positions in vertexStart and detector numbers.
    if (k + 1 >= n)
        Rcpp::stop("vertexStart has %d entries, but detector %d needs vertexStart[%d] "
                   "(K + 1 entries for K detectors)",
                   static_cast<long long>(n), k + 1, k + 2);
    const int a = vertexStart[k], b = vertexStart[k + 1];
    // NA_INTEGER is the smallest int, so b - 1 below would overflow if NA got through.
    if (a == NA_INTEGER) Rcpp::stop("vertexStart[%d] is NA", k + 1);
    if (b == NA_INTEGER) Rcpp::stop("vertexStart[%d] is NA", k + 2);
    DetectorRun run;
    run.first = a;
    run.last = b - 1;
    // A transect needs two vertices to make a segment: entries 4 and 5 give the run 4 to 4, read
    // for an area but not for a transect.
    run.readsVertices = transect ? run.last > run.first : run.last >= run.first;
    run.readsMaskPoint = transect ? run.last > run.first : true;
    // An empty run passes whatever its bounds, as no row is read.
    if (run.readsVertices && (run.first < 0 || run.last >= vertices.nrow()))
        Rcpp::stop("vertexStart[%d] = %d and vertexStart[%d] = %d give detector %d "
                   "the vertex rows %d to %d (0-based), outside the %d rows of vertices",
                   k + 1, a, k + 2, b, k + 1, run.first, run.last, vertices.nrow());
    return run;
}

void checkTwoColumns(const Rcpp::NumericMatrix& m, const char* name) {
    if (m.ncol() < 2)
        Rcpp::stop("%s must have at least 2 columns (x, y); it has %d", name, m.ncol());
}
