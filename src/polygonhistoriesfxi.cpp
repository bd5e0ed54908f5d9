// For each individual and mask point, the mask-weighted probability of the
// individual's history: the unnormalised density of its activity centre.
// (The file name sorts after the other history routines, so the generated
// .Call table lists the five routines in their documented order.)
#include <vector>
#include <Rcpp.h>
#include <ravelkin/arguments.h>
#include <ravelkin/histories.h>
#include <ravelkin/worker.h>

using namespace Rcpp;

struct polygonfxi : public RcppParallel::Worker {
    struct ThreadWorkspace {
        std::vector<double> values;
    };

    const HistoryInputs in;
    RcppParallel::RMatrix<double> out;
    WorkerError error;

    polygonfxi(const HistoryInputs& in, NumericMatrix out) : in(in), out(out) {}

    void prwpolygonfxi(int i, ThreadWorkspace& ws) const {
        countHistory(in, i, ws.values.data(), MaskPoints{nullptr, in.M}, Scale::plain,
                     "negative binomN < 0 not allowed in C++ fn prwpolygonfxi", nullptr);
    }

    void prwpolygonXfxi(int i, ThreadWorkspace& ws) const {
        exclusiveHistory(in, i, ws.values.data(), MaskPoints{nullptr, in.M}, Scale::plain);
    }

    void operator()(std::size_t begin, std::size_t end) override {
        guarded(error, [&] {
            ThreadWorkspace ws{std::vector<double>(in.M, 0.0)};
            for (std::size_t ii = begin; ii < end && !error.failed(); ++ii) {
                const int i = static_cast<int>(ii);
                std::fill(ws.values.begin(), ws.values.end(), 1.0);
                if (in.exclusive())
                    prwpolygonXfxi(i, ws);
                else
                    prwpolygonfxi(i, ws);
                if (in.M == 0) continue;
                const int column = in.weightColumn[i];
                for (int m = 0; m < in.M; ++m)
                    ws.values[m] = ws.values[m] * in.maskWeight(m, column);
                for (int m = 0; m < in.M; ++m) out(ii, m) = ws.values[m];
            }
        });
    }
};

// Every argument is taken by const reference: the generated routine then
// converts each as it declares it, in position order, and the first that
// cannot be converted ends the call (by value, the conversions would run
// in the unspecified order of a C++ call's arguments).
// [[Rcpp::export]]
NumericMatrix polygonfxicpp(const int& nIndividuals, const int& fncode,
                            const int& grain, const int& nthreads, const double& cutoff,
                            const IntegerVector& binomN, const IntegerVector& captures,
                            const NumericMatrix& positions,
                            const IntegerVector& positionStart,
                            const IntegerVector& weightColumn,
                            const NumericVector& detArray, const NumericVector& H,
                            const NumericMatrix& gsbval,
                            const NumericMatrix& spareMatrix,
                            const NumericMatrix& maskPoints,
                            const NumericMatrix& maskWeight,
                            const IntegerVector& parIndex, const NumericMatrix& effort,
                            const NumericMatrix& hazardSum,
                            const IntegerMatrix& hazardColumn) {
    const HistoryInputs in = historyInputs(
        nIndividuals, fncode, cutoff, binomN, captures, positions, positionStart,
        weightColumn, detArray, H, gsbval, maskPoints, maskWeight, parIndex, effort,
        hazardSum, hazardColumn);
    checkHistoryInputs(in, nullptr, false);
    // Allocated as a vector first: n * M may not fit the int that a matrix
    // constructor multiplies in.
    NumericVector cells(static_cast<R_xlen_t>(nIndividuals) * in.M);
    cells.attr("dim") = IntegerVector::create(nIndividuals, in.M);
    NumericMatrix out(cells);
    polygonfxi worker(in, out);
    dispatch(worker, static_cast<std::size_t>(nIndividuals), grain, nthreads);
    return out;
}
