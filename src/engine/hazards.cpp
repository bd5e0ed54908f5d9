#include "hazards.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {

namespace {

// The parts of one edge as seen from a point: cross product of the vectors
// to its ends (twice the signed triangle area), perpendicular distance to
// its line, positions of its ends along the line from the foot of the
// perpendicular, and the distance to its nearest point.
struct EdgeView {
    double cross, d, ta, tb, nearest;
};

inline EdgeView view(const Geometry& g, int e, double x, double y) {
    const double ax = g.x1[e] - x, ay = g.y1[e] - y;
    const double bx = g.x2[e] - x, by = g.y2[e] - y;
    const double ex = bx - ax, ey = by - ay;
    const double length = std::sqrt(ex * ex + ey * ey);
    EdgeView v;
    v.cross = ax * by - ay * bx;
    if (!(length > 0)) {
        v.d = std::sqrt(ax * ax + ay * ay);
        v.ta = v.tb = 0;
        v.nearest = v.d;
        return v;
    }
    v.d = std::fabs(v.cross) / length;
    v.ta = (ax * ex + ay * ey) / length;
    v.tb = (bx * ex + by * ey) / length;
    v.nearest = v.ta > 0 ? std::sqrt(ax * ax + ay * ay)
              : v.tb < 0 ? std::sqrt(bx * bx + by * by) : v.d;
    return v;
}

// Squared distance from (x, y) to the box [x1, x2] x [y1, y2] (0 inside).
inline double boxGap2(double x1, double x2, double y1, double y2, double x, double y) {
    const double gx = std::max(std::max(x1 - x, x - x2), 0.0);
    const double gy = std::max(std::max(y1 - y, y - y2), 0.0);
    return gx * gx + gy * gy;
}

}  // namespace

void Geometry::index() {
    runStart.assign(1, 0);
    runFirst.clear();
    runEnd.clear();
    runX1.clear();
    runX2.clear();
    runY1.clear();
    runY2.clear();
    for (int k = 0; k < detectors(); ++k) {
        for (int first = start[k]; first < start[k + 1]; first += runEdges) {
            const int last = std::min(first + runEdges, start[k + 1]);
            double xlo = x1[first], xhi = x1[first], ylo = y1[first], yhi = y1[first];
            for (int e = first; e < last; ++e) {
                xlo = std::min(xlo, std::min(x1[e], x2[e]));
                xhi = std::max(xhi, std::max(x1[e], x2[e]));
                ylo = std::min(ylo, std::min(y1[e], y2[e]));
                yhi = std::max(yhi, std::max(y1[e], y2[e]));
            }
            runFirst.push_back(first);
            runEnd.push_back(last);
            runX1.push_back(xlo);
            runX2.push_back(xhi);
            runY1.push_back(ylo);
            runY2.push_back(yhi);
        }
        runStart.push_back(static_cast<int>(runFirst.size()));
    }
}

void Geometry::measure(std::size_t begin, std::size_t end) {
    const int K = detectors();
    for (std::size_t m = begin; m < end; ++m) {
        const double x = px[m], y = py[m];
        for (int k = 0; k < K; ++k) {
            double closest = std::numeric_limits<double>::infinity();
            double angle = 0;
            for (int e = start[k]; e < start[k + 1]; ++e) {
                const EdgeView v = view(*this, e, x, y);
                closest = std::min(closest, v.nearest);
                // an edge on whose line the point lies spans no angle
                if (dimension[k] == 2 && v.cross != 0) {
                    const double ax = x1[e] - x, ay = y1[e] - y;
                    const double bx = x2[e] - x, by = y2[e] - y;
                    angle += weight[e] * std::atan2(v.cross, ax * bx + ay * by);
                }
            }
            const std::size_t cell = static_cast<std::size_t>(k) + K * m;
            nearest[cell] = closest;
            double w = angle / (2 * pi);
            // off the boundary the winding number is a whole number; on it
            // the angle of the detector seen from the point, as a share
            if (closest > 0) w = std::round(w);
            winding[cell] = dimension[k] == 2 ? w : 0.0;
        }
    }
}

