// Detector geometry. A detector is the run of rows first..last (0-based,
// inclusive) of the two-column vertex matrix: a closed polygon (last row
// repeats the first) or an open transect.
#ifndef RAVELKIN_GEOMETRY_H
#define RAVELKIN_GEOMETRY_H

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>
#include <Eigen/Core>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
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

// The segment of a transect run of n vertices, with running lengths
// cumDist, on which path length `distance` lies: j in 1..n-1 names the
// segment from vertex j - 1 to vertex j. Interior vertices belong to the
// segment they start; distances outside the run take the end segments.
inline int segmentAt(double distance, const double* cumDist, int n) {
    if (n <= 2) return 1;
    // First entry of cumDist[1..n-2] strictly above distance, else n-1.
    return static_cast<int>(std::upper_bound(cumDist + 1, cumDist + (n - 1), distance) -
                            cumDist);
}

// One segment of a transect run, placing points by path length exactly as
// getxycpp does.
class TransectSegment {
public:
    TransectSegment() : start(0), span(0), x0(0), y0(0), dx(0), dy(0) {}
    TransectSegment(const double* cumDist, const RcppParallel::RMatrix<double>& vertices,
                    int first, int j)
        : start(cumDist[j - 1]), span(cumDist[j] - cumDist[j - 1]),
          x0(vertices(first + j - 1, 0)), y0(vertices(first + j - 1, 1)),
          dx(vertices(first + j, 0) - x0), dy(vertices(first + j, 1) - y0) {}

    std::pair<double, double> at(double distance) const {
        const double t = span > 0 ? (distance - start) / span : 0.0;
        return std::make_pair(x0 + t * dx, y0 + t * dy);
    }

private:
    friend class TransectPath;
    double start, span, x0, y0, dx, dy;
};

// A transect run of at least two vertices prepared for placing many points,
// as the transect integrand does at every quadrature node; same points as
// getxycpp. On a short run whose running lengths ascend, the segment is
// found by counting the interior vertices at or before the point, which
// gives upper_bound's answer without its unpredictable branches.
class TransectPath {
public:
    TransectPath(const double* cumDist, const RcppParallel::RMatrix<double>& vertices,
                 int first, int last)
        : cumDist(cumDist), n(last - first + 1), countable(n <= 34),
          longRun(n > shortCapacity + 1 ? n - 1 : 0),
          segments(n > shortCapacity + 1 ? longRun.data() : shortRun) {
        for (int j = 1; j < n; ++j) {
            segments[j - 1] = TransectSegment(cumDist, vertices, first, j);
            // NaN lengths, or a run that does not ascend, leave it to upper_bound.
            if (!(cumDist[j] >= cumDist[j - 1])) countable = false;
        }
    }

    // Short runs keep their segments inside the object: no copies.
    TransectPath(const TransectPath&) = delete;
    TransectPath& operator=(const TransectPath&) = delete;

    int segmentAt(double distance) const {
        if (!countable) return ::segmentAt(distance, cumDist, n);
        int j = 1;
        for (int k = 1; k < n - 1; ++k) j += !(distance < cumDist[k]);
        return j;
    }

    std::pair<double, double> at(double distance) const {
        return segments[segmentAt(distance) - 1].at(distance);
    }

