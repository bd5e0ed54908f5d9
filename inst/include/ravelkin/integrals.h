// Integrals of a detection hazard over one detector (a transect or a
// polygon) for one mask point and one parameter row, and the normalising
// integrals over the whole line or plane.
#ifndef RAVELKIN_INTEGRALS_H
#define RAVELKIN_INTEGRALS_H

#include <stdexcept>
#include <vector>
#include <RcppParallel.h>

// Raised by the integrals for bad arguments and failed normalisation; the
// entry functions hand its message to R unchanged.
class integral_error : public std::runtime_error {
public:
    explicit integral_error(const char* message) : std::runtime_error(message) {}
};

// Hazard integrated along the transect run first..last of `vertices` for the
// mask point maskRow and parameter row paramRow of gsbval. fncode 4 instead
// gives the length of the run lying strictly within sigma of the point.
double integral1DNRcpp(int fncode, int maskRow, int paramRow,
                       const RcppParallel::RMatrix<double>& gsbval,
                       const RcppParallel::RMatrix<double>& vertices,
                       const RcppParallel::RMatrix<double>& maskPoints,
                       int first, int last);

// Hazard integrated over the polygon run first..last: between the first two
// edge crossings of each vertical slice when convex, else over the bounding
// box with the hazard set to zero outside the polygon.
double integral2DNRcpp(const int& fncode, const int& maskRow, const int& paramRow,
                       const RcppParallel::RMatrix<double>& gsbval,
                       const RcppParallel::RMatrix<double>& vertices,
                       const RcppParallel::RMatrix<double>& maskPoints,
                       const int& first, const int& last, const bool& convex);

// The two integrals above answer at once when a parameter, the mask point
// or (polygons) a vertex is NaN: each quadrature whose first estimate is NaN
// returns it, where the full computation bisects to its subdivision limit
// (a polygon integral would cost about a second) to return the same NaN.
// These run every quadrature to its end whatever the inputs, as reference
// for that shortcut.
double integral1DToEnd(int fncode, int maskRow, int paramRow,
                       const RcppParallel::RMatrix<double>& gsbval,
                       const RcppParallel::RMatrix<double>& vertices,
                       const RcppParallel::RMatrix<double>& maskPoints, int first,
                       int last);
double integral2DToEnd(int fncode, int maskRow, int paramRow,
                       const RcppParallel::RMatrix<double>& gsbval,
                       const RcppParallel::RMatrix<double>& vertices,
                       const RcppParallel::RMatrix<double>& maskPoints, int first,
                       int last, bool convex);

// 2 * integral of the hazard over [0, 20 sigma]: its total along a line
// through the activity centre. Throws when the integrator does not converge.
double hintegral1DNRcpp(int fncode, const std::vector<double>& detpar);

// 2 pi * integral of r * hazard over [0, 20 sigma]: its total over the plane.
double hintegral2DNRcpp(int fncode, const std::vector<double>& detpar);

#ifdef RAVELKIN_COUNT_EVALUATIONS
// Benchmark-only builds: integrand evaluations of the detector integrals.
unsigned long long integrandEvaluations();
void resetIntegrandEvaluations();
#endif

#endif
