#include "hazards.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <complex>
#include "rules.h"

namespace engine {

namespace {

// The parts of one edge as seen from a point: cross product of the vectors
// to its ends (twice the signed triangle area), perpendicular distance to
// its line, positions of its ends along the line from the foot of the
// perpendicular, and the distance to its nearest point.
struct EdgeView {
    double cross, d, ta, tb, nearest;
};

// (without `nearest`, the distance to the nearest point is left out)
inline EdgeView view(const Geometry& g, int e, double x, double y, bool nearest = true) {
    const double ax = g.x1[e] - x, ay = g.y1[e] - y;
    const double bx = g.x2[e] - x, by = g.y2[e] - y;
    EdgeView v;
    v.cross = ax * by - ay * bx;
    // the edge's length is the geometry's: a digitised outline puts
    // thousands of edges before every point
    const double perLength = g.perLength[e];
    if (!(perLength > 0)) {
        v.d = std::sqrt(ax * ax + ay * ay);
        v.ta = v.tb = 0;
        v.nearest = v.d;
        return v;
    }
    const double ex = g.x2[e] - g.x1[e], ey = g.y2[e] - g.y1[e];
    v.d = std::fabs(v.cross) * perLength;
    v.ta = (ax * ex + ay * ey) * perLength;
    v.tb = (bx * ex + by * ey) * perLength;
    v.nearest = !nearest ? 0.0
              : v.ta > 0 ? std::sqrt(ax * ax + ay * ay)
              : v.tb < 0 ? std::sqrt(bx * bx + by * by) : v.d;
    return v;
}

// Squared distance from (x, y) to the box [x1, x2] x [y1, y2] (0 inside).
inline double boxGap2(double x1, double x2, double y1, double y2, double x, double y) {
    const double gx = std::max(std::max(x1 - x, x - x2), 0.0);
    const double gy = std::max(std::max(y1 - y, y - y2), 0.0);
    return gx * gx + gy * gy;
}

// Nodes of the Gauss-Legendre rule that is exact for the moments'
// integrands along an edge: polynomials of degree up to
// Geometry::farDegree + 1 in the position along it (w^a conj(w)^(b+1) for
// search areas), which n nodes integrate exactly up to 2 n - 1.
constexpr int momentNodes = Geometry::farDegree / 2 + 1;
static_assert(2 * momentNodes - 1 >= Geometry::farDegree + 1, "the moments' rule must be exact");

// 1 / n! for n <= Kernel::farLimit.
struct InverseFactorials {
    double value[Kernel::farLimit + 1];
    InverseFactorials() {
        value[0] = 1;
        for (int n = 1; n <= Kernel::farLimit; ++n) value[n] = value[n - 1] / n;
    }
};

const double farBudget = 1e-15;

// built when the library loads, not by whichever worker asks first
const InverseFactorials inverseFactorials;

}  // namespace

void Geometry::far() {
    const int K = detectors(), P = farDegree;
    static const LegendreRule<momentNodes> rule;
    using complex = std::complex<double>;
    farX.assign(K, 0);
    farY.assign(K, 0);
    farRadius.assign(K, 0);
    farMeasure.assign(K, 0);
    moments.assign(2 * static_cast<std::size_t>(K) * farMoments, 0.0);
    for (int k = 0; k < K; ++k) {
        if (start[k + 1] == start[k]) continue;
        double xlo = x1[start[k]], xhi = xlo, ylo = y1[start[k]], yhi = ylo;
        for (int e = start[k]; e < start[k + 1]; ++e) {
            xlo = std::min(xlo, std::min(x1[e], x2[e]));
            xhi = std::max(xhi, std::max(x1[e], x2[e]));
            ylo = std::min(ylo, std::min(y1[e], y2[e]));
            yhi = std::max(yhi, std::max(y1[e], y2[e]));
        }
        const double cx = 0.5 * (xlo + xhi), cy = 0.5 * (ylo + yhi);
        double radius = 0, measure = 0;
        const bool area = dimension[k] == 2;
        std::vector<complex> mu(farMoments, 0.0);
        for (int e = start[k]; e < start[k + 1]; ++e) {
            const complex a(x1[e] - cx, y1[e] - cy), b(x2[e] - cx, y2[e] - cy);
            radius = std::max(radius, std::max(std::abs(a), std::abs(b)));
            const complex edge = b - a;
            // search areas: int w^a conj(w)^b dA = (1 / 2i) sum over the
            // edges of int w^a conj(w)^(b+1) / (b + 1) dw (Green), each with
            // its ring's weight, as the edges' triangles are counted; the
            // measure bounds the area counted as often as the outline winds
            // around it by the triangles' areas. Transects: the integral
            // along the segments.
            const complex factor = area ? weight[e] * edge / complex(0, 2) : complex(std::abs(edge));
            measure += area ? 0.5 * std::fabs(weight[e] * (std::conj(a) * b).imag()) : std::abs(edge);
            for (int i = 0; i < momentNodes; ++i) {
                // the rule on [0, 1]
                const complex w = a + (0.5 + 0.5 * rule.x[i]) * edge, wbar = std::conj(w);
                complex wp[P + 1], bp[P + 2];
                wp[0] = bp[0] = 1;
                for (int n = 1; n <= P; ++n) wp[n] = wp[n - 1] * w;
                for (int n = 1; n <= P + 1; ++n) bp[n] = bp[n - 1] * wbar;
                const complex scale = 0.5 * rule.w[i] * factor;
                for (int n = 0; n <= P; ++n)
                    for (int j = 0; j <= n / 2; ++j) {
                        // w^(n-j) conj(w)^j; the others are their conjugates
                        const complex value = area ? wp[n - j] * bp[j + 1] / double(j + 1)
                                                   : wp[n - j] * bp[j];
                        mu[farIndex(n, j)] += scale * value;
                    }
            }
        }
        // kept in units of the radius (degree n over radius^n), so that the
        // expansion's terms take powers of radius / D < 1/2, which cannot
        // overflow however near or small
        double unit = 1;
        for (int n = 0; n <= P; ++n) {
            for (int j = 0; j <= n / 2; ++j) {
                const std::size_t i = static_cast<std::size_t>(k) * farMoments + farIndex(n, j);
                moments[2 * i] = radius > 0 ? mu[farIndex(n, j)].real() * unit : 0.0;
                moments[2 * i + 1] = radius > 0 ? mu[farIndex(n, j)].imag() * unit : 0.0;
            }
            if (radius > 0) unit /= radius;
        }
        farX[k] = cx;
        farY[k] = cy;
        farRadius[k] = radius;
        farMeasure[k] = measure;
    }
}

namespace {

// Coefficients of the far field's Taylor terms: for degree n = a + b (a >=
// b) and s <= b, 1 / (s! (a - s)! (b - s)!), those of one (n, b) side by
// side from start(n, b).
struct FarCoefficients {
    std::vector<double> value;
    std::vector<int> first;
    FarCoefficients() {
        const double* f = inverseFactorials.value;
        for (int n = 0; n <= Geometry::farDegree; ++n)
            for (int b = 0; 2 * b <= n; ++b) {
                first.push_back(static_cast<int>(value.size()));
                for (int s = 0; s <= b; ++s) value.push_back(f[s] * f[n - b - s] * f[b - s]);
            }
    }
    const double* start(int n, int b) const { return &value[first[Geometry::farIndex(n, b)]]; }
};
const FarCoefficients farCoefficients;

}  // namespace

FarDegrees::FarDegrees(const Geometry& g, const Kernel& kernel) {
    const int K = g.detectors();
    first.assign(K, 0.0);
    offset.assign(1, 0);
    if (kernel.code() != hazardRate || !kernel.valid() || g.points() == 0) {
        offset.assign(K + 1, 0);
        return;
    }
    double xlo = g.px[0], xhi = xlo, ylo = g.py[0], yhi = ylo;
    for (int m = 1; m < g.points(); ++m) {
        xlo = std::min(xlo, g.px[m]);
        xhi = std::max(xhi, g.px[m]);
        ylo = std::min(ylo, g.py[m]);
        yhi = std::max(yhi, g.py[m]);
    }
    for (int k = 0; k < K; ++k) {
        const double radius = g.farRadius[k];
        if (radius > 0) {
            const double N = g.dimension[k] == 2 ? kernel.planeNormaliser() : kernel.lineNormaliser();
            const double measure = g.farMeasure[k];
            // the error allowed per unit of the detector's measure
            const double allowed = measure > 0 ? farBudget * N / measure : farBudget * N;
            first[k] = 2 * radius;
            // the farthest any point lies from the centre
            const double fx = std::max(std::fabs(xlo - g.farX[k]), std::fabs(xhi - g.farX[k]));
            const double fy = std::max(std::fabs(ylo - g.farY[k]), std::fabs(yhi - g.farY[k]));
            const double farthest = std::hypot(fx, fy);
            double D = first[k];
            for (int j = 0; j < most; ++j, D *= ratio) {
                const int p = kernel.farDegreeAt(D, radius, allowed, Geometry::farDegree);
                degree.push_back(static_cast<signed char>(p));
                if (p == 0 || D > farthest) break;
            }
        }
        offset.push_back(static_cast<int>(degree.size()));
    }
}

int FarDegrees::at(int k, double D) const {
    const int n = offset[k + 1] - offset[k];
    if (n == 0 || !(D > first[k])) return -1;
    // the grid's distance at or below D, whatever the logarithm's rounding
    const double s = std::log(D / first[k]) * perStep - 1e-9;
    if (!(s >= 0)) return -1;
    const int j = s < n - 1 ? static_cast<int>(s) : n - 1;
    return degree[offset[k] + j];
}

bool farIntegral(const Geometry& g, const Kernel& kernel, const FarDegrees& far, int k,
                 double x, double y, double& integral, double* scale, double* shape) {
    const double X1 = x - g.farX[k], X2 = y - g.farY[k], D = std::hypot(X1, X2);
    const int p = far.at(k, D);
    if (p < 0) return false;
    const int top = (scale || shape) ? std::min(p + 2, static_cast<int>(Geometry::farDegree)) : p;
    double gk[Geometry::farDegree + 1], gs[Geometry::farDegree + 1], gz[Geometry::farDegree + 1];
    kernel.farExpansion(D, top, gk, scale ? gs : nullptr, shape ? gz : nullptr);
    // With w = y - centre and X = x - centre as complex numbers, |X - w|^2 =
    // D^2 - X conj(w) - conj(X) w + w conj(w): the Taylor term of w^a
    // conj(w)^b of g(|X - w|^2) is (-1)^(a+b) e^(i (b - a) phi) sum_s
    // g^(a+b-s) / (s! (a-s)! (b-s)!) (lengths in units of D, phi the
    // direction of X); a term and its conjugate pair give twice the real
    // part. Moments are kept for a >= b. The terms are gathered by the
    // order of the kernel's derivative they take, once for the value's
    // degrees and once for the two beyond that only the derivatives read.
    const std::complex<double> turn(X1 / D, -X2 / D);   // e^(-i phi)
    std::complex<double> turns[Geometry::farDegree + 1];
    // moments of degree n are kept over radius^n: (radius / D)^n restores
    // the units of D
    const double ratio = g.farRadius[k] / D;
    double perD[Geometry::farDegree + 1];
    turns[0] = 1;
    perD[0] = 1;
    for (int n = 1; n <= top; ++n) {
        turns[n] = turns[n - 1] * turn;
        perD[n] = perD[n - 1] * ratio;
    }
    const double* mu = &g.moments[2 * static_cast<std::size_t>(k) * Geometry::farMoments];
    double byOrder[Geometry::farDegree + 1] = {0}, beyond[Geometry::farDegree + 1] = {0};
    for (int n = 0; n <= top; ++n) {
        const double sign = (n % 2) ? -perD[n] : perD[n];
        double* into = n <= p ? byOrder : beyond;
        for (int b = 0; 2 * b <= n; ++b) {
            const int a = n - b;
            const int i = Geometry::farIndex(n, b);
            // Re(M e^(-i (a - b) phi)), twice where a != b
            const std::complex<double> m(mu[2 * i], mu[2 * i + 1]);
            const double part = (a == b ? 1.0 : 2.0) * sign * (m * turns[a - b]).real();
            const double* c = farCoefficients.start(n, b);
            for (int s = 0; s <= b; ++s) into[n - s] += part * c[s];
        }
    }
    double sum = 0, sumS = 0, sumZ = 0;
    for (int o = 0; o <= p; ++o) sum += byOrder[o] * gk[o];
    if (scale)
        for (int o = 0; o <= top; ++o) sumS += (byOrder[o] + beyond[o]) * gs[o];
    if (shape)
        for (int o = 0; o <= top; ++o) sumZ += (byOrder[o] + beyond[o]) * gz[o];
    integral = sum;
    if (scale) *scale = sumS;
    if (shape) *shape = sumZ;
    return true;
}

void Geometry::index() {
    far();
    perLength.assign(x1.size(), 0.0);
    runStart.assign(1, 0);
    runFirst.clear();
    runEnd.clear();
    runX1.clear();
    runX2.clear();
    runY1.clear();
    runY2.clear();
    runLongest.clear();
    for (int k = 0; k < detectors(); ++k) {
        for (int first = start[k]; first < start[k + 1]; first += runEdges) {
            const int last = std::min(first + runEdges, start[k + 1]);
            double xlo = x1[first], xhi = x1[first], ylo = y1[first], yhi = y1[first];
            double longest = 0;
            for (int e = first; e < last; ++e) {
                const double length = std::hypot(x2[e] - x1[e], y2[e] - y1[e]);
                perLength[e] = length > 0 ? 1 / length : 0.0;
                longest = std::max(longest, length);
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
            runLongest.push_back(longest);
        }
        runStart.push_back(static_cast<int>(runFirst.size()));
    }
}

void Geometry::measure(std::size_t begin, std::size_t end) {
    const int K = detectors();
    for (std::size_t m = begin; m < end; ++m) {
        const double x = px[m], y = py[m];
        for (int k = 0; k < K; ++k) {
            // the nearest edge, passing over the runs whose box lies no
            // nearer than the nearest edge found so far
            double closest = std::numeric_limits<double>::infinity();
            for (int r = runStart[k]; r < runStart[k + 1]; ++r) {
                if (boxGap2(runX1[r], runX2[r], runY1[r], runY2[r], x, y) > closest * closest * (1 + 1e-9))
                    continue;
                for (int e = runFirst[r]; e < runEnd[r]; ++e)
                    closest = std::min(closest, view(*this, e, x, y, true).nearest);
            }
            const std::size_t cell = static_cast<std::size_t>(k) + K * m;
            nearest[cell] = closest;
            winding[cell] = dimension[k] == 2 ? windingAt(k, x, y, closest) : 0.0;
        }
    }
}

double Geometry::windingAt(int k, double x, double y, double closest) const {
    // Off the boundary: the edges that cross the horizontal through the
    // point to its right, upwards with the point on their left (+1) or
    // downwards with it on their right (-1), each with its ring's weight.
    // Each such crossing's sign is a cross product whose rounding error
    // is some 1e-15 of the coordinates, far below the point's distance
    // from the edge beyond the margin below.
    const double margin = 1e-9 * (std::fabs(x) + std::fabs(y) + std::fabs(farX[k]) +
                                  std::fabs(farY[k]) + farRadius[k]);
    if (closest > margin) {
        double w = 0;
        for (int e = start[k]; e < start[k + 1]; ++e) {
            const bool up = y1[e] <= y && y2[e] > y, down = y1[e] > y && y2[e] <= y;
            if (!up && !down) continue;
            const double left = (x2[e] - x1[e]) * (y - y1[e]) - (x - x1[e]) * (y2[e] - y1[e]);
            if (up && left > 0) w += weight[e];
            if (down && left < 0) w -= weight[e];
        }
        return w;
    }
    // on or all but on the boundary: the angle the outline turns around
    // the point, a whole number of turns off it, on it the angle of the
    // detector seen from the point as a share
    double angle = 0;
    for (int e = start[k]; e < start[k + 1]; ++e) {
        const double ax = x1[e] - x, ay = y1[e] - y;
        const double bx = x2[e] - x, by = y2[e] - y;
        const double cross = ax * by - ay * bx;
        // an edge on whose line the point lies spans no angle
        if (cross != 0) angle += weight[e] * std::atan2(cross, ax * bx + ay * by);
    }
    const double w = angle / (2 * pi);
    return closest > 0 ? std::round(w) : w;
}

double share(const Geometry& g, const Kernel& kernel, const FarDegrees& far, int k, int m,
             double* slope, double* shape) {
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
    if (kernel.code() == hazardRate) {
        // a detector far from the point, for a tail that reaches it: its
        // moments rather than its edges
        double integral, scale, change;
        if (farIntegral(g, kernel, far, k, x, y, integral, slope ? &scale : nullptr,
                        shape ? &change : nullptr)) {
            const bool area = g.dimension[k] == 2;
            const double N = area ? kernel.planeNormaliser() : kernel.lineNormaliser();
            // the normaliser grows as sigma^2 (areas) or sigma (transects)
            if (slope) *slope = (scale - (area ? 2 : 1) * integral) / (kernel.sigma() * N);
            if (shape)
                *shape = (change - integral * (area ? kernel.planeNormaliserShape()
                                                    : kernel.lineNormaliserShape()) / N) / N;
            return std::max(0.0, integral / N);
        }
    }
    if (g.dimension[k] == 1) {
        if (g.nearest[cell] > reach) return 0.0;
        double sum = 0, change = 0, changeZ = 0;
        for (int e = g.start[k]; e < g.start[k + 1]; ++e) {
            const EdgeView v = view(g, e, x, y);
            if (v.nearest > reach) continue;
            if (shape) {
                double c, cz;
                sum += kernel.lineWithSlopes(v.d, v.ta, v.tb, c, cz);
                change += c;
                changeZ += cz;
                continue;
            }
            const double along = kernel.line(v.d, v.ta, v.tb);
            sum += along;
            if (slope) change += kernel.lineSlope(v.d, v.ta, v.tb, along);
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
        const double gap2 = boxGap2(g.runX1[r], g.runX2[r], g.runY1[r], g.runY2[r], x, y);
        if (gap2 > reach2) continue;
        // a run for whose least distance and longest edge the rules' table
        // holds a fixed rule (as on a finely digitised outline seen from
        // beyond its edges' lengths): each edge takes that rule without its
        // own distance, box or choice of rule, even where its own would
        // take fewer nodes (the run's rule keeps every edge's budget)
        if (const int nodes = kernel.runNodes(gap2, g.runLongest[r])) {
            for (int e = g.runFirst[r]; e < g.runEnd[r]; ++e) {
                const EdgeView v = view(g, e, x, y, false);
                if (v.cross == 0) continue;
                const double sign = v.cross > 0 ? g.weight[e] : -g.weight[e];
                double along = 0;
                sum += sign * kernel.wedgeByRule(nodes, v.d, v.ta, v.tb, slope ? &along : nullptr);
                flux += sign * v.d * along;
            }
            continue;
        }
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
