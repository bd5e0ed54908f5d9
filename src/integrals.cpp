// Adaptive Gauss-Kronrod integrals of the detection hazard over detectors
// and over the whole line or plane. Every integration uses the same
// settings, so results do not depend on which routine asks for them.
//
// These integrals are the innermost work of the package, so they are laid
// out for speed without changing a single result: the adaptive rule is the
// package's own copy (quadrature.h), its workspace allocated once per
// detector integral (not per inner integral); integrands are final classes
// compiled once per hazard form, which the rule calls through their
// concrete type on all nodes of an application at once, so that distances,
// square roots and the hazards' divisions run several nodes at a time in
// vector registers; inner integrands share the outer one's parameters.
#include <RcppNumerical.h>
#include <array>
#include <limits>
#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif
#include <ravelkin/detection.h>
#include <ravelkin/geometry.h>
#include <ravelkin/integrals.h>
#include <ravelkin/quadrature.h>

#ifdef RAVELKIN_COUNT_EVALUATIONS
// Benchmark-only builds count integrand evaluations, to express timings as
// a cost per evaluation.
#include <atomic>
static std::atomic<unsigned long long> evaluations{0};
unsigned long long integrandEvaluations() { return evaluations.load(); }
void resetIntegrandEvaluations() { evaluations.store(0); }
#define COUNT_EVALUATIONS(n) evaluations.fetch_add(n, std::memory_order_relaxed)
#else
#define COUNT_EVALUATIONS(n) ((void)(n))
#endif

namespace {

const int maxSubintervals = ravelkin::AdaptiveKronrod41::maxSubintervals;
const double absTolerance = 1e-8;
const double relTolerance = 1e-6;
const Numer::Integrator<double>::QuadratureRule rule =
    Numer::Integrator<double>::GaussKronrod41;

// Numer::integrate's results with a workspace that lives as long as this
// object: the same early exit for equal limits, the package's copy of its
// adaptive rule for finite limits, and Numer::integrate itself for infinite
// or NaN limits. stopAtNaN: a NaN first estimate over finite limits is the
// answer (AdaptiveKronrod41::integrate); only for integrals with a NaN input.
class Quadrature {
public:
    explicit Quadrature(bool stopAtNaN = false) : stopAtNaN(stopAtNaN) {}

    template <class F>
    double operator()(const F& f, double lower, double upper, int& errCode) {
        if (upper == lower) {
            errCode = 0;
            return 0.0;
        }
        if (std::abs(upper) < std::numeric_limits<double>::infinity() &&
            std::abs(lower) < std::numeric_limits<double>::infinity())
            return adaptive.integrate(f, lower, upper, absTolerance, relTolerance, errCode,
                                      stopAtNaN);
        double errEstimate;
        return Numer::integrate(f, lower, upper, errEstimate, errCode, maxSubintervals,
                                absTolerance, relTolerance, rule);
    }

    template <class F>
    double operator()(const F& f, double lower, double upper) {
        int errCode;
        return (*this)(f, lower, upper, errCode);
    }

private:
    bool stopAtNaN;
    ravelkin::AdaptiveKronrod41 adaptive;
};

// v[i] = sqrt(v[i]) for i < n. Square roots dominate the distance
// arithmetic of the integrands, so they run four at a time on x86
// processors with AVX (checked once, at run time: the package is built for
// any x86-64), two at a time with SSE2, else one at a time. IEEE square
// roots are correctly rounded, so every lane rounds as std::sqrt does.
#if defined(__GNUC__) && defined(__x86_64__)
#define RAVELKIN_AVX_SQRT 1
__attribute__((target("avx"))) void squareRootsAvx(double* v, int n) {
    int i = 0;
    for (; i + 3 < n; i += 4) _mm256_storeu_pd(v + i, _mm256_sqrt_pd(_mm256_loadu_pd(v + i)));
    for (; i < n; ++i) v[i] = std::sqrt(v[i]);
}
bool detectAvx() {
    __builtin_cpu_init(); // this may run before libgcc's own initialisation
    return __builtin_cpu_supports("avx");
}
const bool haveAvx = detectAvx();
#endif

inline void squareRoots(double* v, int n) {
#ifdef RAVELKIN_AVX_SQRT
    if (haveAvx) {
        squareRootsAvx(v, n);
        return;
    }
#endif
    int i = 0;
#ifdef __SSE2__
    for (; i + 1 < n; i += 2) _mm_storeu_pd(v + i, _mm_sqrt_pd(_mm_loadu_pd(v + i)));
#endif
    for (; i < n; ++i) v[i] = std::sqrt(v[i]);
}

// Row paramRow of gsbval in four slots, zero where gsbval has no column.
std::array<double, 4> parameterRow(const RcppParallel::RMatrix<double>& gsbval,
                                   int paramRow) {
    if (gsbval.ncol() > 4) throw integral_error("bad gsbval matrix");
    std::array<double, 4> detpar = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t j = 0; j < gsbval.ncol(); ++j) detpar[j] = gsbval(paramRow, j);
    return detpar;
}

