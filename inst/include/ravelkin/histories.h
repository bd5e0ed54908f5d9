// What the three capture-history routines share: their inputs as thread-safe
// views, the hazard of a recorded position, and the per-individual loops that
// fold a capture history into a running value per mask point.
#ifndef RAVELKIN_HISTORIES_H
#define RAVELKIN_HISTORIES_H

#include <RcppParallel.h>

// Read-only views of the inputs every history routine takes, with the sizes
// derived from them: M mask points, K detectors, S occasions, C parameter
// rows.
struct HistoryInputs {
    int n, fncode;
    double cutoff;
    RcppParallel::RVector<int> binomN, captures;
    RcppParallel::RMatrix<double> positions;
    RcppParallel::RVector<int> positionStart, weightColumn;
    RcppParallel::RVector<double> detArray, H;
    RcppParallel::RMatrix<double> gsbval, maskPoints, maskWeight;
    RcppParallel::RVector<int> parIndex;
    RcppParallel::RMatrix<double> effort, hazardSum;
    RcppParallel::RMatrix<int> hazardColumn;
    int M, K, S, C;

    // Exclusive detectors (one detection per occasion) rather than counts.
    bool exclusive() const { return binomN[0] < 0; }
};

// The mask points an individual is evaluated at: the list `points` when it
// is given, else 0 .. count-1 (the whole mask).
struct MaskPoints {
    const int* points;
    int count;
    int at(int t) const { return points ? points[t] : t; }
};

// How the running value of a mask point is kept:
//  plain   - a probability, every factor applied as it comes;
//  guarded - a probability set to 0 once a factor is not positive;
//  log     - a log probability, -1e10 standing for log 0.
enum class Scale { plain, guarded, log };

// Console lines of the debug option; only ever given to a worker that runs
// in the calling thread.
struct DebugLines {
    void individual() const;
    void cell(int k, int m) const;
};

// Hazard at the recorded position j (a row of `positions`) for an animal
// centred at mask point m, with parameter row c. Codes 14-19; any other code
// throws "unknown or invalid detection function".
double pointHazard(int fncode, int j, int m, int c,
                   const RcppParallel::RMatrix<double>& gsbval,
                   const RcppParallel::RMatrix<double>& positions,
                   const RcppParallel::RMatrix<double>& maskPoints);

// Multiply (add, on the log scale) into values[m], for each m of `points`,
// the factors of individual i's history at count detectors. Throws
// `negativeBinomN` on reaching an occasion whose count model is negative.
void countHistory(const HistoryInputs& in, int i, double* values,
                  const MaskPoints& points, Scale scale,
                  const char* negativeBinomN, const DebugLines* debug);

// The same for exclusive detectors: at most one detection per occasion,
// competing hazards over the detectors.
void exclusiveHistory(const HistoryInputs& in, int i, double* values,
                      const MaskPoints& points, Scale scale);

#endif