double share(const Geometry& g, const Kernel& kernel, int k, int m, double* slope,
             double* shape) {
    if (slope) *slope = 0;
    if (shape) *shape = 0;
    if (!kernel.valid()) {
        if (slope) *slope = std::numeric_limits<double>::quiet_NaN();
        if (shape) *shape = std::numeric_limits<double>::quiet_NaN();
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (!kernel.shapeSlopes()) shape = nullptr;
    const std::size_t cell = static_cast<std::size_t>(k) + g.detectors() * static_cast<std::size_t>(m);
    const double reach = kernel.reach();
    const double x = g.px[m], y = g.py[m];
    const bool finite = kernel.finiteMass();
    if (g.dimension[k] == 1) {
        if (g.nearest[cell] > reach) return 0.0;
        double sum = 0, change = 0, changeZ = 0;
        for (int e = g.start[k]; e < g.start[k + 1]; ++e) {
            const EdgeView v = view(g, e, x, y);
            if (v.nearest > reach) continue;
            const double along = kernel.line(v.d, v.ta, v.tb);
            sum += along;
            if (shape) {
                double c, cz;
                kernel.lineSlopes(v.d, v.ta, v.tb, along, c, cz);
                change += c;
                changeZ += cz;
            } else if (slope) {
                change += kernel.lineSlope(v.d, v.ta, v.tb, along);
            }
        }
        const double N = kernel.lineNormaliser();
        if (slope) *slope = change / (kernel.sigma() * N);
        // both the integral and its normaliser move with z
        if (shape) *shape = (changeZ - sum * kernel.lineNormaliserShape() / N) / N;
        return std::max(0.0, sum / N);
    }
    const double whole = finite ? g.winding[cell] * 2 * pi * kernel.mass() : 0.0;
    if (g.nearest[cell] > reach) return std::max(0.0, whole / kernel.planeNormaliser());
    double sum = 0, flux = 0, sumZ = 0;
    const double reach2 = reach * reach;
    for (int r = g.runStart[k]; r < g.runStart[k + 1]; ++r) {
        // a run of edges whose bounding box lies beyond the reach needs no
        // more, nor does an edge whose own box does
        if (boxGap2(g.runX1[r], g.runX2[r], g.runY1[r], g.runY2[r], x, y) > reach2) continue;
        for (int e = g.runFirst[r]; e < g.runEnd[r]; ++e) {
            if (boxGap2(std::min(g.x1[e], g.x2[e]), std::max(g.x1[e], g.x2[e]),
                        std::min(g.y1[e], g.y2[e]), std::max(g.y1[e], g.y2[e]), x, y) > reach2)
                continue;
            const EdgeView v = view(g, e, x, y);
            if (v.cross == 0 || v.nearest > reach) continue;
            const double sign = v.cross > 0 ? g.weight[e] : -g.weight[e];
            double along = 0, wedgeZ = 0;
            sum += sign * kernel.wedge(v.d, v.ta, v.tb, slope ? &along : nullptr,
                                       shape ? &wedgeZ : nullptr);
            flux += sign * v.d * along;
            sumZ += sign * wedgeZ;
        }
    }
    // scaling sigma scales the plane about the point: the integral grows
    // as sigma^2, as the normaliser does, less what the boundary's outward
    // motion takes across the edges, (signed distance) x (kernel along the
    // edge) / sigma each
    if (slope) *slope = -flux / (kernel.sigma() * kernel.planeNormaliser());
    // finite mass: the wedges hold the tails beyond the edges, taken from
    // the whole mass that the winding number counts
    const double integral = finite ? whole - sum : sum;
    const double N = kernel.planeNormaliser();
    // (a kernel with a shape has no finite mass: its wedges hold G)
    if (shape) *shape = (sumZ - integral * kernel.planeNormaliserShape() / N) / N;
    return std::max(0.0, integral / N);
}

}  // namespace engine
