// The model engine's entry points, called from R through .Call. Arguments
// are checked here, on the main thread, before any work; workers never call
// R and record rather than throw what goes wrong.
#include <cmath>
#include <memory>
#include <Rcpp.h>
#include <ravelkin/worker.h>
#include <R_ext/Rdynload.h>

#include "hazards.h"
#include "histories.h"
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
    const engine::FarDegrees& far;
    const std::vector<int>& detectors;
    RcppParallel::RMatrix<double> out;
    RcppParallel::RMatrix<double> slope;    // 0 x 0 where not asked for
    RcppParallel::RMatrix<double> slopeZ;   // the same
    WorkerError error;
    ShareWorker(const engine::Geometry& g, const engine::Kernel& kernel,
                const engine::FarDegrees& far, const std::vector<int>& detectors,
                NumericMatrix out, NumericMatrix slope, NumericMatrix slopeZ)
        : g(g), kernel(kernel), far(far), detectors(detectors), out(out), slope(slope),
          slopeZ(slopeZ) {}
    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] {
            const bool withSlope = slope.nrow() > 0, withZ = slopeZ.nrow() > 0;
            for (std::size_t m = begin; m < end; ++m)
                for (int k : detectors) {
                    double change, changeZ;
                    out(k, m) = engine::share(g, kernel, far, k, static_cast<int>(m),
                                              withSlope ? &change : nullptr,
                                              withZ ? &changeZ : nullptr);
                    if (withSlope) slope(k, m) = change;
                    if (withZ) slopeZ(k, m) = changeZ;
                }
        });
    }
};

int kernelCode(SEXP code) {
    const int c = as<int>(code);
    if (c != engine::halfNormal && c != engine::hazardRate && c != engine::exponential)
        stop("`code` must be 0 (half-normal), 1 (hazard rate) or 2 (exponential)");
    return c;
}

const char* historyTag = "ravelkin_engine_histories";

void dropHistories(SEXP pointer) {
    auto* h = static_cast<engine::HistoryModel*>(R_ExternalPtrAddr(pointer));
    delete h;
    R_ClearExternalPtr(pointer);
}

const engine::HistoryModel& historiesOf(SEXP pointer) {
    if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrTag(pointer) != Rf_install(historyTag))
        stop("`model` is not an engine history model");
    auto* h = static_cast<engine::HistoryModel*>(R_ExternalPtrAddr(pointer));
    if (h == nullptr) stop("`model` is no longer valid (it was saved and restored); rebuild it");
    return *h;
}

struct HistoryWorker : public RcppParallel::Worker {
    const engine::HistoryModel& model;
    const engine::HistoryValues& values;
    RcppParallel::RMatrix<double> out;
    WorkerError error;
    HistoryWorker(const engine::HistoryModel& model, const engine::HistoryValues& values,
                  NumericMatrix out)
        : model(model), values(values), out(out) {}
    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] {
            std::vector<double> scratch, totals;
            for (std::size_t i = begin; i < end; ++i)
                for (int x = 0; x < model.classes; ++x)
                    out(i, x) = engine::historyLogSum(model, values, static_cast<int>(i), x,
                                                      scratch, totals);
        });
    }
};

struct RecordWorker : public RcppParallel::Worker {
    const engine::HistoryModel& model;
    const engine::Kernel& kernel;
    double *value, *scale, *shape;
    WorkerError error;
    RecordWorker(const engine::HistoryModel& model, const engine::Kernel& kernel, double* value,
                 double* scale, double* shape)
        : model(model), kernel(kernel), value(value), scale(scale), shape(shape) {}
    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] { engine::recordKernels(model, kernel, begin, end, value, scale, shape); });
    }
};

struct DistanceWorker : public RcppParallel::Worker {
    const engine::HistoryModel& model;
    double* out;
    WorkerError error;
    DistanceWorker(const engine::HistoryModel& model, double* out) : model(model), out(out) {}
    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] { engine::recordLogDistances(model, begin, end, out); });
    }
};

