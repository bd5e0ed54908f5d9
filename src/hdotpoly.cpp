// Summed detection hazard per mask point: over the detectors and the
// occasions that count, each detector's hazard weighted by its effort.
#include <algorithm>
#include <vector>
#include <Rcpp.h>
#include <ravelkin/arguments.h>
#include <ravelkin/integrals.h>
#include <ravelkin/worker.h>

using namespace Rcpp;

// Effort at or below this contributes nothing (a NaN effort neither).
static const double minEffort = 1e-10;

struct hdotpoly : public RcppParallel::Worker {
    const int fncode;
    const bool convex;
    const int dimension;
    const RcppParallel::RVector<double> detpar;
    const RcppParallel::RMatrix<double> gsbval;
    const RcppParallel::RVector<int> vertexStart;
    const RcppParallel::RVector<int> occasionFlags;
    const RcppParallel::RMatrix<double> vertices;
    const RcppParallel::RMatrix<double> maskPoints;
    const RcppParallel::RMatrix<double> effort;
    RcppParallel::RVector<double> hdot;
    const double H;
    const int nDetectors;
    const int nOccasions;
    const bool allOccasions;
    WorkerError error;

    hdotpoly(int fncode, bool convex, int dimension, const NumericVector& detpar,
             const NumericMatrix& gsbval, const IntegerVector& vertexStart,
             const IntegerVector& occasionFlags, const NumericMatrix& vertices,
             const NumericMatrix& maskPoints, const NumericMatrix& effort,
             NumericVector hdot, double H, bool allOccasions)
        : fncode(fncode), convex(convex), dimension(dimension), detpar(detpar),
          gsbval(gsbval), vertexStart(vertexStart), occasionFlags(occasionFlags),
          vertices(vertices), maskPoints(maskPoints), effort(effort), hdot(hdot),
          H(H), nDetectors(effort.nrow()), nOccasions(effort.ncol()),
          allOccasions(allOccasions) {}

    // An occasion beyond the end of occasionFlags counts only when every
    // occasion does.
    bool counts(int s) const {
        return allOccasions ||
               (static_cast<std::size_t>(s) < occasionFlags.length() &&
                occasionFlags[s] > 0);
    }

    // The integral of a detector for a mask point does not depend on the
    // occasion: it is computed at the first occasion that counts it and
    // reused for the others (`integral`, `known`: scratch of K entries).
    double hazardAt(int m, std::vector<double>& integral, std::vector<char>& known) const {
        std::fill(known.begin(), known.end(), 0);
        const double lambda0 = detpar[0];
        double sum = 0.0;
        for (int s = 0; s < nOccasions; ++s) {
            if (!counts(s)) continue;
            for (int k = 0; k < nDetectors; ++k) {
                const double u = effort(k, s);
                if (!(u > minEffort)) continue;
                if (!known[k]) {
                    const int first = vertexStart[k], last = vertexStart[k + 1] - 1;
                    integral[k] = dimension == 1
                                      ? integral1DNRcpp(fncode, m, 0, gsbval, vertices,
                                                        maskPoints, first, last)
                                      : integral2DNRcpp(fncode, m, 0, gsbval, vertices,
                                                        maskPoints, first, last, convex);
                    known[k] = 1;
                }
                sum = sum + u * ((integral[k] * lambda0) / H);
            }
        }
        return sum;
    }

    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] {
            std::vector<double> integral(nDetectors);
            std::vector<char> known(nDetectors);
            for (std::size_t m = begin; m < end && !error.failed(); ++m)
                hdot[m] = hazardAt(static_cast<int>(m), integral, known);
        });
    }
};

// Number of leading parameters the hazard form of fncode and the
// normalising integral read: lambda0 and sigma, and the shape or ring
// radius for the hazard-rate, annular and variable-power forms.
static int parametersRead(int fncode) {
    return (fncode == 15 || fncode == 17 || fncode == 19) ? 3 : 2;
}

// [[Rcpp::export]]
NumericVector hdotpolycpp(const NumericMatrix& maskPoints,
                          const NumericMatrix& vertices,
                          const NumericMatrix& effort,
                          const IntegerVector& occasionFlags,
                          const IntegerVector& vertexStart, const int& fncode,
                          const NumericVector& detpar, const bool& convex,
                          const int& dimension, const int& grain,
                          const int& nthreads) {
    const int P = static_cast<int>(detpar.size());
    if (P > 4) stop("bad gsbval matrix");
    if (P < parametersRead(fncode))
        stop("detpar has %d values, but detection function %d reads %d "
             "(lambda0, sigma%s)",
             P, fncode, parametersRead(fncode),
             parametersRead(fncode) == 3 ? ", shape or radius" : "");

    NumericMatrix gsbval(1, P);
    for (int j = 0; j < P; ++j) gsbval(0, j) = detpar[j];
    const int M = maskPoints.nrow(), K = effort.nrow(), S = effort.ncol();
    NumericVector hdot(M);

    const R_xlen_t nFlags = occasionFlags.size();
    bool anyFlag = false;
    for (int s = 0; s < S; ++s) {
        if (s >= nFlags) {
            warning("subscript out of bounds (index %s >= vector size %s)", s,
                    static_cast<long long>(nFlags));
            continue;
        }
        if (occasionFlags[s] > 0) anyFlag = true;
    }
    const bool allOccasions = !anyFlag;

    // Check the runs of the detectors that some counted occasion integrates.
    if (M > 0) {
        const bool transect = dimension == 1;
        bool readsVertices = false, readsMaskPoints = false;
        for (int k = 0; k < K; ++k) {
            bool used = false;
            for (int s = 0; s < S && !used; ++s)
                used = (allOccasions || (s < nFlags && occasionFlags[s] > 0)) &&
                       effort(k, s) > minEffort;
            if (!used) continue;
            const DetectorRun run = checkDetectorRun(vertexStart, k, vertices, transect);
            readsVertices = readsVertices || run.readsVertices;
            readsMaskPoints = readsMaskPoints || run.readsMaskPoint;
        }
        if (readsVertices) checkTwoColumns(vertices, "vertices");
        if (readsMaskPoints) checkTwoColumns(maskPoints, "maskPoints");
    }

    double H;
    try {
        const std::vector<double> par(detpar.begin(), detpar.end());
        H = dimension == 1 ? hintegral1DNRcpp(fncode, par)
                           : hintegral2DNRcpp(fncode, par);
    } catch (const integral_error& e) {
        stop(e.what());
    }

    hdotpoly worker(fncode, convex, dimension, detpar, gsbval, vertexStart,
                    occasionFlags, vertices, maskPoints, effort, hdot, H,
                    allOccasions);
    dispatch(worker, static_cast<std::size_t>(M), grain, nthreads);
    return hdot;
}
