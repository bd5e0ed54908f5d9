// Checks the entry functions make on the main thread, before any work, so
// that no argument can make the computation read or write outside its
// storage. Each failure is an R error naming the argument and the index.
#ifndef RAVELKIN_ARGUMENTS_H
#define RAVELKIN_ARGUMENTS_H

#include <Rcpp.h>
#include <RcppParallel.h>
#include <ravelkin/histories.h>

// What the integral of one detector reads, given its vertex run.
struct DetectorRun {
    int first, last;
    bool readsVertices;  // rows first..last of `vertices`
    bool readsMaskPoint; // the mask point's x and y
};

// Detector k's run, after checking that vertexStart[k] and vertexStart[k+1]
// exist, are not NA, and that every row the integral reads (transects read
// rows only when they have a segment, polygons whenever the run is not
// empty) lies within `vertices`.
DetectorRun checkDetectorRun(const Rcpp::IntegerVector& vertexStart, int k,
                             const Rcpp::NumericMatrix& vertices, bool transect);

// Stops unless `m` has at least 2 columns (x, y).
void checkTwoColumns(const Rcpp::NumericMatrix& m, const char* name);

// The history inputs as views, sizes taken from the matrices. Stops when
// nIndividuals is negative or NA.
HistoryInputs historyInputs(int nIndividuals, int fncode, double cutoff,
                            const Rcpp::IntegerVector& binomN,
                            const Rcpp::IntegerVector& captures,
                            const Rcpp::NumericMatrix& positions,
                            const Rcpp::IntegerVector& positionStart,
                            const Rcpp::IntegerVector& weightColumn,
                            const Rcpp::NumericVector& detArray,
                            const Rcpp::NumericVector& H,
                            const Rcpp::NumericMatrix& gsbval,
                            const Rcpp::NumericMatrix& maskPoints,
                            const Rcpp::NumericMatrix& maskWeight,
                            const Rcpp::IntegerVector& parIndex,
                            const Rcpp::NumericMatrix& effort,
                            const Rcpp::NumericMatrix& hazardSum,
                            const Rcpp::IntegerMatrix& hazardColumn);

// Per-individual lists of mask points: list j is
// subsetPoints[subsetStart[j]] .. subsetPoints[subsetStart[j+1] - 1], and
// individual i uses list subsetOf[i].
struct SubsetInputs {
    RcppParallel::RVector<int> subsetPoints, subsetStart, subsetOf;

    // The mask points of individual i (valid once checked).
    MaskPoints of(int i) const {
        const int j = subsetOf[i];
        const int lo = subsetStart[j], hi = subsetStart[j + 1];
        return MaskPoints{subsetPoints.begin() + lo, hi > lo ? hi - lo : 0};
    }
};

// Walks every history the way the computation will and stops at the first
// index that would read outside an argument. With subsets, each individual
// visits its own list, else the whole mask. normAlwaysRead: the divisor of
// the position factor (gsbval column 0 and H) is formed for every used
// detector, not only for detections.
void checkHistoryInputs(const HistoryInputs& in, const SubsetInputs* subsets,
                        bool normAlwaysRead);

#endif