// The integrator calls an integrand's eval() on all nodes of a rule at once;
// these bases route it, and operator(), to the derived class's inline
// value() without a virtual call per node. A derived class may replace
// values(), which fills the nodes one at a time, by a faster one. Leaf
// integrands (the hazard at a node) are counted in benchmark-only builds;
// outer integrands, whose value is an inner integral, are not.
template <class Derived, bool counted>
class Integrand : public Numer::Func {
public:
    double operator()(const double& t) const final { return derived().value(t); }
    void eval(double* t, const int n) const final {
        if (counted) COUNT_EVALUATIONS(n);
        derived().values(t, n);
    }
    void values(double* t, int n) const {
        for (int i = 0; i < n; ++i) t[i] = derived().value(t[i]);
    }

private:
    const Derived& derived() const { return *static_cast<const Derived*>(this); }
};

template <class Derived>
using LeafIntegrand = Integrand<Derived, true>;
template <class Derived>
using OuterIntegrand = Integrand<Derived, false>;

// Hazard at the point of a transect a given path length from its start.
// The integrands are compiled once per hazard form (Form), with the formula
// inlined: it is evaluated at every quadrature node.
template <class Form>
class fx1func final : public LeafIntegrand<fx1func<Form>> {
public:
    fx1func(const double* detpar, const RcppParallel::RMatrix<double>& vertices, int first,
            int last, double maskX, double maskY, const double* cumDist)
        : detpar(detpar), maskX(maskX), maskY(maskY), path(cumDist, vertices, first, last) {}

    double value(double t) const {
        path.squaredDistancesFrom(maskX, maskY, &t, 1);
        return Form::at(detpar, std::sqrt(t));
    }

    // All distances first, then all hazards, as in the polygon integrands.
    void values(double* t, int n) const {
        path.squaredDistancesFrom(maskX, maskY, t, n);
        squareRoots(t, n);
        hazardform::atEach<Form>(detpar, t, n);
    }

private:
    const double* detpar;
    double maskX, maskY;
    TransectPath path;
};

// Convex polygon: the inner integral at x runs between the first two edge
// crossings of the vertical line at x.
template <class Form>
class xfn final : public OuterIntegrand<xfn<Form>> {
public:
    // Hazard along the vertical line at x, as a function of y.
    class yslicei final : public LeafIntegrand<yslicei> {
    public:
        yslicei(const double* detpar, double maskX, double maskY, double x)
            : detpar(detpar), maskX(maskX), maskY(maskY), x(x) {}

        double value(double t) const {
            const double dy = t - maskY, dx = x - maskX;
            return Form::at(detpar, std::sqrt(dy * dy + dx * dx));
        }

        // All distances first, then all hazards: the hazard loop then runs
        // without the distance arithmetic on its critical path.
        void values(double* t, int n) const {
            const double dx = x - maskX;
            for (int i = 0; i < n; ++i) {
                const double dy = t[i] - maskY;
                t[i] = dy * dy + dx * dx;
            }
            squareRoots(t, n);
            hazardform::atEach<Form>(detpar, t, n);
        }

    private:
        const double* detpar;
        double maskX, maskY, x;
    };

    xfn(const double* detpar, const RcppParallel::RMatrix<double>& vertices,
        int first, int last, double maskX, double maskY, bool stopAtNaN)
        : detpar(detpar), vertices(vertices), first(first), last(last), maskX(maskX),
          maskY(maskY), inner(stopAtNaN) {}

    double value(double x) const {
        double limits[2] = {0.0, 0.0};
        int found = 0;
        for (int i = first; i < last && found < 2; ++i) {
            const double x0 = vertices(i, 0), x1 = vertices(i + 1, 0);
            if ((x0 < x && x < x1) || (x1 < x && x < x0)) {
                const double y0 = vertices(i, 1), y1 = vertices(i + 1, 1);
                limits[found++] = y0 + (x - x0) * (y1 - y0) / (x1 - x0);
            }
        }
        const double lower = std::min(limits[0], limits[1]);
        const double upper = std::max(limits[0], limits[1]);
        return inner(yslicei(detpar, maskX, maskY, x), lower, upper);
    }

private:
    const double* detpar;
    RcppParallel::RMatrix<double> vertices;
    int first, last;
    double maskX, maskY;
    mutable Quadrature inner; // workspace of every inner integral
};

