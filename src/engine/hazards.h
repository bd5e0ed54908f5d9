// Hazards of detectors for animals centred at mask points, from the
// detectors' edges: for a radial kernel the integral over a polygon at a
// point x is a signed sum over the edges of the kernel's mass in the
// triangle (x, a, b), which needs no decomposition into pieces and is
// exact for holes, several parts and any shape.
#ifndef RAVELKIN_ENGINE_HAZARDS_H
#define RAVELKIN_ENGINE_HAZARDS_H

#include <cmath>
#include <vector>
#include "kernels.h"

namespace engine {

// What does not depend on the kernel: the detectors' edges, the points,
// and per (detector, point) the distance to the detector's edges and the
// winding number (polygons). Built once per fit.
struct Geometry {
    // edges (x1, y1) -> (x2, y2) with a weight: +1 or -1 per ring, so that
    // outer rings count positive and holes negative whatever their order
    std::vector<double> x1, y1, x2, y2, weight;
    std::vector<int> start;       // edges of detector k: start[k] .. start[k + 1] - 1
    std::vector<double> perLength;   // 1 / each edge's length (0 for a point)
    std::vector<int> dimension;   // 2 search area, 1 transect
    std::vector<double> px, py;   // points
    std::vector<double> nearest;  // detectors x points, column-major
    std::vector<double> winding;  // detectors x points (0 for transects)

    // runs of up to runEdges consecutive edges of one detector with their
    // bounding box, so that a point passes over a run beyond the kernel's
    // reach at once (a digitised outline has thousands of edges, most of
    // them far from any one point)
    static constexpr int runEdges = 16;
    std::vector<int> runStart;    // runs of detector k: runStart[k] .. runStart[k + 1] - 1
    std::vector<int> runFirst, runEnd;               // edges of each run
    std::vector<double> runX1, runX2, runY1, runY2;  // bounding boxes
    std::vector<double> runLongest;                  // longest edge of each run

    // Each detector's far field: a centre, the radius about it within which
    // every vertex lies, its measure (area counted as often as the outline
    // winds around it, or length) and its complex moments about the
    // centre, int w^a conj(w)^b over the detector (w = (x - cx) + i (y -
    // cy)) for a + b <= farDegree and a >= b (the others are their
    // conjugates), over radius^(a+b), as pairs of real and imaginary parts,
    // farMoments per detector in the order of farIndex(a + b, b). A kernel
    // whose tail is a power (the hazard rate) reads far detectors from
    // their moments instead of their edges (see farIntegral()).
    static constexpr int farDegree = 24;
    static constexpr int farMoments = (farDegree / 2 + 1) * (farDegree / 2 + 1) +
                                      (farDegree % 2) * (farDegree / 2 + 1);
    static int farIndex(int n, int b) { return (n / 2) * (n / 2 + 1) + (n % 2) * (n / 2 + 1) + b; }
    std::vector<double> farX, farY, farRadius, farMeasure, moments;

    int detectors() const { return static_cast<int>(dimension.size()); }
    int points() const { return static_cast<int>(px.size()); }

    // builds the runs and the far fields from the edges
    void index();
    // builds the far fields (index() calls it)
    void far();

    // fills nearest and winding for points [begin, end)
    void measure(std::size_t begin, std::size_t end);
    // the winding number of search area k's outline around (x, y), given
    // the distance to its nearest edge (on the boundary, the share of a
    // turn the area takes up seen from the point)
    double windingAt(int k, double x, double y, double closest) const;
};

// The far fields' degrees for one kernel, by detector and distance: the
// degree farDegreeAt() gives at the distances 2 radius x ratio^j from the
// detector's centre, out to the farthest point or the first distance that
// needs no term beyond the first. The degree never rises with the
// distance, so a pair at distance D takes the degree of the grid's
// distance just below D, which keeps its error within the budget, for one
// logarithm rather than the bound's sums. Built once per kernel, before
// the workers start.
struct FarDegrees {
    static constexpr double ratio = 1.02;
    static constexpr int most = 4096;     // distances per detector at most
    FarDegrees() = default;
    FarDegrees(const Geometry& g, const Kernel& kernel);
    // the degree for detector k at distance D, or -1 (edges)
    int at(int k, double D) const;
    const double perStep = 1 / std::log(ratio);
    std::vector<double> first;            // per detector: 2 radius
    std::vector<int> offset;              // per detector into degree, and the end
    std::vector<signed char> degree;
};

// Share of the kernel that lies on detector k for the animal centred at
// point m (lambda0 = 1): the integral over the detector divided by the
// normaliser of its kind. Never negative. With `slope` non-null, also the
// share's derivative in sigma (z fixed), to about 1e-9 relative: a
// gradient's step in sigma then needs no second set of integrals. With
// `shape` non-null and a kernel that gives them (Kernel::shapeSlopes()),
// also its derivative in z (sigma fixed), to the same accuracy; 0 for
// other kernels. `far` holds the kernel's far-field degrees (read for the
// hazard rate only).
double share(const Geometry& g, const Kernel& kernel, const FarDegrees& far, int k, int m,
             double* slope = nullptr, double* shape = nullptr);

// The integral of a power-tailed kernel over detector k, or along it for
// a transect, at (x, y) from the detector's moments (Kernel::farExpansion()
// to the degree `far` gives), with sigma dI/dsigma (`scale`) and dI/dz
// (`shape`) where asked for; false, with nothing computed, where the point
// is too near for Geometry::farDegree terms to keep the error within 1e-15
// of the normaliser.
bool farIntegral(const Geometry& g, const Kernel& kernel, const FarDegrees& far, int k,
                 double x, double y, double& integral, double* scale = nullptr,
                 double* shape = nullptr);

}  // namespace engine

#endif