// The record set of the model's kernel at (sigma, z) with its derivatives
// if `derivatives`: kept, or computed into a slot that this evaluation has
// not read (a new one while there are fewer than the limit); null where no
// slot is free, or where `compute` is false and none is kept.
const engine::RecordSet* recordSetAt(const engine::HistoryModel& model, double sigma, double z,
                                     bool derivatives, bool compute, int nthreads) {
    auto& sets = model.recordSets;
    for (auto& set : sets)
        if (set.sigma == sigma && (set.z == z || (std::isnan(set.z) && std::isnan(z))) &&
            (set.derivatives || !derivatives)) {
            set.used = model.evaluation;
            return &set;
        }
    if (!compute || model.recordLimit < 1) return nullptr;
    engine::RecordSet* slot = nullptr;
    if (static_cast<int>(sets.size()) < model.recordLimit) {
        sets.emplace_back();
        slot = &sets.back();
    } else {
        for (auto& set : sets)
            if (set.used != model.evaluation && (!slot || set.used < slot->used)) slot = &set;
        if (!slot) return nullptr;
    }
    const engine::Kernel kernel(model.code, sigma, z, false);
    const std::size_t cells = static_cast<std::size_t>(model.M) * model.x.size();
    const bool withShape = derivatives && model.code == engine::hazardRate;
    // a slot is found only once filled (dispatchAtOnce() stops on a worker's
    // failure, and a slot half filled is no record set)
    slot->sigma = std::numeric_limits<double>::quiet_NaN();
    slot->derivatives = derivatives;
    slot->used = model.evaluation;
    if (slot->cells != cells) {
        slot->value.reset();
        slot->scale.reset();
        slot->shape.reset();
        slot->cells = cells;
    }
    if (model.keepDistances && model.logDistance2.size() != cells) {
        // filled whole before any record set reads it (a failed pass
        // leaves none)
        std::vector<double> distances(cells);
        DistanceWorker filler(model, distances.data());
        dispatchAtOnce(filler, model.x.size(), 1, nthreads);
        model.logDistance2.swap(distances);
    }
    if (!slot->value) slot->value.reset(new double[cells]);
    if (derivatives && !slot->scale) slot->scale.reset(new double[cells]);
    if (withShape && !slot->shape) slot->shape.reset(new double[cells]);
    RecordWorker worker(model, kernel, slot->value.get(), derivatives ? slot->scale.get() : nullptr,
                        withShape ? slot->shape.get() : nullptr);
    dispatchAtOnce(worker, model.x.size(), 1, nthreads);
    slot->sigma = sigma;
    slot->z = z;
    return slot;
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
    g->index();
    g->px.assign(points.column(0).begin(), points.column(0).end());
    g->py.assign(points.column(1).begin(), points.column(1).end());
    g->nearest.assign(static_cast<std::size_t>(K) * M, 0.0);
    g->winding.assign(static_cast<std::size_t>(K) * M, 0.0);
    MeasureWorker worker(*g);
    dispatchAtOnce(worker, M, 1, nthreads);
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
// transects; with `slope` TRUE also the shares' derivatives in sigma, and
// for the hazard rate their derivatives in z and the normalisers'.
SEXP engine_shares(SEXP pointer, SEXP codeS, SEXP sigmaS, SEXP zS, SEXP detectorsS,
                   SEXP slopeS, SEXP nthreadsS) {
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
    const int withSlope = as<int>(slopeS);
    if (withSlope == NA_INTEGER) stop("`slope` must be TRUE or FALSE");
    const bool withZ = withSlope && code == engine::hazardRate;
    const engine::Kernel kernel(code, sigma, z, true, withZ);
    NumericMatrix out(g.detectors(), g.points());
    NumericMatrix slope = withSlope ? NumericMatrix(g.detectors(), g.points()) : NumericMatrix(0, 0);
    NumericMatrix slopeZ = withZ ? NumericMatrix(g.detectors(), g.points()) : NumericMatrix(0, 0);
    const engine::FarDegrees far(g, kernel);
    ShareWorker worker(g, kernel, far, detectors, out, slope, slopeZ);
    dispatchAtOnce(worker, g.points(), 1, nthreads);
    List result = List::create(
        _["share"] = out,
        _["normaliser"] = NumericVector::create(kernel.planeNormaliser(), kernel.lineNormaliser()));
    if (withSlope) result["slope"] = slope;
    if (withZ) {
        result["slopeZ"] = slopeZ;
        result["normaliserSlopeZ"] =
            NumericVector::create(kernel.planeNormaliserShape(), kernel.lineNormaliserShape());
    }
    return result;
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

// The survey's records for the history probabilities: `type` 0 count,
// 1 binary, 2 exclusive; `effort` detectors x occasions; `dimension` per
// detector; `combo` the 1-based parameter combination of every cell
// (detectors x occasions x classes x animals); the detections sorted by
// animal, occasion and detector (`first` the 0-based first detection of
// each animal, with the count appended; `occasion`, `detector` 1-based;
// `x`, `y`); the mask points.
SEXP engine_histories(SEXP typeS, SEXP codeS, SEXP effortS, SEXP dimensionS, SEXP comboS,
                      SEXP classesS, SEXP firstS, SEXP occasionS, SEXP detectorS, SEXP xS,
                      SEXP yS, SEXP pointsS) {
    BEGIN_RCPP
    std::unique_ptr<engine::HistoryModel> h(new engine::HistoryModel());
    h->type = as<int>(typeS);
    if (h->type < 0 || h->type > 2) stop("`type` must be 0, 1 or 2");
    h->code = kernelCode(codeS);
    NumericMatrix effort(effortS);
    IntegerVector dimension(dimensionS), combo(comboS), first(firstS), occasion(occasionS),
        detector(detectorS);
    NumericVector x(xS), y(yS);
    NumericMatrix points(pointsS);
    h->K = effort.nrow();
    h->S = effort.ncol();
    h->classes = as<int>(classesS);
    h->n = first.size() - 1;
    h->M = points.nrow();
    if (h->n < 0) stop("`first` must have one value per animal and one more");
    if (h->classes < 1) stop("`classes` must be 1 or more");
    if (dimension.size() != h->K) stop("`dimension` must have one value per detector");
    if (points.ncol() != 2) stop("`points` must have 2 columns");
    const std::size_t cells = static_cast<std::size_t>(h->K) * h->S * h->classes * h->n;
    if (static_cast<std::size_t>(combo.size()) != cells)
        stop("`combo` must have one value per detector, occasion, class and animal");
    const int D = occasion.size();
    if (detector.size() != D || x.size() != D || y.size() != D)
        stop("`occasion`, `detector`, `x` and `y` must have one value per detection");
    if (first[0] != 0 || first[h->n] != D) stop("`first` must run from 0 to the number of detections");
    for (int i = 0; i < h->n; ++i)
        if (first[i + 1] < first[i]) stop("`first` must not decrease");
    for (int j = 0; j < D; ++j) {
        if (occasion[j] < 1 || occasion[j] > h->S || detector[j] < 1 || detector[j] > h->K)
            stop("detection %d names an occasion or detector out of range", j + 1);
        if (!std::isfinite(x[j]) || !std::isfinite(y[j])) stop("detection %d has no position", j + 1);
    }
    for (std::size_t c = 0; c < cells; ++c)
        if (combo[c] < 1) stop("`combo` must number combinations from 1");
    h->effort.assign(effort.begin(), effort.end());
    h->dimension.assign(dimension.begin(), dimension.end());
    h->combo.resize(cells);
    for (std::size_t c = 0; c < cells; ++c) h->combo[c] = combo[c] - 1;
    h->first.assign(first.begin(), first.end());
    h->occasion.resize(D);
    h->detector.resize(D);
    for (int j = 0; j < D; ++j) {
        h->occasion[j] = occasion[j] - 1;
        h->detector[j] = detector[j] - 1;
    }
    h->x.assign(x.begin(), x.end());
    h->y.assign(y.begin(), y.end());
    h->px.assign(points.column(0).begin(), points.column(0).end());
    h->py.assign(points.column(1).begin(), points.column(1).end());
    SEXP pointer = PROTECT(R_MakeExternalPtr(h.release(), Rf_install(historyTag), R_NilValue));
    R_RegisterCFinalizerEx(pointer, dropHistories, TRUE);
    UNPROTECT(1);
    return pointer;
    END_RCPP
}

// log sum_m w_m P(history | m) for every animal and class (animals x
// classes): `lambda0` and `shape` (1-based) per combination; per shape its
// sigma and z, its shares (a detectors x points matrix each, in a list),
// normalisers (2 x shapes: search areas, transects) and record sets (a
// list with an entry per shape: NULL, or c(sigma, z, derivatives), see
// below); `weight` per mask point.
SEXP engine_history_logsum(SEXP pointer, SEXP lambda0S, SEXP shapeS, SEXP sigmaS, SEXP zS,
                           SEXP sharesS, SEXP normalisersS, SEXP recordsS, SEXP weightS,
                           SEXP nthreadsS) {
    BEGIN_RCPP
    const engine::HistoryModel& model = historiesOf(pointer);
    NumericVector lambda0(lambda0S), sigma(sigmaS), z(zS), weight(weightS);
    IntegerVector shape(shapeS);
    List shares(sharesS);
    NumericMatrix normalisers(normalisersS);
    const int nthreads = threadsOf(nthreadsS);
    const int U = lambda0.size(), G = sigma.size();
    if (shape.size() != U) stop("`shape` must have one value per combination");
    if (z.size() != G || shares.size() != G || normalisers.ncol() != G || normalisers.nrow() != 2)
        stop("`z`, `shares` and `normalisers` must have one entry per shape");
    if (weight.size() != model.M) stop("`weight` must have one value per mask point");
    int largest = 0;
    for (int c : model.combo) largest = std::max(largest, c);
    if (largest >= U) stop("the model has %d combinations; %d values were given", largest + 1, U);
    engine::HistoryValues values;
    values.lambda0.assign(lambda0.begin(), lambda0.end());
    values.shape.resize(U);
    for (int c = 0; c < U; ++c) {
        if (shape[c] < 1 || shape[c] > G) stop("`shape` must number shapes from 1 to %d", G);
        values.shape[c] = shape[c] - 1;
    }
    std::vector<NumericMatrix> kept;
    for (int g = 0; g < G; ++g) {
        values.kernels.emplace_back(model.code, sigma[g], z[g], false);
        NumericMatrix share(as<NumericMatrix>(shares[g]));
        if (share.nrow() != model.K || share.ncol() != model.M)
            stop("each share matrix must be detectors x mask points");
        kept.push_back(share);
        values.share.push_back(&kept.back()[0]);
        values.plane.push_back(normalisers(0, g));
        values.line.push_back(normalisers(1, g));
    }
    // pointers into `kept` stay valid: its elements are views of R objects
    for (int g = 0; g < G; ++g) values.share[g] = REAL(kept[g]);
    // record sets: per shape NULL (the histories compute the kernels at
    // the positions), or c(sigma, z, derivatives): the set at this sigma
    // and z, where the shape's own, kept or computed (with derivatives if
    // asked for); where another shape's, that set carried along its
    // derivatives if it is kept with them, else this shape's own
    List records(recordsS);
    if (records.size() != G) stop("`records` must have one entry per shape");
    ++model.evaluation;
    for (int g = 0; g < G; ++g) {
        const engine::RecordSet* set = nullptr;
        double stepScale = 0, stepShape = 0;
        bool carried = false;
        if (!Rf_isNull(records[g]) && model.code == engine::hazardRate) {
            NumericVector from(records[g]);
            if (from.size() != 3 || !std::isfinite(from[0]) || !std::isfinite(from[1]) ||
                (from[2] != 0 && from[2] != 1))
                stop("each entry of `records` must be NULL or c(sigma, z, derivatives)");
            if (from[0] != sigma[g] || from[1] != z[g]) {
                set = recordSetAt(model, from[0], from[1], true, false, nthreads);
                carried = set != nullptr;
                stepScale = sigma[g] - from[0];
                stepShape = z[g] - from[1];
            }
            if (!set) set = recordSetAt(model, sigma[g], z[g], from[2] == 1, true, nthreads);
        }
        values.recordValue.push_back(set ? set->value.get() : nullptr);
        values.recordScale.push_back(carried ? set->scale.get() : nullptr);
        values.recordShape.push_back(carried ? set->shape.get() : nullptr);
        values.stepScale.push_back(carried ? stepScale : 0.0);
        values.stepShape.push_back(carried ? stepShape : 0.0);
    }
    values.logWeight.resize(model.M);
    for (int m = 0; m < model.M; ++m) values.logWeight[m] = std::log(weight[m]);
    NumericMatrix out(model.n, model.classes);
    HistoryWorker worker(model, values, out);
    dispatchAtOnce(worker, model.n, 1, nthreads);
    return out;
    END_RCPP
}

// How many record sets the histories may keep (see engine_history_logsum()):
// as many as `bytes` holds, at most 5, for the hazard rate only, whose
// logarithm costs transcendental functions at every pair of a position
// and a point (the others' cost less to compute than to read); with the
// log squared distances they all read, where `bytes` holds those and one
// set. Every kept set is freed first; 0 bytes keeps none.
SEXP engine_history_keep(SEXP pointer, SEXP bytesS) {
    BEGIN_RCPP
    const engine::HistoryModel& model = historiesOf(pointer);
    const double bytes = as<double>(bytesS);
    if (!(bytes >= 0)) stop("`bytes` must be 0 or more");
    std::vector<engine::RecordSet>().swap(model.recordSets);
    std::vector<double>().swap(model.logDistance2);
    const double cells = model.M * static_cast<double>(model.x.size());
    const double perSet = 24.0 * cells, distances = 8.0 * cells;
    int limit = 0;
    model.keepDistances = false;
    if (model.code == engine::hazardRate && bytes > 0) {
        limit = perSet > 0 ? static_cast<int>(std::min(5.0, std::floor(bytes / perSet))) : 5;
        if (perSet > 0 && bytes >= distances + perSet) {
            model.keepDistances = true;
            limit = static_cast<int>(std::min(5.0, std::floor((bytes - distances) / perSet)));
        }
    }
    model.recordLimit = limit;
    model.recordSets.reserve(limit);
    return R_NilValue;
    END_RCPP
}

static const R_CallMethodDef engineEntries[] = {
    {"engine_histories", (DL_FUNC) &engine_histories, 12},
    {"engine_history_logsum", (DL_FUNC) &engine_history_logsum, 10},
    {"engine_history_keep", (DL_FUNC) &engine_history_keep, 2},
    {"engine_geometry", (DL_FUNC) &engine_geometry, 6},
    {"engine_geometry_valid", (DL_FUNC) &engine_geometry_valid, 1},
    {"engine_geometry_measures", (DL_FUNC) &engine_geometry_measures, 1},
    {"engine_shares", (DL_FUNC) &engine_shares, 7},
    {"engine_kernel", (DL_FUNC) &engine_kernel, 4},
    {"engine_kernel_integrals", (DL_FUNC) &engine_kernel_integrals, 4},
    {NULL, NULL, 0}};

void R_init_ravelkinengine(DllInfo* dll) {
    R_registerRoutines(dll, NULL, engineEntries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
