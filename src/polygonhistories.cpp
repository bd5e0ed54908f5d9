// Mask-weighted probability of each individual's capture history, summed
// over the whole mask on the natural scale.
#include <vector>
#include <Rcpp.h>
#include <ravelkin/arguments.h>
#include <ravelkin/histories.h>
#include <ravelkin/worker.h>

using namespace Rcpp;

struct polygonhistories : public RcppParallel::Worker {
    const HistoryInputs in;
    const DebugLines* debug; // set only when running in the calling thread
    RcppParallel::RVector<double> out;
    WorkerError error;

    polygonhistories(const HistoryInputs& in, const DebugLines* debug,
                     NumericVector out)
        : in(in), debug(debug), out(out) {}

    void prwpolygon(int i, std::vector<double>& prw) const {
        countHistory(in, i, prw.data(), MaskPoints{nullptr, in.M}, Scale::plain,
                     "negative binomN < 0 not allowed in C++ fn prwpolygon", debug);
    }

    void prwpolygonX(int i, std::vector<double>& prw) const {
        exclusiveHistory(in, i, prw.data(), MaskPoints{nullptr, in.M}, Scale::plain);
    }

    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] {
            std::vector<double> prw(in.M); // reused: refilled for each individual
            for (std::size_t ii = begin; ii < end && !error.failed(); ++ii) {
                const int i = static_cast<int>(ii);
                std::fill(prw.begin(), prw.end(), 1.0);
                if (in.exclusive())
                    prwpolygonX(i, prw);
                else
                    prwpolygon(i, prw);
                double sum = 0.0;
                if (in.M > 0) {
                    const int column = in.weightColumn[i];
                    for (int m = 0; m < in.M; ++m) prw[m] = prw[m] * in.maskWeight(m, column);
                    for (int m = 0; m < in.M; ++m) sum += prw[m];
                }
                out[i] = sum;
            }
        });
    }
};

// Every argument is taken by const reference: the generated routine then
// converts each as it declares it, in position order, and the first that
// cannot be converted ends the call (by value, the conversions would run
// in the unspecified order of a C++ call's arguments).
// [[Rcpp::export]]
NumericVector polygonhistoriescpp(const int& nIndividuals, const int& fncode,
                                  const int& grain, const int& nthreads,
                                  const double& cutoff, const IntegerVector& binomN,
                                  const IntegerVector& captures,
                                  const NumericMatrix& positions,
                                  const IntegerVector& positionStart,
                                  const IntegerVector& weightColumn,
                                  const NumericVector& detArray, const NumericVector& H,
                                  const NumericMatrix& gsbval,
                                  const NumericMatrix& spareMatrix,
                                  const NumericMatrix& maskPoints,
                                  const NumericMatrix& maskWeight,
                                  const IntegerVector& parIndex,
                                  const NumericMatrix& effort,
                                  const NumericMatrix& hazardSum,
                                  const IntegerMatrix& hazardColumn, const int& debug) {
    const HistoryInputs in = historyInputs(
        nIndividuals, fncode, cutoff, binomN, captures, positions, positionStart,
        weightColumn, detArray, H, gsbval, maskPoints, maskWeight, parIndex, effort,
        hazardSum, hazardColumn);
    checkHistoryInputs(in, nullptr, false);
    NumericVector out(nIndividuals);
    if (debug > 0 && nthreads == 1) Rprintf("starting polygonhistoriescpp\n");
    const DebugLines lines;
    polygonhistories worker(in, debug > 0 && nthreads < 2 ? &lines : nullptr, out);
    dispatch(worker, static_cast<std::size_t>(nIndividuals), grain, nthreads);
    return out;
}