// Non-convex polygon: the inner integral at x spans the polygon's whole
// y-range, the integrand set to zero outside the polygon.
template <class Form>
class xfn2 final : public OuterIntegrand<xfn2<Form>> {
public:
    // Hazard along the vertical line at x inside the polygon, zero outside.
    class yslicei final : public LeafIntegrand<yslicei> {
    public:
        yslicei(const double* detpar, double maskX, double maskY, double x,
                const PolygonSlice& polygon)
            : detpar(detpar), maskX(maskX), maskY(maskY), x(x), polygon(polygon) {}

        double value(double t) const {
            if (!polygon.inside(t)) return 0.0; // no hazard evaluation outside
            const double dy = t - maskY, dx = x - maskX;
            return Form::at(detpar, std::sqrt(dy * dy + dx * dx));
        }

    private:
        const double* detpar;
        double maskX, maskY, x;
        const PolygonSlice& polygon;
    };

    xfn2(const double* detpar, const RcppParallel::RMatrix<double>& vertices,
         int first, int last, double maskX, double maskY, double ylower, double yupper,
         bool stopAtNaN)
        : detpar(detpar), vertices(vertices), first(first), last(last), maskX(maskX),
          maskY(maskY), ylower(ylower), yupper(yupper),
          polygon(this->vertices, first, last), inner(stopAtNaN) {}

    double value(double x) const {
        polygon.setX(x);
        return inner(yslicei(detpar, maskX, maskY, x, polygon), ylower, yupper);
    }

private:
    const double* detpar;
    RcppParallel::RMatrix<double> vertices;
    int first, last;
    double maskX, maskY, ylower, yupper;
    mutable PolygonSlice polygon; // the current vertical line against the polygon
    mutable Quadrature inner;
};

// Hazard at distance r (grfn) and r times it (rgrfn), for the totals.
class grfn final : public Numer::Func {
public:
    grfn(const std::vector<double>& detpar, int fncode)
        : detpar(detpar), fncode(fncode), hazard(getzfnrC(fncode)) {}
    double operator()(const double& r) const override { return hazard(detpar, r); }

private:
    std::vector<double> detpar;
    int fncode;
    fnptr hazard;
};

class rgrfn final : public Numer::Func {
public:
    rgrfn(const std::vector<double>& detpar, int fncode)
        : detpar(detpar), fncode(fncode), hazard(getzfnrC(fncode)) {}
    double operator()(const double& r) const override { return hazard(detpar, r) * r; }

private:
    std::vector<double> detpar;
    int fncode;
    fnptr hazard;
};

} // namespace

namespace {

bool anyNaN(const std::array<double, 4>& values) {
    return std::isnan(values[0]) || std::isnan(values[1]) || std::isnan(values[2]) ||
           std::isnan(values[3]);
}

// stopAtNaN: whether a NaN parameter or mask coordinate may end each
// quadrature at its first NaN estimate. A NaN vertex needs no such help on a
// transect: it makes the length, and so the upper limit, NaN, which the
// library integrates over a transformed range without ever bisecting our way.
double transectIntegral(int fncode, int maskRow, int paramRow,
                        const RcppParallel::RMatrix<double>& gsbval,
                        const RcppParallel::RMatrix<double>& vertices,
                        const RcppParallel::RMatrix<double>& maskPoints, int first,
                        int last, bool stopAtNaN) {
    const std::array<double, 4> detpar = parameterRow(gsbval, paramRow);
    // A run of fewer than two vertices has no segment; testing this first
    // keeps last - first + 1 from overflowing when such a run's ends lie
    // far apart (as an empty run ending before it starts may).
    if (last <= first) return 0.0;
    const int n = last - first + 1;
    // Running lengths, on the stack for the usual short transect.
    double shortRun[16];
    std::vector<double> longRun(n > 16 ? n : 0);
    double* cumDist = n > 16 ? longRun.data() : shortRun;
    cumDist[0] = 0.0;
    const double maskX = maskPoints(maskRow, 0), maskY = maskPoints(maskRow, 1);
    if (fncode == 4) {
        double length = 0.0;
        for (int i = first + 1; i <= last; ++i)
            length += SegCircle2(vertices(i - 1, 0), vertices(i - 1, 1), vertices(i, 0),
                                 vertices(i, 1), maskX, maskY, detpar[1]);
        return length;
    }
    for (int j = 1; j < n; ++j) {
        const double dx = vertices(first + j, 0) - vertices(first + j - 1, 0);
        const double dy = vertices(first + j, 1) - vertices(first + j - 1, 1);
        cumDist[j] = cumDist[j - 1] + std::sqrt(dx * dx + dy * dy);
    }
    stopAtNaN = stopAtNaN && (anyNaN(detpar) || std::isnan(maskX) || std::isnan(maskY));
    return hazardform::withForm(fncode, [&](auto form) {
        fx1func<decltype(form)> f(detpar.data(), vertices, first, last, maskX, maskY, cumDist);
        Quadrature quadrature(stopAtNaN);
        return quadrature(f, 0.0, cumDist[n - 1]);
    });
}

// stopAtNaN: whether a NaN parameter, mask coordinate or vertex may end
// each quadrature, outer and inner, at its first NaN estimate.
double polygonIntegral(int fncode, int maskRow, int paramRow,
                       const RcppParallel::RMatrix<double>& gsbval,
                       const RcppParallel::RMatrix<double>& vertices,
                       const RcppParallel::RMatrix<double>& maskPoints, int first,
                       int last, bool convex, bool stopAtNaN) {
    if (gsbval.ncol() > 4) throw integral_error("bad gsbval matrix");
    // the box from the vertices themselves, wherever they lie; without a
    // vertex that is a number the empty range (1e10 down to -1e10) it
    // always was
    const double none = std::numeric_limits<double>::infinity();
    double minx = none, maxx = -none, miny = none, maxy = -none;
    bool nanVertex = false;
    for (int i = first; i <= last; ++i) {
        const double x = vertices(i, 0), y = vertices(i, 1);
        if (x < minx) minx = x;
        if (x > maxx) maxx = x;
        if (y < miny) miny = y;
        if (y > maxy) maxy = y;
        nanVertex = nanVertex || std::isnan(x) || std::isnan(y);
    }
    if (!(minx <= maxx)) {
        minx = 1e10;
        maxx = -1e10;
    }
    if (!(miny <= maxy)) {
        miny = 1e10;
        maxy = -1e10;
    }
    const std::array<double, 4> detpar = parameterRow(gsbval, paramRow);
    const double maskX = maskPoints(maskRow, 0), maskY = maskPoints(maskRow, 1);
    stopAtNaN = stopAtNaN && (nanVertex || anyNaN(detpar) || std::isnan(maskX) ||
                              std::isnan(maskY));
    return hazardform::withForm(fncode, [&](auto form) {
        using Form = decltype(form);
        Quadrature outer(stopAtNaN);
        if (convex) {
            xfn<Form> f(detpar.data(), vertices, first, last, maskX, maskY, stopAtNaN);
            return outer(f, minx, maxx);
        }
        xfn2<Form> f(detpar.data(), vertices, first, last, maskX, maskY, miny, maxy,
                     stopAtNaN);
        return outer(f, minx, maxx);
    });
}

} // namespace

