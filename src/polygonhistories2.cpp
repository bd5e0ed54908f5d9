// Log of the mask-weighted probability of each individual's history over the
// individual's own subset of mask points, optionally accumulated on the log
// scale and combined through the largest term (log-sum-exp).
#include <cmath>
#include <vector>
#include <Rcpp.h>
#include <ravelkin/arguments.h>
#include <ravelkin/histories.h>
#include <ravelkin/worker.h>

using namespace Rcpp;

// Computes, for each individual, the log of a weighted sum of history probabilities over that
// individual's mask points. The worker splits individuals into ranges: operator() makes one
// scratch vector per range, and onehistorycpp resets it, has either the exclusive or the count
// routine fill it, then weights and sums the entries. Inputs are only read by the threads, and
// each individual writes its own element of out, so ranges do not collide. The exported function
// checks the inputs before it builds the worker and dispatches it.
struct polygonhistories2 : public RcppParallel::Worker {
    struct ThreadWorkspace {
        // Indexed by mask point number, not by position in the subset, hence its length of in.M.
        std::vector<double> values;
    };

    const HistoryInputs in;
    const SubsetInputs subsets;
    // Independent switches: logScale sets the scale on which values are accumulated, logSumExp how
    // they are summed, so all four combinations occur.
    const bool logSumExp, logScale;
    const DebugLines* debug; // set only when running in the calling thread
    RcppParallel::RVector<double> out;
    WorkerError error;

    polygonhistories2(const HistoryInputs& in, const SubsetInputs& subsets,
                      bool logSumExp, bool logScale, const DebugLines* debug,
                      NumericVector out)
        : in(in), subsets(subsets), logSumExp(logSumExp), logScale(logScale),
          debug(debug), out(out) {}

    // Must agree with the starting value in onehistorycpp: 0 for Scale::log, 1 for Scale::guarded.
    Scale scale() const { return logScale ? Scale::log : Scale::guarded; }

    void prwpolygon(int i, ThreadWorkspace& ws) const {
        countHistory(in, i, ws.values.data(), subsets.of(i), scale(),
                     "negative binomN < 0 not allowed in C++ fn prwpolygon", debug);
    }

    void prwpolygonX(int i, ThreadWorkspace& ws) const {
        exclusiveHistory(in, i, ws.values.data(), subsets.of(i), scale());
    }

    double onehistorycpp(int i, ThreadWorkspace& ws) const {
        std::vector<double>& values = ws.values;
        // The previous individual's values are still in the scratch, so it is reset to probability
        // one, which is 0 on the log scale.
        std::fill(values.begin(), values.end(), logScale ? 0.0 : 1.0);
        if (in.exclusive())
            prwpolygonX(i, ws);
        else
            prwpolygon(i, ws);
        const MaskPoints points = subsets.of(i);
        // An empty subset never reads weightColumn; the 0 is then unused because the loops below
        // do not run.
        const int column = points.count > 0 ? in.weightColumn[i] : 0;
        if (logSumExp) {
            // A finite floor rather than minus infinity: if every term is log(0), or the subset is
            // empty, the sum is 0 and the result is -Inf, where an infinite peak would give NaN.
            double peak = -1e10;
            for (int t = 0; t < points.count; ++t) {
                const int m = points.at(t);
                const double D = in.maskWeight(m, column);
                const double v = logScale ? std::log(D) + values[m] : std::log(D * values[m]);
                values[m] = v;
                if (v > peak) peak = v;
            }
            // Subtracting the peak keeps exp from underflowing. Terms -1000 and -1001 become
            // exp(0) + exp(-1) = 1.368, whose log 0.313 plus the peak gives -999.687; exp(-1000)
            // itself would be 0.
            double sum = 0.0;
            for (int t = 0; t < points.count; ++t)
                sum += std::exp(values[points.at(t)] - peak);
            return std::log(sum) + peak;
        }
        // Direct sum: log-scale values are exponentiated term by term, and an empty subset gives
        // log(0) = -Inf.
        double sum = 0.0;
        for (int t = 0; t < points.count; ++t) {
            const int m = points.at(t);
            const double D = in.maskWeight(m, column);
            if (logScale) {
                values[m] = std::log(D) + values[m];
                sum = sum + std::exp(values[m]);
            } else {
                sum = sum + D * values[m];
            }
        }
        return std::log(sum);
    }

    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] {
            // Local to this call, so ranges running in parallel never share scratch.
            ThreadWorkspace ws{std::vector<double>(in.M, 0.0)};
            for (std::size_t i = begin; i < end && !error.failed(); ++i)
                out[i] = onehistorycpp(static_cast<int>(i), ws);
        });
    }
};

// Every argument is taken by const reference: the generated routine then
// converts each as it declares it, in position order, and the first that
// cannot be converted ends the call (by value, the conversions would run
// in the unspecified order of a C++ call's arguments).
// [[Rcpp::export]]
NumericVector polygonhistories2cpp(const int& nIndividuals, const int& fncode,
                                   const int& grain, const int& nthreads,
                                   const bool& logSumExp, const bool& logScale,
                                   const double& cutoff, const IntegerVector& binomN,
                                   const IntegerVector& captures,
                                   const NumericMatrix& positions,
                                   const IntegerVector& positionStart,
                                   const IntegerVector& weightColumn,
                                   const NumericVector& detArray,
                                   const NumericVector& H, const NumericMatrix& gsbval,
                                   const NumericMatrix& spareMatrix,
                                   const NumericMatrix& maskPoints,
                                   const NumericMatrix& maskWeight,
                                   const IntegerVector& parIndex,
                                   const NumericMatrix& effort,
                                   const NumericMatrix& hazardSum,
                                   const IntegerMatrix& hazardColumn,
                                   const IntegerVector& subsetPoints,
                                   const IntegerVector& subsetStart,
                                   const IntegerVector& subsetOf, const int& debug) {
    const HistoryInputs in = historyInputs(
        nIndividuals, fncode, cutoff, binomN, captures, positions, positionStart,
        weightColumn, detArray, H, gsbval, maskPoints, maskWeight, parIndex, effort,
        hazardSum, hazardColumn);
    const SubsetInputs subsets{RcppParallel::RVector<int>(subsetPoints),
                               RcppParallel::RVector<int>(subsetStart),
                               RcppParallel::RVector<int>(subsetOf)};
    checkHistoryInputs(in, &subsets, true);
    NumericVector out(nIndividuals);
    if (debug > 0 && nthreads == 1) Rprintf("starting polygonhistories2cpp\n");
    const DebugLines lines;
    // The pointer is null unless nthreads is below 2, since R's printing must not be called from
    // worker threads. The lines object has to outlive the dispatch call.
    polygonhistories2 worker(in, subsets, logSumExp, logScale,
                             debug > 0 && nthreads < 2 ? &lines : nullptr, out);
    dispatch(worker, static_cast<std::size_t>(nIndividuals), grain, nthreads);
    return out;
}
