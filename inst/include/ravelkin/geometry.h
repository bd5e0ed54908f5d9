// Detector geometry. A detector is the run of rows first..last (0-based,
// inclusive) of the two-column vertex matrix: a closed polygon (last row
// repeats the first) or an open transect.
#ifndef RAVELKIN_GEOMETRY_H
#define RAVELKIN_GEOMETRY_H

#include <algorithm>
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

// getxycpp's arithmetic, inline for the transect integrand: cumDist holds
// the n = last - first + 1 running lengths.
inline std::pair<double, double> pointAlong(double distance, const double* cumDist,
                                            const RcppParallel::RMatrix<double>& vertices,
                                            int first, int last) {
    const int n = last - first + 1;
    int j = 1;
    if (n > 2) {
        // First entry of cumDist[1..n-2] strictly above distance, else n-1.
        j = static_cast<int>(std::upper_bound(cumDist + 1, cumDist + (n - 1), distance) -
                             cumDist);
    }
    const double span = cumDist[j] - cumDist[j - 1];
    const double t = span > 0 ? (distance - cumDist[j - 1]) / span : 0.0;
    const int a = first + j - 1, b = first + j;
    return std::make_pair(vertices(a, 0) + t * (vertices(b, 0) - vertices(a, 0)),
                          vertices(a, 1) + t * (vertices(b, 1) - vertices(a, 1)));
}

// Length of the segment (x1, y1)-(x2, y2) lying strictly inside the circle of
// centre (cx, cy) and the given radius.
double SegCircle2(double x1, double y1, double x2, double y2, double cx,
                  double cy, double radius);

// Classifies the points of one vertical line x against a polygon run exactly
// as insidecppC does, but at the cost of a few comparisons per point: the
// edges crossing the line are found once per line (setX), and a point's
// winding number is the signed count of crossings above it. Points within
// rounding distance of the boundary, and runs that are not closed or have
// non-finite vertices, are left to insidecppC itself, so the two never
// disagree. Scratch storage is sized once, on construction.
class PolygonSlice {
public:
    PolygonSlice(const RcppParallel::RMatrix<double>& vertices, int first, int last);

    // Prepare for points on the vertical line at x.
    void setX(double x);

    // insidecppC((x, y), first, last, vertices).
    bool inside(double y) const;

private:
    const RcppParallel::RMatrix<double>* vertices;
    int first, last;
    bool exact;       // closed, finite run: crossings decide
    double tolerance; // below this distance from an edge, insidecppC decides
    double x;
    struct Crossing {
        double y;      // where the edge crosses the line
        double band;   // points this close in y are near the edge
        int direction; // +1 edge runs to larger x, -1 to smaller, 0 ends here
    };
    struct Band {
        double low, high; // points of the line in [low, high] are near an edge
    };
    std::vector<Crossing> crossings;
    std::vector<Band> nearBands;
};

#endif
