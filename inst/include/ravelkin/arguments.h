// Checks the entry functions make on the main thread, before any work, so
// that no argument can make the computation read or write outside its
// storage. Each failure is an R error naming the argument and the index.
#ifndef RAVELKIN_ARGUMENTS_H
#define RAVELKIN_ARGUMENTS_H

#include <Rcpp.h>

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

#endif