    // Replaces each path length d[i] by the squared distance from (px, py)
    // to the point at() places there, dx * dx + dy * dy. Where the processor
    // has SSE2, two points at a time: every lane does the scalar code's
    // operations in its order, and IEEE arithmetic rounds each the same.
    void squaredDistancesFrom(double px, double py, double* d, int count) const {
        int i = 0;
#ifdef __SSE2__
        if (countable) {
            const __m128d zero = _mm_setzero_pd();
            const __m128d x = _mm_set1_pd(px), y = _mm_set1_pd(py);
            // Consecutive nodes mostly share a segment: while both of a pair
            // lie in the segment of the last pair, that segment's constants
            // stay in registers. A distance lies in segment s exactly when
            // its count of interior vertices is s: !(d < cumDist[s]) unless
            // s is the first, and d < cumDist[s + 1] unless s is the last.
            long long current = -1;
            __m128d low = zero, high = zero, open = zero, start = zero, span = zero,
                    positive = zero, x0 = zero, dx = zero, y0 = zero, dy = zero;
            for (; i + 1 < count; i += 2) {
                const __m128d distance = _mm_loadu_pd(d + i);
                const __m128d inside = _mm_and_pd(
                    _mm_cmpnlt_pd(distance, low), _mm_or_pd(_mm_cmplt_pd(distance, high), open));
                __m128d t;
                if (current >= 0 && _mm_movemask_pd(inside) == 3) {
                    t = _mm_and_pd(positive, _mm_div_pd(_mm_sub_pd(distance, start), span));
                } else {
                    // Per lane, the interior vertices with !(distance < cumDist).
                    __m128i passed = _mm_setzero_si128();
                    for (int k = 1; k < n - 1; ++k) {
                        const __m128d notBefore =
                            _mm_cmpnlt_pd(distance, _mm_set1_pd(cumDist[k]));
                        passed = _mm_sub_epi64(passed, _mm_castpd_si128(notBefore));
                    }
                    alignas(16) long long index[2];
                    _mm_store_si128(reinterpret_cast<__m128i*>(index), passed);
                    const TransectSegment& a = segments[index[0]];
                    const TransectSegment& b = segments[index[1]];
                    const __m128d spans = _mm_set_pd(b.span, a.span);
                    t = _mm_and_pd(
                        _mm_cmpgt_pd(spans, zero),
                        _mm_div_pd(_mm_sub_pd(distance, _mm_set_pd(b.start, a.start)), spans));
                    const __m128d ex = _mm_sub_pd(
                        _mm_add_pd(_mm_set_pd(b.x0, a.x0), _mm_mul_pd(t, _mm_set_pd(b.dx, a.dx))),
                        x);
                    const __m128d ey = _mm_sub_pd(
                        _mm_add_pd(_mm_set_pd(b.y0, a.y0), _mm_mul_pd(t, _mm_set_pd(b.dy, a.dy))),
                        y);
                    _mm_storeu_pd(d + i, _mm_add_pd(_mm_mul_pd(ex, ex), _mm_mul_pd(ey, ey)));
                    // Carry the second lane's segment to the next pair.
                    current = index[1];
                    low = _mm_set1_pd(current == 0 ? -HUGE_VAL : cumDist[current]);
                    const bool last = current == n - 2;
                    high = _mm_set1_pd(last ? 0.0 : cumDist[current + 1]);
                    open = _mm_castsi128_pd(_mm_set1_epi64x(last ? -1 : 0));
                    start = _mm_set1_pd(b.start);
                    span = _mm_set1_pd(b.span);
                    positive = _mm_cmpgt_pd(span, zero);
                    x0 = _mm_set1_pd(b.x0);
                    dx = _mm_set1_pd(b.dx);
                    y0 = _mm_set1_pd(b.y0);
                    dy = _mm_set1_pd(b.dy);
                    continue;
                }
                const __m128d ex = _mm_sub_pd(_mm_add_pd(x0, _mm_mul_pd(t, dx)), x);
                const __m128d ey = _mm_sub_pd(_mm_add_pd(y0, _mm_mul_pd(t, dy)), y);
                _mm_storeu_pd(d + i, _mm_add_pd(_mm_mul_pd(ex, ex), _mm_mul_pd(ey, ey)));
            }
        }
#endif
        for (; i < count; ++i) {
            const std::pair<double, double> p = at(d[i]);
            const double ex = p.first - px, ey = p.second - py;
            d[i] = ex * ex + ey * ey;
        }
    }

private:
    static const int shortCapacity = 16;
    const double* cumDist;
    int n;
    bool countable;
    // The segments, inline for the usual short run.
    TransectSegment shortRun[shortCapacity];
    std::vector<TransectSegment> longRun;
    TransectSegment* segments;
};

// getxycpp's arithmetic, inline: cumDist holds the n = last - first + 1
// running lengths.
inline std::pair<double, double> pointAlong(double distance, const double* cumDist,
                                            const RcppParallel::RMatrix<double>& vertices,
                                            int first, int last) {
    const int j = segmentAt(distance, cumDist, last - first + 1);
    return TransectSegment(cumDist, vertices, first, j).at(distance);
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
