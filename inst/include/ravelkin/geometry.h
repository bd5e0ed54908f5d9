// Detector geometry. A detector is the run of rows first..last (0-based,
// inclusive) of the two-column vertex matrix: a closed polygon (last row
// repeats the first) or an open transect.
#ifndef RAVELKIN_GEOMETRY_H
#define RAVELKIN_GEOMETRY_H

#include <utility>
#include <vector>
#include <Eigen/Core>
#include <RcppParallel.h>

// True when xy lies inside the polygon run: the winding angle sums to +-2pi
// (either orientation; points wound twice are outside).
bool insidecppC(const Eigen::Ref<const Eigen::Vector2d>& xy, const int& first,
                const int& last, const RcppParallel::RMatrix<double>& vertices);

// The point at path length `distance` along the transect run, whose running
// segment lengths are cumDist (cumDist[0] = 0). Distances outside the run
// extrapolate along the end segments.
std::pair<double, double> getxycpp(double distance,
                                   const std::vector<double>& cumDist,
                                   const RcppParallel::RMatrix<double>& vertices,
                                   int first, int last);

// Length of the segment (x1, y1)-(x2, y2) lying strictly inside the circle of
// centre (cx, cy) and the given radius.
double SegCircle2(double x1, double y1, double x2, double y2, double cx,
                  double cy, double radius);

#endif
