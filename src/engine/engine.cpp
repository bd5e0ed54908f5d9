// The model engine's entry points, called from R through .Call. Arguments
// are checked here, on the main thread, before any work; workers never call
// R and record rather than throw what goes wrong.
#include <cmath>
#include <memory>
#include <Rcpp.h>
#include <ravelkin/worker.h>
#include <R_ext/Rdynload.h>

#include "hazards.h"
#include "kernels.h"

using namespace Rcpp;

namespace {

const char* geometryTag = "ravelkin_engine_geometry";

void dropGeometry(SEXP pointer) {
    auto* g = static_cast<engine::Geometry*>(R_ExternalPtrAddr(pointer));
    delete g;
    R_ClearExternalPtr(pointer);
}

engine::Geometry& geometryOf(SEXP pointer) {
    if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrTag(pointer) != Rf_install(geometryTag))
        stop("`geometry` is not an engine geometry");
    auto* g = static_cast<engine::Geometry*>(R_ExternalPtrAddr(pointer));
    if (g == nullptr) stop("`geometry` is no longer valid (it was saved and restored); rebuild it");
    return *g;
}

int threadsOf(SEXP nthreads) {
    const int n = as<int>(nthreads);
    if (n == NA_INTEGER) stop("`nthreads` is NA");
    return n;
}

struct MeasureWorker : public RcppParallel::Worker {
    engine::Geometry& g;
    WorkerError error;
    explicit MeasureWorker(engine::Geometry& g) : g(g) {}
    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] { g.measure(begin, end); });
    }
};

struct ShareWorker : public RcppParallel::Worker {
    const engine::Geometry& g;
    const engine::Kernel& kernel;
    const std::vector<int>& detectors;
    RcppParallel::RMatrix<double> out;
    WorkerError error;
    ShareWorker(const engine::Geometry& g, const engine::Kernel& kernel,
                const std::vector<int>& detectors, NumericMatrix out)
        : g(g), kernel(kernel), detectors(detectors), out(out) {}
    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] {
            for (std::size_t m = begin; m < end; ++m)
                for (int k : detectors) out(k, m) = engine::share(g, kernel, k, static_cast<int>(m));
        });
    }
};

int kernelCode(SEXP code) {
    const int c = as<int>(code);
    if (c != engine::halfNormal && c != engine::hazardRate && c != engine::exponential)
        stop("`code` must be 0 (half-normal), 1 (hazard rate) or 2 (exponential)");
    return c;
}

}  // namespace

extern "C" {

// Geometry of the detectors over a set of points: `edges` a matrix with
// columns x1, y1, x2, y2 (one row per edge, detectors' edges consecutive),
// `weight` +1 or -1 per edge, `start` the first edge of each detector
// (0-based, with the edge count appended), `dimension` 2 for search areas
// and 1 for transects, `points` a two-column matrix.
SEXP engine_geometry(SEXP edgesS, SEXP weightS, SEXP startS, SEXP dimensionS, SEXP pointsS,
                     SEXP nthreadsS) {
    BEGIN_RCPP
    NumericMatrix edges(edgesS);
    NumericVector weight(weightS);
    IntegerVector start(startS), dimension(dimensionS);
    NumericMatrix points(pointsS);
    const int nthreads = threadsOf(nthreadsS);
    const int E = edges.nrow(), K = dimension.size(), M = points.nrow();
    if (edges.ncol() != 4) stop("`edges` must have 4 columns (x1, y1, x2, y2)");
    if (points.ncol() != 2) stop("`points` must have 2 columns (x, y)");
    if (weight.size() != E) stop("`weight` must have one value per edge");
    if (start.size() != K + 1) stop("`start` must have one value per detector and one more");
    if (start[0] != 0 || start[K] != E) stop("`start` must run from 0 to the number of edges");
    for (int k = 0; k < K; ++k) {
        if (start[k + 1] < start[k]) stop("`start` must not decrease");
        if (dimension[k] != 1 && dimension[k] != 2) stop("`dimension` must be 1 or 2");
    }
    for (int e = 0; e < E; ++e) {
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(edges(e, j))) stop("`edges` must be finite (row %d)", e + 1);
        if (weight[e] != 1 && weight[e] != -1) stop("`weight` must be 1 or -1");
    }
    for (int m = 0; m < M; ++m)
        if (!std::isfinite(points(m, 0)) || !std::isfinite(points(m, 1)))
            stop("`points` must be finite (row %d)", m + 1);
    std::unique_ptr<engine::Geometry> g(new engine::Geometry());
    g->x1.assign(edges.column(0).begin(), edges.column(0).end());
    g->y1.assign(edges.column(1).begin(), edges.column(1).end());
    g->x2.assign(edges.column(2).begin(), edges.column(2).end());
    g->y2.assign(edges.column(3).begin(), edges.column(3).end());
    g->weight.assign(weight.begin(), weight.end());
    g->start.assign(start.begin(), start.end());
    g->dimension.assign(dimension.begin(), dimension.end());
    g->px.assign(points.column(0).begin(), points.column(0).end());
    g->py.assign(points.column(1).begin(), points.column(1).end());
    g->nearest.assign(static_cast<std::size_t>(K) * M, 0.0);
    g->winding.assign(static_cast<std::size_t>(K) * M, 0.0);
    MeasureWorker worker(*g);
    dispatch(worker, M, 1, nthreads);
    SEXP pointer = PROTECT(R_MakeExternalPtr(g.release(), Rf_install(geometryTag), R_NilValue));
    R_RegisterCFinalizerEx(pointer, dropGeometry, TRUE);
    UNPROTECT(1);
    return pointer;
    END_RCPP
}