double integral1DNRcpp(int fncode, int maskRow, int paramRow,
                       const RcppParallel::RMatrix<double>& gsbval,
                       const RcppParallel::RMatrix<double>& vertices,
                       const RcppParallel::RMatrix<double>& maskPoints,
                       int first, int last) {
    return transectIntegral(fncode, maskRow, paramRow, gsbval, vertices, maskPoints, first,
                            last, true);
}

double integral2DNRcpp(const int& fncode, const int& maskRow, const int& paramRow,
                       const RcppParallel::RMatrix<double>& gsbval,
                       const RcppParallel::RMatrix<double>& vertices,
                       const RcppParallel::RMatrix<double>& maskPoints,
                       const int& first, const int& last, const bool& convex) {
    return polygonIntegral(fncode, maskRow, paramRow, gsbval, vertices, maskPoints, first,
                           last, convex, true);
}

double integral1DToEnd(int fncode, int maskRow, int paramRow,
                       const RcppParallel::RMatrix<double>& gsbval,
                       const RcppParallel::RMatrix<double>& vertices,
                       const RcppParallel::RMatrix<double>& maskPoints, int first,
                       int last) {
    return transectIntegral(fncode, maskRow, paramRow, gsbval, vertices, maskPoints, first,
                            last, false);
}

double integral2DToEnd(int fncode, int maskRow, int paramRow,
                       const RcppParallel::RMatrix<double>& gsbval,
                       const RcppParallel::RMatrix<double>& vertices,
                       const RcppParallel::RMatrix<double>& maskPoints, int first,
                       int last, bool convex) {
    return polygonIntegral(fncode, maskRow, paramRow, gsbval, vertices, maskPoints, first,
                           last, convex, false);
}

double hintegral1DNRcpp(int fncode, const std::vector<double>& detpar) {
    grfn f(detpar, fncode);
    int errCode = 0;
    Quadrature quadrature;
    const double estimate = quadrature(f, 0.0, 20.0 * detpar[1], errCode);
    if (errCode > 0) throw integral_error("err_code>0 in hintegral1DNRcpp");
    return 2.0 * estimate;
}

double hintegral2DNRcpp(int fncode, const std::vector<double>& detpar) {
    rgrfn f(detpar, fncode);
    Quadrature quadrature;
    const double estimate = quadrature(f, 0.0, 20.0 * detpar[1]);
    return estimate * 2.0 * 3.141592653589793;
}
