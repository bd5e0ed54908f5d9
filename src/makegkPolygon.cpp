// Detection arrays: for every parameter row c, detector k and mask point m,
// the hazard lambda0 * (hazard integrated over the detector) / (its integral
// over the whole plane or line), and the probability 1 - exp(-hazard).
#include <cmath>
#include <vector>
#include <Rcpp.h>
#include <ravelkin/arguments.h>
#include <ravelkin/detection.h>
#include <ravelkin/integrals.h>
#include <ravelkin/worker.h>

using namespace Rcpp;

// Four parameter slots from row c of gsbval, zero where it has no column.
static std::vector<double> paddedRow(const NumericMatrix& gsbval, int c) {
    std::vector<double> detpar(4, 0.0);
    for (int j = 0; j < gsbval.ncol(); ++j) detpar[j] = gsbval(c, j);
    return detpar;
}

struct Hckmpoly : public RcppParallel::Worker {
    const int fncode;
    const int dimension;
    const bool convex;
    const RcppParallel::RMatrix<double> gsbval;
    const RcppParallel::RVector<int> vertexStart;
    const RcppParallel::RMatrix<double> vertices;
    const RcppParallel::RMatrix<double> maskPoints;
    RcppParallel::RVector<double> H;
    RcppParallel::RVector<double> gk;
    RcppParallel::RVector<double> hk;
    const int nCombinations;
    const int nDetectors;
    const int nParameters;
    WorkerError error;

    Hckmpoly(int fncode, int dimension, bool convex, const NumericMatrix& gsbval,
             const IntegerVector& vertexStart, const NumericMatrix& vertices,
             const NumericMatrix& maskPoints, NumericVector H, NumericVector gk,
             NumericVector hk)
        : fncode(fncode), dimension(dimension), convex(convex), gsbval(gsbval),
          vertexStart(vertexStart), vertices(vertices), maskPoints(maskPoints),
          H(H), gk(gk), hk(hk), nCombinations(gsbval.nrow()),
          nDetectors(static_cast<int>(vertexStart.size()) - 1),
          nParameters(gsbval.ncol()) {}

    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] {
            for (int c = 0; c < nCombinations; ++c) {
                const double lambda0 = nParameters > 0 ? gsbval(c, 0) : 0.0;
                for (int k = 0; k < nDetectors; ++k) {
                    const int first = vertexStart[k], last = vertexStart[k + 1] - 1;
                    for (std::size_t mm = begin; mm < end; ++mm) {
                        if (error.failed()) return;
                        const int m = static_cast<int>(mm);
                        const double I =
                            dimension == 1
                                ? integral1DNRcpp(fncode, m, c, gsbval, vertices,
                                                  maskPoints, first, last)
                                : integral2DNRcpp(fncode, m, c, gsbval, vertices,
                                                  maskPoints, first, last, convex);
                        const double h = (I * lambda0) / H[c];
                        const int cell = i3(c, k, m, nCombinations, nDetectors);
                        hk[cell] = h;
                        gk[cell] = 1.0 - std::exp(-h);
                    }
                }
            }
        });
    }
};

// Every argument is taken by const reference: the generated routine then
// converts each as it declares it, in position order, and the first that
// cannot be converted ends the call (by value, the conversions would run
// in the unspecified order of a C++ call's arguments).
// [[Rcpp::export]]
List makegkPolygoncpp(const int& fncode, const int& dimension, const bool& convex,
                      const int& grain, const int& nthreads,
                      const NumericMatrix& gsbval, const IntegerVector& vertexStart,
                      const NumericMatrix& vertices, const NumericMatrix& maskPoints) {
    if (gsbval.ncol() > 4) stop("bad gsbval matrix");
    if (vertexStart.size() < 1)
        stop("vertexStart must have at least one entry (K + 1 for K detectors)");

    const int C = gsbval.nrow(), M = maskPoints.nrow();
    const int K = static_cast<int>(vertexStart.size()) - 1;
    const double cells = static_cast<double>(C) * K * M;
    if (cells >= 2147483648.0)
        stop("gsbval rows x detectors (vertexStart) x maskPoints rows = %.0f cells, "
             "more than the 2147483647 a detection array can index", cells);

    // Every integral of a detector reads the same rows for each mask point
    // and parameter row, so the runs are checked once, if anything is read.
    if (cells > 0) {
        const bool transect = dimension == 1;
        bool readsVertices = false, readsMaskPoints = false;
        for (int k = 0; k < K; ++k) {
            const DetectorRun run = checkDetectorRun(vertexStart, k, vertices, transect);
            readsVertices = readsVertices || run.readsVertices;
            readsMaskPoints = readsMaskPoints || run.readsMaskPoint;
        }
        if (readsVertices) checkTwoColumns(vertices, "vertices");
        if (readsMaskPoints) checkTwoColumns(maskPoints, "maskPoints");
    }

    const R_xlen_t nCells = static_cast<R_xlen_t>(C) * K * M;
    NumericVector H(C), gk(nCells), hk(nCells);
    try {
        for (int c = 0; c < C; ++c) {
            const std::vector<double> detpar = paddedRow(gsbval, c);
            H[c] = dimension == 1 ? hintegral1DNRcpp(fncode, detpar)
                                  : hintegral2DNRcpp(fncode, detpar);
        }
    } catch (const integral_error& e) {
        stop(e.what());
    }

    Hckmpoly worker(fncode, dimension, convex, gsbval, vertexStart, vertices,
                    maskPoints, H, gk, hk);
    dispatch(worker, static_cast<std::size_t>(M), grain, nthreads);
    return List::create(Named("H") = H, Named("gk") = gk, Named("hk") = hk);
}