SEXP engine_geometry_valid(SEXP pointer) {
    BEGIN_RCPP
    return wrap(TYPEOF(pointer) == EXTPTRSXP && R_ExternalPtrAddr(pointer) != nullptr);
    END_RCPP
}

// Distance from every point to every detector's edges, and the winding
// numbers of search areas (detectors x points).
SEXP engine_geometry_measures(SEXP pointer) {
    BEGIN_RCPP
    const engine::Geometry& g = geometryOf(pointer);
    NumericMatrix nearest(g.detectors(), g.points()), winding(g.detectors(), g.points());
    std::copy(g.nearest.begin(), g.nearest.end(), nearest.begin());
    std::copy(g.winding.begin(), g.winding.end(), winding.begin());
    return List::create(_["nearest"] = nearest, _["winding"] = winding);
    END_RCPP
}

// Share of the kernel on each detector for an animal at each point
// (detectors x points; only the detectors in `detectors`, 1-based, are
// computed, all when it is empty), with the normalisers of search areas and
// transects.
SEXP engine_shares(SEXP pointer, SEXP codeS, SEXP sigmaS, SEXP zS, SEXP detectorsS,
                   SEXP nthreadsS) {
    BEGIN_RCPP
    const engine::Geometry& g = geometryOf(pointer);
    const int code = kernelCode(codeS);
    const double sigma = as<double>(sigmaS), z = as<double>(zS);
    const int nthreads = threadsOf(nthreadsS);
    IntegerVector chosen(detectorsS);
    std::vector<int> detectors;
    if (chosen.size() == 0) {
        for (int k = 0; k < g.detectors(); ++k) detectors.push_back(k);
    } else {
        for (int k : chosen) {
            if (k == NA_INTEGER || k < 1 || k > g.detectors())
                stop("`detectors` must number detectors from 1 to %d", g.detectors());
            detectors.push_back(k - 1);
        }
    }
    const engine::Kernel kernel(code, sigma, z);
    NumericMatrix out(g.detectors(), g.points());
    ShareWorker worker(g, kernel, detectors, out);
    dispatch(worker, g.points(), 1, nthreads);
    return List::create(_["share"] = out,
                        _["normaliser"] = NumericVector::create(kernel.planeNormaliser(),
                                                                kernel.lineNormaliser()));
    END_RCPP
}

// The kernel (the hazard over lambda0) at distances r.
SEXP engine_kernel(SEXP codeS, SEXP rS, SEXP sigmaS, SEXP zS) {
    BEGIN_RCPP
    const engine::Kernel kernel(kernelCode(codeS), as<double>(sigmaS), as<double>(zS));
    NumericVector r(rS);
    NumericVector out(r.size());
    for (R_xlen_t i = 0; i < r.size(); ++i)
        out[i] = kernel.valid() ? kernel.k(r[i]) : NA_REAL;
    return out;
    END_RCPP
}

// The kernel's radial antiderivative G(R), its normalisers and its reach.
SEXP engine_kernel_integrals(SEXP codeS, SEXP RS, SEXP sigmaS, SEXP zS) {
    BEGIN_RCPP
    const engine::Kernel kernel(kernelCode(codeS), as<double>(sigmaS), as<double>(zS));
    NumericVector R(RS);
    NumericVector G(R.size());
    for (R_xlen_t i = 0; i < R.size(); ++i) G[i] = kernel.valid() ? kernel.G(R[i]) : NA_REAL;
    return List::create(_["G"] = G, _["plane"] = kernel.planeNormaliser(),
                        _["line"] = kernel.lineNormaliser(), _["reach"] = kernel.reach());
    END_RCPP
}

static const R_CallMethodDef engineEntries[] = {
    {"engine_geometry", (DL_FUNC) &engine_geometry, 6},
    {"engine_geometry_valid", (DL_FUNC) &engine_geometry_valid, 1},
    {"engine_geometry_measures", (DL_FUNC) &engine_geometry_measures, 1},
    {"engine_shares", (DL_FUNC) &engine_shares, 6},
    {"engine_kernel", (DL_FUNC) &engine_kernel, 4},
    {"engine_kernel_integrals", (DL_FUNC) &engine_kernel_integrals, 4},
    {NULL, NULL, 0}};

void R_init_ravelkinengine(DllInfo* dll) {
    R_registerRoutines(dll, NULL, engineEntries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
