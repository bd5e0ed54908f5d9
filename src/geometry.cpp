// Geometric primitives evaluated at every quadrature node of the detector
// integrals: pure functions of their arguments, safe on any thread.
#include <algorithm>
#include <cmath>
#include <ravelkin/geometry.h>

bool insidecppC(const Eigen::Ref<const Eigen::Vector2d>& xy, const int& first,
                const int& last, const RcppParallel::RMatrix<double>& vertices) {
    if (last <= first) return false;
    const double x = xy[0], y = xy[1];
    double total = 0.0;
    double ax = vertices(first, 0) - x, ay = vertices(first, 1) - y;
    for (int i = first; i < last; ++i) {
        const double bx = vertices(i + 1, 0) - x, by = vertices(i + 1, 1) - y;
        const double cross = ax * by - ay * bx;
        const double dot = ax * bx + ay * by;
        total += std::atan2(cross, dot);
        ax = bx;
        ay = by;
    }
    return std::fabs(std::fabs(total) - 6.283185307179586) < 1e-6;
}

std::pair<double, double> getxycpp(double distance,
                                   const std::vector<double>& cumDist,
                                   const RcppParallel::RMatrix<double>& vertices,
                                   int first, int last) {
    return pointAlong(distance, cumDist.data(), vertices, first, last);
}

static double distanceBetween(double x1, double y1, double x2, double y2) {
    return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

double SegCircle2(double x1, double y1, double x2, double y2, double cx,
                  double cy, double radius) {
    const double r2 = radius * radius;
    const double d1 = (x1 - cx) * (x1 - cx) + (y1 - cy) * (y1 - cy);
    const double d2 = (x2 - cx) * (x2 - cx) + (y2 - cy) * (y2 - cy);
    const double L = distanceBetween(x1, y1, x2, y2);
    if (r2 > d1 && r2 > d2) return L;

    const double dx = x2 - x1, dy = y2 - y1;
    const double A = dx * dx + dy * dy;
    if (A < 1e-10) return 0.0;
    const double B = 2.0 * ((x1 - cx) * dx + (y1 - cy) * dy);
    const double C = x1 * x1 + y1 * y1 + cx * cx + cy * cy -
                     2.0 * (cx * x1 + cy * y1) - r2;
    const double D = B * B - 4.0 * A * C;
    if (D < 0) return 0.0;

    const double root = std::sqrt(D);
    const double u1 = (-B + root) / (2.0 * A);
    const double u2 = (-B - root) / (2.0 * A);
    const double i1x = x1 + u1 * dx, i1y = y1 + u1 * dy;
    const double i2x = x1 + u2 * dx, i2y = y1 + u2 * dy;

    if (u1 < 0) return 0.0;
    if (u1 > 1) {
        if (u2 > 1) return 0.0;
        if (u2 < 0) return L;
    }
    if (0 < u2 && u1 < 1) return distanceBetween(i1x, i1y, i2x, i2y);
    if (r2 > d1) return distanceBetween(x1, y1, i1x, i1y);
    if (r2 > d2) return distanceBetween(x2, y2, i2x, i2y);
    // Neither end strictly inside. The chord may still reach past an end of
    // the segment, as when the segment only touches the circle at an end
    // point: measure just the part of the chord that lies on the segment.
    const double ua = std::max(u2, 0.0), ub = std::min(u1, 1.0);
    if (ub <= ua) return 0.0;
    if (ua == u2 && ub == u1) return distanceBetween(i1x, i1y, i2x, i2y);
    return distanceBetween(x1 + ua * dx, y1 + ua * dy, x1 + ub * dx, y1 + ub * dy);
}

PolygonSlice::PolygonSlice(const RcppParallel::RMatrix<double>& vertices, int first,
                           int last)
    : vertices(&vertices), first(first), last(last), exact(false), tolerance(0.0),
      x(0.0) {
    if (last <= first) return;
    double largest = 0.0;
    bool finite = true;
    for (int i = first; i <= last; ++i) {
        const double vx = vertices(i, 0), vy = vertices(i, 1);
        finite = finite && std::isfinite(vx) && std::isfinite(vy);
        largest = std::max(largest, std::max(std::fabs(vx), std::fabs(vy)));
    }
    const bool closed = vertices(first, 0) == vertices(last, 0) &&
                        vertices(first, 1) == vertices(last, 1);
    exact = finite && closed;
    // insidecppC can misjudge a point only where the cross product of an
    // edge is within rounding of zero, i.e. within about 1e-16 times the
    // coordinates of the edge; this margin is far wider.
    tolerance = 1e-9 * (largest + 1.0);
    const std::size_t edges = static_cast<std::size_t>(last - first);
    crossings.reserve(edges);
    nearBands.reserve(2 * edges);
}

void PolygonSlice::setX(double newX) {
    x = newX;
    if (!exact) return;
    crossings.clear();
    nearBands.clear();
    const RcppParallel::RMatrix<double>& v = *vertices;
    for (int i = first; i < last; ++i) {
        const double x0 = v(i, 0), x1 = v(i + 1, 0);
        const double y0 = v(i, 1), y1 = v(i + 1, 1);
        const double xmin = std::min(x0, x1), xmax = std::max(x0, x1);
        if (x < xmin - tolerance || x > xmax + tolerance) continue; // far from the edge
        if (x0 == x1) {
            // A vertical edge at (or within the margin of) the line.
            nearBands.push_back({std::min(y0, y1) - tolerance, std::max(y0, y1) + tolerance});
            continue;
        }
        if (x < xmin || x > xmax) {
            // Just beside one end: near the boundary only close to that end.
            const double yEnd = (x < xmin) == (x0 < x1) ? y0 : y1;
            nearBands.push_back({yEnd - tolerance, yEnd + tolerance});
            continue;
        }
        Crossing c;
        c.y = y0 + (x - x0) * (y1 - y0) / (x1 - x0);
        // Within `tolerance` of the edge's line means within this vertical
        // distance of the crossing: tolerance / cos(slope).
        const double dx = x1 - x0, dy = y1 - y0;
        c.band = tolerance * std::sqrt(dx * dx + dy * dy) / std::fabs(dx);
        // Half-open in x, so a line through a vertex counts each pass once;
        // an edge that only ends on the line counts as no crossing.
        c.direction = (x0 <= x && x < x1) ? 1 : ((x1 <= x && x < x0) ? -1 : 0);
        crossings.push_back(c);
    }
}

bool PolygonSlice::inside(double y) const {
    const Eigen::Vector2d xy(x, y);
    if (!exact) return insidecppC(xy, first, last, *vertices);
    for (const Band& b : nearBands)
        if (y >= b.low && y <= b.high) return insidecppC(xy, first, last, *vertices);
    int winding = 0;
    for (const Crossing& c : crossings) {
        if (std::fabs(c.y - y) <= c.band) return insidecppC(xy, first, last, *vertices);
        if (c.y > y) winding += c.direction;
    }
    return winding == 1 || winding == -1;
}
