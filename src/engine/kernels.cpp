// The detection functions: values, radial antiderivatives, tails, and the
// integrals over a segment (transects) and over the wedge an edge subtends
// at a point (search areas).
#include "kernels.h"

#include <algorithm>
#include <limits>
#include <boost/math/quadrature/gauss.hpp>
#include "rules.h"
#include <boost/math/quadrature/gauss_kronrod.hpp>

namespace engine {

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Hermite grid of the hazard-rate table: log rho from log(1e-4) to log(1e8)
const double tableLower = -9.210340371976184;
const double tableUpper = 18.420680743952367;
const double tableStep = 0.01;

// Relative tolerance of the adaptive rules; a smooth piece meets it with
// its first 21-point application.
const double ruleTolerance = 1e-10;
// The integrals along edges that only derivatives use need less.
const double slopeTolerance = 1e-9;
const int ruleDepth = 8;

// Upper tail of the standard normal distribution.
double normalUpper(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

// Phi(b) - Phi(a) for a <= b, from whichever tail keeps its digits.
double normalBetween(double a, double b) {
    if (a >= 0) return normalUpper(a) - normalUpper(b);
    if (b <= 0) return normalUpper(-b) - normalUpper(-a);
    return 1.0 - normalUpper(b) - normalUpper(-a);
}

// A value with two more integrands taken along on its nodes: the adaptive
// rule refines where the value alone needs it (its error and size are the
// value's), so the value comes out as the rule gives it alone, to the
// last bit, and the riders on the same nodes.
struct Riding {
    double value = 0, first = 0, second = 0;
    Riding(double v = 0) : value(v), first(v), second(v) {}
    Riding(double v, double a, double b) : value(v), first(a), second(b) {}
    Riding& operator+=(const Riding& o) {
        value += o.value;
        first += o.first;
        second += o.second;
        return *this;
    }
};
inline Riding operator+(Riding a, const Riding& b) { return a += b; }
inline Riding operator-(const Riding& a, const Riding& b) {
    return {a.value - b.value, a.first - b.first, a.second - b.second};
}
inline Riding operator-(const Riding& a) { return {-a.value, -a.first, -a.second}; }
inline Riding operator*(const Riding& a, double w) { return {a.value * w, a.first * w, a.second * w}; }
inline Riding operator*(double w, const Riding& a) { return a * w; }
inline double abs(const Riding& a) { return std::fabs(a.value); }

// Root of (1 + u) exp(-u) = negligibleShare: the exponential's reach in sigma.
double exponentialReach() {
    double u = 70;
    for (int i = 0; i < 50; ++i) {
        const double f = std::log1p(u) - u - std::log(negligibleShare);
        const double df = 1.0 / (1.0 + u) - 1.0;
        u -= f / df;
    }
    return u;
}

// (1 / 2 pi) int_{a1}^{a2} exp(-h^2 (1 + x^2) / 2) / (1 + x^2) dx for
// -1 <= a1 <= a2 <= 1: the difference of Owen's T function T(h, a2) -
// T(h, a1). Over such a range the integrand is analytic well beyond it
// (its poles lie at +-i), and for h up to the kernel's reach its Gaussian
// factor is no narrower than a twelfth of it; 24 nodes keep it to rounding.
// With `gauss` non-null it also receives int_{a1}^{a2} exp(-h^2 (1 + x^2)
// / 2) dx from the same nodes (the kernel along the edge, in units of d).
template <int N = 24>
double owensTBetween(double h, double a1, double a2, double* gauss = nullptr) {
    static const LegendreRule<N> rule;
    const double half = 0.5 * (a2 - a1), mid = 0.5 * (a2 + a1), c = -0.5 * h * h;
    double sum = 0, plain = 0;
    for (int i = 0; i < N; ++i) {
        const double x = mid + half * rule.x[i];
        const double q = 1 + x * x;
        const double e = rule.w[i] * std::exp(c * q);
        sum += e / q;
        plain += e;
    }
    if (gauss) *gauss = plain * half;
    return sum * half / (2 * pi);
}

// T(h, a) - T(h, 1) for h >= 0 and a >= 1, from Owen's identity
// T(h, a) + T(ah, 1/a) = (Phi(h) Q(ah) + Phi(ah) Q(h)) / 2, Q the upper
// tail, and T(h, 1) = Phi(h) Q(h) / 2; the tails keep their digits.
double owensTBeyondOne(double h, double a) {
    const double ah = a * h;
    const double qh = normalUpper(h), qah = normalUpper(ah);
    return 0.5 * ((1 - qh) * qah + (1 - qah) * qh) - owensTBetween(ah, 0, 1 / a) -
           0.5 * (1 - qh) * qh;
}

// The nodes a short range [a, b] of Owen's T difference needs (0: not
// short). Where the exponent changes little over it (an edge short beside
// its distance, as on a finely digitised boundary) 8 nodes keep the
// difference to 3e-17, absolutely; shorter still, with the exponent's
// slope (h^2 |x| + 1) and curvature (h^2 + 2) small over the range, 4
// nodes leave a relative error below 1e-15 of the range's integral (the
// eighth derivative's bound).
int shortRange(double h, double a, double b) {
    const double length = b - a, far = std::max(std::fabs(a), std::fabs(b));
    if (length <= 0.02 && (h * h * far + 1) * length <= 0.2 &&
        (h * h + 2) * length * length <= 0.01)
        return 4;
    if (length <= 0.05 && h * h * far * length <= 0.5) return 8;
    return 0;
}

// Distance from a point to a segment at perpendicular distance d whose
// ends lie at ta <= tb along its line from the foot of the perpendicular.
double nearestOnEdge(double d, double ta, double tb) {
    const double t = ta > 0 ? ta : tb < 0 ? -tb : 0.0;
    return std::sqrt(d * d + t * t);
}

// Gauss-Legendre rules for integrals along an edge.
const LegendreRule<10> tenNodes;
const LegendreRule<8> eightNodes;
const LegendreRule<6> sixNodes;
const LegendreRule<5> fiveNodes;
const LegendreRule<4> fourNodes;
const LegendreRule<3> threeNodes;
const LegendreRule<2> twoNodes;

// int_{ta}^{tb} f(d^2 + t^2) dt by the rule: a function of the squared
// distance along a segment at perpendicular distance d.
template <int N, class F>
auto alongSegment(const LegendreRule<N>& rule, double d, double ta, double tb, F f_of_R2)
    -> decltype(f_of_R2(1.0)) {
    const double half = 0.5 * (tb - ta), mid = 0.5 * (tb + ta), d2 = d * d;
    decltype(f_of_R2(1.0)) sum = 0;
    for (int i = 0; i < N; ++i) {
        const double t = mid + half * rule.x[i];
        sum += rule.w[i] * f_of_R2(d2 + t * t);
    }
    return sum * half;
}

// fn(rule) for the rule of `nodes` nodes (2, 3, 4, 5, 6, 8, else 10).
template <class Fn>
auto withRule(int nodes, Fn fn) -> decltype(fn(tenNodes)) {
    switch (nodes) {
    case 2: return fn(twoNodes);
    case 3: return fn(threeNodes);
    case 4: return fn(fourNodes);
    case 5: return fn(fiveNodes);
    case 6: return fn(sixNodes);
    case 8: return fn(eightNodes);
    default: return fn(tenNodes);
    }
}

// The same with the rule of `nodes` nodes.
template <class F>
auto alongSegment(int nodes, double d, double ta, double tb, F f_of_R2) -> decltype(f_of_R2(1.0)) {
    return withRule(nodes, [&](const auto& rule) { return alongSegment(rule, d, ta, tb, f_of_R2); });
}

// An edge's part of a wedge integrated along the edge rather than over the
// angle (d phi = d dt / R^2): d int_{ta}^{tb} F(R^2) / R^2 dt by the rule
// of `nodes` nodes. `F_and_k(R2, k, Fz)` gives F at R^2 and, where `k` is
// not null, the kernel there, where `Fz` is not null F's derivative in the
// shape z; with `along` non-null the kernel's integral along the edge
// comes from the same nodes, with `shape` non-null the wedge's derivative
// in z.
template <int N, class FK>
double alongEdge(const LegendreRule<N>& rule, double d, double ta, double tb, FK F_and_k,
                 double* along, double* shape) {
    const double half = 0.5 * (tb - ta), mid = 0.5 * (tb + ta), d2 = d * d;
    double sum = 0, plain = 0, sumZ = 0;
    for (int i = 0; i < N; ++i) {
        const double t = mid + half * rule.x[i], R2 = d2 + t * t;
        double k = 0, Fz = 0;
        const double F = F_and_k(R2, along ? &k : nullptr, shape ? &Fz : nullptr);
        sum += rule.w[i] * F / R2;
        plain += rule.w[i] * k;
        sumZ += rule.w[i] * Fz / R2;
    }
    if (along) *along = plain * half;
    if (shape) *shape = d * sumZ * half;
    return d * sum * half;
}

template <class FK>
double alongEdge(int nodes, double d, double ta, double tb, FK F_and_k, double* along,
                 double* shape = nullptr) {
    return withRule(nodes, [&](const auto& rule) {
        return alongEdge(rule, d, ta, tb, F_and_k, along, shape);
    });
}

// The fewest nodes of a Gauss rule along an edge that keep the error of a
// half-normal wedge, exp(-R^2 / 2 sigma^2) d / R^2 integrated along the
// edge, below halfNormalBudget times sigma^2 times the angle the edge
// subtends: summed over the edges, below that budget of the kernel's mass
// per turn of the boundary around the point. A far edge's part is small
// beside the mass, and so needs little of a rule's accuracy.
//
// The bound: the integrand is analytic off the real line wherever d^2 +
// t^2 stays away from 0; in a Bernstein ellipse of the edge with semi-axes
// alpha (along) and beta (across, alpha^2 - beta^2 = L^2 / 4) its modulus
// is at most exp(-q / 2 sigma^2) / q, q = d^2 + u^2 - beta^2, u the
// ellipse's least |Re t|. An N-node rule errs by at most (64/15) M
// rho^-2N / (rho^2 - 1) times L / 2 (rho = (alpha + beta) / (L / 2)), and
// the edge subtends at least d L / R_far^2, so it keeps the budget where
// (32/15) exp(-q / 2) / q R_far^2 rho^-2N / (rho^2 - 1) <= budget (in
// sigma units). For a nearest distance a and a length L, q is least for
// an edge pointing at the point (d = 0, Re t from a): q >= (a - s)^2 -
// beta^2, s = alpha - L / 2. Each cell of the table (a in steps of 1/8,
// L in steps of 1/64, both in sigma) holds the fewest nodes over a range
// of beta at the cell's worst corner: a at its least, s at the least L,
// rho at the greatest L, R_far <= a + 1/8 + L.
const double halfNormalBudget = 1e-16;

class HalfNormalRules {
public:
    static const HalfNormalRules& get() {
        static const HalfNormalRules rules;
        return rules;
    }
    // nodes for an edge whose nearest point lies a sigma from the point
    // and whose length is L sigma; 0 where no rule of up to 10 nodes keeps
    // the budget
    int nodes(double a, double L) const {
        if (!(a < rows / perA && L <= (columns - 1) / perL)) return 0;
        const int i = static_cast<int>(a * perA);
        const int j = std::max(1, static_cast<int>(std::ceil(L * perL)));
        return table_[static_cast<std::size_t>(i) * columns + j];
    }

private:
    static constexpr int rows = 80, columns = 65, betas = 32;
    static constexpr double perA = 8, perL = 64;
    std::vector<unsigned char> table_;

    HalfNormalRules() : table_(static_cast<std::size_t>(rows) * columns, 0) {
        const int sizes[] = {2, 3, 4, 5, 6, 8, 10};
        const double logBudget = std::log(halfNormalBudget);
        for (int i = 1; i < rows; ++i) {
            const double a = i / perA;
            for (int j = 1; j < columns; ++j) {
                const double lo = (j - 1) / perL, hi = j / perL, far = a + 1 / perA + hi;
                double fewest = inf;
                for (int b = 0; b < betas; ++b) {
                    const double beta = 1e-3 * std::pow(a / 1e-3, b / (betas - 1.0));
                    const double s = std::sqrt(beta * beta + 0.25 * lo * lo) - 0.5 * lo;
                    const double u = a - s, q = u * u - beta * beta;
                    if (!(u > 0 && q > 0)) continue;
                    const double rho = (std::sqrt(beta * beta + 0.25 * hi * hi) + beta) / (0.5 * hi);
                    const double logBound =
                        std::log(32.0 / 15 * far * far / (q * (rho * rho - 1))) - 0.5 * q;
                    fewest = std::min(fewest, (logBound - logBudget) / (2 * std::log(rho)));
                }
                for (int n : sizes)
                    if (n >= fewest) {
                        table_[static_cast<std::size_t>(i) * columns + j] =
                            static_cast<unsigned char>(n);
                        break;
                    }
            }
        }
        // a nearer or longer edge never takes fewer nodes (0, no rule,
        // counts as the most), so that the rule of a run's least distance
        // and longest edge serves every edge of the run (Kernel::runNodes())
        auto most = [](unsigned char p, unsigned char q) -> unsigned char {
            return p == 0 || q == 0 ? 0 : std::max(p, q);
        };
        auto cell = [this](int i, int j) -> unsigned char& {
            return table_[static_cast<std::size_t>(i) * columns + j];
        };
        for (int i = rows - 2; i >= 1; --i)
            for (int j = 1; j < columns; ++j) cell(i, j) = most(cell(i, j), cell(i + 1, j));
        for (int i = 1; i < rows; ++i)
            for (int j = 2; j < columns; ++j) cell(i, j) = most(cell(i, j), cell(i, j - 1));
    }
};

// T(h, b) - T(h, a) for h >= 0 and any a <= b that is not a short range:
// the part of the range within [-1, 1] by the rule, the parts beyond from
// the identity (T is odd in a).
double owensTDifference(double h, double a, double b) {
    double sum = 0;
    const double lo = std::max(a, -1.0), hi = std::min(b, 1.0);
    if (hi > lo) sum += owensTBetween(h, lo, hi);
    if (b > 1) sum += owensTBeyondOne(h, b) - (a > 1 ? owensTBeyondOne(h, a) : 0.0);
    if (a < -1) sum += owensTBeyondOne(h, -a) - (b < -1 ? owensTBeyondOne(h, -b) : 0.0);
    return sum;
}

template <class F>
auto adaptive(F f, double a, double b, double tolerance = ruleTolerance) -> decltype(f(a)) {
    if (!(b > a)) return 0.0;
    return boost::math::quadrature::gauss_kronrod<double, 21>::integrate(
        f, a, b, ruleDepth, tolerance);
}

// The quintic Hermite interpolants on a grid of step h, interval by
// interval on [0, 1] in t = (u - node) / h, from values, first and second
// derivatives (in u) at both ends, as polynomials in t, lowest
// coefficient first.
void quintics(const std::vector<double>& value, const std::vector<double>& first,
              const std::vector<double>& second, double h, std::vector<double>& poly) {
    const std::size_t n = value.size();
    poly.resize(6 * (n - 1));
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double y0 = value[i], y1 = value[i + 1];
        const double d0 = h * first[i], d1 = h * first[i + 1];
        const double s0 = h * h * second[i], s1 = h * h * second[i + 1];
        double* c = &poly[6 * i];
        c[0] = y0;
        c[1] = d0;
        c[2] = 0.5 * s0;
        c[3] = 10 * (y1 - y0) - 6 * d0 - 4 * d1 - 1.5 * s0 + 0.5 * s1;
        c[4] = -15 * (y1 - y0) + 8 * d0 + 7 * d1 + 1.5 * s0 - s1;
        c[5] = 6 * (y1 - y0) - 3 * d0 - 3 * d1 - 0.5 * s0 + 0.5 * s1;
    }
}

// Reciprocals 1 / n and binomial coefficients for the far field's
// expansions, built when the library loads rather than by whichever worker
// asks first.
struct FarTables {
    static constexpr int size = Kernel::farLimit + 2;
    double inverse[size];
    std::vector<double> binomial;   // (farLimit + 1)^2, row n column j
    FarTables() : binomial((Kernel::farLimit + 1) * (Kernel::farLimit + 1), 0.0) {
        inverse[0] = 0;
        for (int n = 1; n < size; ++n) inverse[n] = 1.0 / n;
        const int width = Kernel::farLimit + 1;
        for (int n = 0; n < width; ++n) {
            binomial[n * width] = 1;
            for (int j = 1; j <= n; ++j)
                binomial[n * width + j] =
                    binomial[(n - 1) * width + j - 1] + (j <= n - 1 ? binomial[(n - 1) * width + j] : 0);
        }
    }
};
const FarTables farTables;

}  // namespace

HazardRateTable::HazardRateTable(double z, bool withShape)
    : z_(z),
      // below rho^-z = e^8 the kernel is 1 to rounding (exp(-2981) = 0),
      // which is where the grid may start
      lower_(std::max(tableLower, -8 / z)),
      // the kernel's shoulder narrows as 1 / z: the step narrows with it
      // beyond z = 6 (the grid's span narrows as 1 / z too beyond z = 4.3,
      // so that it never holds more than about 2,000 steps)
      step_(tableStep * std::min(1.0, 6 / z)), perStep_(1 / step_) {
    // beyond rho^-z = e^-80 the kernel is rho^-z to 1e-35 relative, which
    // at() integrates in closed form: the grid may end there
    const double upper = std::min(tableUpper, 80 / z);
    const int n = static_cast<int>(std::ceil((upper - lower_) / step_)) + 1;
    value_.resize(n);
    std::vector<double> first(n), second(n);
    // dG/du = rho^2 k(rho); d2G/du2 = 2 rho^2 k + rho^3 k'(rho)
    auto slope = [this](double u) {
        const double rho = std::exp(u);
        return rho * rho * kernel(rho);
    };
    const double rho0 = std::exp(lower_);
    // below the grid the kernel is 1 but for exp(-rho^-z), which is
    // negligible there for any z the fits visit
    double g = boost::math::quadrature::gauss<double, 20>::integrate(
        [this](double s) { return s * kernel(s); }, 0.0, rho0);
    for (int i = 0; i < n; ++i) {
        const double u = lower_ + i * step_;
        if (i > 0) g += boost::math::quadrature::gauss<double, 8>::integrate(slope, u - step_, u);
        const double rho = std::exp(u);
        const HazardRateTerms t = hazardRateTerms(rho, z_);
        value_[i] = g;
        first[i] = rho * rho * t.k;
        second[i] = 2 * rho * rho * t.k - z_ * rho * rho * t.qSurvive;
    }
    quintics(value_, first, second, step_, poly_);
    if (!withShape) return;
    // dG/dz on the same grid: dk/dz = -u q exp(-q), q = rho^-z, u = log
    // rho, so d(dG/dz)/du = rho^2 dk/dz and its derivative in u is rho^2
    // (2 dk/dz - q exp(-q) + z u q (1 - q) exp(-q)); below the grid dk/dz
    // is negligible, as the kernel's distance from 1 is
    auto shapeSlope = [this](double u) {
        const double rho = std::exp(u);
        const HazardRateTerms t = hazardRateTerms(rho, z_);
        return -rho * rho * u * t.qSurvive;
    };
    valueZ_.resize(n);
    double gz = 0;
    for (int i = 0; i < n; ++i) {
        const double u = lower_ + i * step_;
        if (i > 0)
            gz += boost::math::quadrature::gauss<double, 8>::integrate(shapeSlope, u - step_, u);
        const double rho = std::exp(u);
        const HazardRateTerms t = hazardRateTerms(rho, z_);
        const double q = t.q, e = t.qSurvive;
        valueZ_[i] = gz;
        first[i] = -rho * rho * u * e;
        second[i] = rho * rho * (-2 * u * e - e + z_ * u * (1 - q) * e);
    }
    quintics(valueZ_, first, second, step_, polyZ_);
}

double HazardRateTable::G(double rho) const {
    if (!(rho > 0)) return 0.0;
    return at(std::log(rho), rho * rho);
}

double HazardRateTable::GofSquare(double rho2) const {
    if (!(rho2 > 0)) return 0.0;
    return at(0.5 * std::log(rho2), rho2);
}

double HazardRateTable::GofSquare(double rho2, double& k, double* Gz) const {
    if (!(rho2 > 0)) {
        k = 1;
        if (Gz) *Gz = 0;
        return 0.0;
    }
    return at(0.5 * std::log(rho2), rho2, &k, Gz);
}

double HazardRateTable::G(double rho, double& k, double* Gz) const {
    if (!(rho > 0)) {
        k = 1;
        if (Gz) *Gz = 0;
        return 0.0;
    }
    return at(std::log(rho), rho * rho, &k, Gz);
}

double HazardRateTable::at(double u, double rho2, double* k, double* Gz) const {
    if (u <= lower_) {
        // the kernel is 1 to rounding this close, and its derivative in z
        // negligible: G is rho^2 / 2 (the grid's first value less the
        // integral from rho to it would keep only the rounding of that
        // value where rho is far below it, as with a sigma thousands of
        // times the survey's extent, and the adaptive rules would refine
        // that noise to their depth)
        if (k) *k = 1;
        if (Gz) *Gz = valueZ_[0];
        return 0.5 * rho2;
    }
    const int last = static_cast<int>(value_.size()) - 1;
    const double top = lower_ + last * step_;
    if (u >= top) {
        // beyond the grid k(rho) = rho^-z to 1e-32 relative (z >= 4), and dk/dz =
        // -u rho^-z, whose integral against rho is -(rho^a u / a - rho^a /
        // a^2), a = 2 - z (-u^2 / 2 at z = 2)
        const double r1 = std::exp(top);
        const bool flat = std::fabs(z_ - 2) < 1e-12;
        const double grow = flat ? u - top
                                 : (std::pow(rho2, 1 - 0.5 * z_) - std::pow(r1, 2 - z_)) / (2 - z_);
        if (k) *k = std::pow(rho2, -0.5 * z_);
        if (Gz) {
            const double a = 2 - z_;
            auto primitive = [a, flat](double v) {
                if (flat) return -0.5 * v * v;
                const double p = std::exp(a * v);
                return -(p * v / a - p / (a * a));
            };
            *Gz = valueZ_[last] + primitive(u) - primitive(top);
        }
        return value_[last] + grow;
    }
    const double s = (u - lower_) * perStep_;
    int i = static_cast<int>(s);
    if (i >= last) i = last - 1;
    const double t = s - i;
    const double* c = &poly_[6 * static_cast<std::size_t>(i)];
    if (k) *k = (c[1] + t * (2 * c[2] + t * (3 * c[3] + t * (4 * c[4] + t * 5 * c[5])))) *
                perStep_ / rho2;
    if (Gz) {
        const double* cz = &polyZ_[6 * static_cast<std::size_t>(i)];
        *Gz = cz[0] + t * (cz[1] + t * (cz[2] + t * (cz[3] + t * (cz[4] + t * cz[5]))));
    }
    return c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * (c[4] + t * c[5]))));
}

Kernel::Kernel(int code, double sigma, double z, bool integrals, bool shapeSlopes)
    : code_(code), sigma_(sigma), z_(z) {
    valid_ = std::isfinite(sigma) && sigma > 0 &&
             (code != hazardRate || (std::isfinite(z) && z > 0));
    logSigma2_ = 2 * std::log(sigma);
    perSigma_ = 1 / sigma;
    setTurningRadii();
    perTwoSigma2_ = 1 / (2 * sigma * sigma);
    if (!valid_) {
        mass_ = plane_ = line_ = reach_ = nan;
        return;
    }
    const double s2 = sigma * sigma;
    switch (code) {
    case hazardRate: {
        mass_ = inf;
        reach_ = inf;
        if (!integrals) {
            plane_ = line_ = nan;
            break;
        }
        shapeSlopes_ = shapeSlopes;
        table_ = HazardRateTable(z, shapeSlopes);
        // max(2, z) log(R2 / R1) <= 1, in squares
        smoothRatio2_ = std::exp(2 / std::max(2.0, z));
        plane_ = 2 * pi * s2 * table_.G(20.0);
        // 2 int_0^20 k(s) ds, in pieces on which the kernel is smooth
        std::vector<double> cuts = {0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 4, 8, 16, 20};
        cuts.insert(cuts.end(), turns_, turns_ + turnCount_);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        double sum = 0, sumZ = 0;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            sum += adaptive([z](double s) { return hazardRateTerms(s, z).k; }, cuts[i], cuts[i + 1]);
            if (shapeSlopes)
                sumZ += adaptive([z](double s) {
                    if (!(s > 0)) return 0.0;
                    const HazardRateTerms t = hazardRateTerms(s, z);
                    return -t.logRho * t.qSurvive;
                }, cuts[i], cuts[i + 1]);
        }
        line_ = 2 * sigma * sum;
        if (shapeSlopes) {
            double k, Gz;
            table_.G(20.0, k, &Gz);
            planeZ_ = 2 * pi * s2 * Gz;
            lineZ_ = 2 * sigma * sumZ;
        }
        reach_ = inf;
        break;
    }
    case exponential: {
        mass_ = s2;
        plane_ = 2 * pi * s2;
        line_ = 2 * sigma;
        static const double reachInSigma = exponentialReach();
        reach_ = reachInSigma * sigma;
        break;
    }
    default: {
        mass_ = s2;
        plane_ = 2 * pi * s2 * -std::expm1(-200.0);
        line_ = sigma * std::sqrt(2 * pi) * std::erf(20.0 / std::sqrt(2.0));
        reach_ = sigma * std::sqrt(-2 * std::log(negligibleShare));
        // the rules' table is built here, where kernels are made (before
        // any worker starts), rather than by whichever worker asks first
        if (integrals) HalfNormalRules::get();
    }
    }
}

double Kernel::k(double r) const {
    const double rho = r / sigma_;
    switch (code_) {
    case hazardRate: return hazardRateTerms(rho, z_).k;
    case exponential: return std::exp(-rho);
    default: return std::exp(-0.5 * rho * rho);
    }
}

HazardRateTerms hazardRateTerms(double rho, double z) {
    // q = rho^-z from the logarithm the derivative in z needs anyway, and
    // 1 - exp(-q) with exp(-q) from one exponential: expm1 where q is
    // small (k to full relative precision), exp where it is not (k >= 0.39)
    HazardRateTerms t;
    t.logRho = std::log(rho);
    t.q = std::exp(-z * t.logRho);
    if (t.q < 0.5) {
        const double m = std::expm1(-t.q);
        t.k = -m;
        t.survive = 1 + m;
    } else {
        t.survive = std::exp(-t.q);
        t.k = 1 - t.survive;
    }
    // near the centre q overflows once z log(1 / rho) passes 709 (rho
    // below 1e-3 at z = 100), where q exp(-q) is 0, not infinity times 0
    t.qSurvive = t.survive > 0 ? t.q * t.survive : 0.0;
    return t;
}

double Kernel::logkOfSquare(double R2) const {
    switch (code_) {
    case hazardRate: {
        // log(1 - exp(-q)) with q = rho^-z, from log q = -(z / 2) log rho^2:
        // where q is small, log q - q / 2 + log(sinh(x) / x), x = q / 2,
        // whose series to x^6 is exact to rounding for q <= 0.1 (no power,
        // and no underflow far out); near the centre log1p keeps the digits
        // of a kernel within rounding of 1
        return hazardRateLogkOfLogSquare(std::log(R2));
    }
    case exponential: return -std::sqrt(R2) / sigma_;
    default: return -0.5 * R2 / (sigma_ * sigma_);
    }
}

double Kernel::hazardRateLogkOfLogSquare(double logR2) const {
    const double logq = -0.5 * z_ * (logR2 - logSigma2_);
    return hazardRateLogk(logq, std::exp(logq));
}

double Kernel::hazardRateLogk(double logq, double q) {
    if (q > 0.6931471805599453) return std::log1p(-std::exp(-q));
    if (q > 0.1) return std::log(-std::expm1(-q));
    const double x2 = 0.25 * q * q;
    return logq - 0.5 * q + x2 * (1.0 / 6 + x2 * (-1.0 / 180 + x2 * (1.0 / 2835)));
}

double Kernel::logkOfSquare(double R2, double& scale, double& shape) const {
    shape = 0;
    switch (code_) {
    case hazardRate: {
        // d log k / dq = exp(-q) / (1 - exp(-q)) = 1 / expm1(q), with dq /
        // dsigma = z q / sigma and dq / dz = q log(q) / z; where q is large
        // (near the centre) the kernel is 1 to rounding and both vanish.
        // Far out q / expm1(q) is its series (Bernoulli numbers), whose
        // rest is below 1e-14 for q < 0.1.
        return hazardRateLogkOfLogSquare(std::log(R2), scale, shape);
    }
    case exponential: {
        const double R = std::sqrt(R2);
        scale = R / (sigma_ * sigma_);
        return -R / sigma_;
    }
    default:
        scale = R2 / (sigma_ * sigma_ * sigma_);
        return -0.5 * R2 / (sigma_ * sigma_);
    }
}

double Kernel::hazardRateLogkOfLogSquare(double logR2, double& scale, double& shape) const {
    const double logq = -0.5 * z_ * (logR2 - logSigma2_);
    const double q = std::exp(logq);
    scale = 0;
    shape = 0;
    if (q < 700) {
        const double q2 = q * q;
        const double perQ = q < 0.1 ? 1 - 0.5 * q + q2 * (1.0 / 12 + q2 * (-1.0 / 720 + q2 * (1.0 / 30240)))
                                    : q / std::expm1(q);
        scale = z_ / sigma_ * perQ;
        shape = logq / z_ * perQ;
    }
    return hazardRateLogk(logq, q);
}

double Kernel::scaleSlope(double r) const {
    const double rho = r / sigma_;
    switch (code_) {
    case hazardRate: {
        const HazardRateTerms t = hazardRateTerms(rho, z_);
        return z_ * t.qSurvive;
    }
    case exponential: return rho * std::exp(-rho);
    default: return rho * rho * std::exp(-0.5 * rho * rho);
    }
}

int Kernel::farDegreeAt(double D, double radius, double allowed, int maxDegree) const {
    if (code_ != hazardRate || !valid_ || !(D > 0) || maxDegree > farLimit) return -1;
    const double t = radius / D;
    if (!(t < 0.5) || !(allowed > 0)) return -1;
    return farDegree(std::pow(sigma_ / D, z_), t, allowed, maxDegree);
}

void Kernel::farExpansion(double D, int top, double* k, double* scale, double* shape) const {
    farDerivatives(D, std::pow(sigma_ / D, z_), top, k, scale, shape);
}

int Kernel::farDegree(double q, double t, double allowed, int maxDegree) const {
    // bound[p] = sum_m q^m / m! R_p(mz, t), R_p(s, t) = sum_{n > p} (s)_n / n! t^n
    double bound[farLimit + 1] = {0};
    double factor = 1;                                 // q^m / m!
    // q^m R_p(mz, t) <= q^m (1 - t)^-mz = Q^m
    const double Q = q * std::pow(1 - t, -z_);
    for (int m = 1;; ++m) {
        factor *= q / m;
        const double s = m * z_;
        // the terms c_n = (s)_n / n! t^n up to maxDegree + 1; beyond, each
        // ratio (s + n) / (n + 1) t is at most the first (s > 1) or t (s <=
        // 1), so the tail is at most c_(maxDegree+1) / (1 - that)
        double c[farLimit + 2];
        c[0] = 1;
        for (int n = 1; n <= maxDegree + 1; ++n) c[n] = c[n - 1] * (s + n - 1) * farTables.inverse[n] * t;
        const int n = maxDegree + 1;
        const double most = s > 1 ? (s + n) * farTables.inverse[n + 1] * t : t;
        if (!(most < 1)) return -1;
        double R = c[n] / (1 - most);
        for (int p = maxDegree; p >= 0; --p) {
            bound[p] += factor * R;
            R += c[p];
        }
        // the terms of higher m hold at most sum_{m' > m} Q^m' / m'! <=
        // Q^(m+1) / (m+1)! e^Q
        double rest = std::exp(Q);
        for (int j = 1; j <= m + 1; ++j) rest *= Q * farTables.inverse[j];
        if (rest <= 1e-3 * allowed) {
            for (int p = 0; p <= maxDegree; ++p) bound[p] += rest;
            break;
        }
        if (m == 30) return -1;
    }
    for (int p = 0; p <= maxDegree; ++p)
        if (bound[p] <= allowed) return p;
    return -1;
}

void Kernel::farDerivatives(double D, double q, int p, double* k, double* scale,
                            double* shape) const {
    // w = (sigma / D)^z v^(-z/2); h = exp(-w): k = 1 - h, sigma dk/dsigma =
    // z w h, dk/dz = -log(rho) w h with log(rho) = log(v) / 2 + log(D /
    // sigma); derivatives of h from h' = -w' h
    auto C = [](int n, int j) { return farTables.binomial[n * (Kernel::farLimit + 1) + j]; };
    double w[farLimit + 2], h[farLimit + 1], wh[farLimit + 1];
    w[0] = q;
    for (int j = 1; j <= p + 1; ++j) w[j] = w[j - 1] * (-0.5 * z_ - (j - 1));
    h[0] = std::exp(-w[0]);
    for (int n = 0; n < p; ++n) {
        double sum = 0;
        for (int j = 0; j <= n; ++j) sum += C(n, j) * w[j + 1] * h[n - j];
        h[n + 1] = -sum;
    }
    k[0] = -std::expm1(-w[0]);
    for (int n = 1; n <= p; ++n) k[n] = -h[n];
    if (!scale && !shape) return;
    for (int n = 0; n <= p; ++n) {
        double sum = 0;
        for (int j = 0; j <= n; ++j) sum += C(n, j) * w[j] * h[n - j];
        wh[n] = sum;
    }
    if (scale)
        for (int n = 0; n <= p; ++n) scale[n] = z_ * wh[n];
    if (shape) {
        // -log(rho) at v: -log(v) / 2 - log(D / sigma); its j-th derivative
        // at v = 1 is -(-1)^(j-1) (j-1)! / 2
        double L[farLimit + 1];
        L[0] = -std::log(D / sigma_);
        double f = 1;
        for (int j = 1; j <= p; ++j) {
            L[j] = -0.5 * ((j % 2) ? 1.0 : -1.0) * f;
            f *= j;
        }
        for (int n = 0; n <= p; ++n) {
            double sum = 0;
            for (int j = 0; j <= n; ++j) sum += C(n, j) * L[j] * wh[n - j];
            shape[n] = sum;
        }
    }
}

double Kernel::G(double R) const {
    const double rho = R / sigma_, s2 = sigma_ * sigma_;
    switch (code_) {
    case hazardRate: return s2 * table_.G(rho);
    case exponential: return s2 * (-std::expm1(-rho) - rho * std::exp(-rho));
    default: return s2 * -std::expm1(-0.5 * rho * rho);
    }
}

double Kernel::Q(double R) const {
    const double rho = R / sigma_, s2 = sigma_ * sigma_;
    switch (code_) {
    case hazardRate: return inf;
    case exponential: return s2 * (1 + rho) * std::exp(-rho);
    default: return s2 * std::exp(-0.5 * rho * rho);
    }
}

void Kernel::setTurningRadii() {
    int n = 0;
    for (int j = -1; j <= 2; ++j) turns_[n++] = std::ldexp(1.0, 2 * j);
    if (code_ == hazardRate && z_ > 64)
        for (double c : {-4.0, 4.0, 8.0, 16.0, 32.0, 64.0}) turns_[n++] = std::exp(c / z_);
    turnCount_ = n;
}

int Kernel::fixedNodes(double d, double ta, double tb) const {
    // Along a segment (t from the foot of the perpendicular) the integrands
    // k(R) and F(R) d / R^2 are analytic but at t = +-i d, at least the
    // nearest distance away from the segment. Where the segment lies beyond
    // the kernel's shoulder and their logarithm changes by less than one
    // over it, an N-node Gauss rule errs by about rho^-2N of the segment's
    // part, rho the parameter of the Bernstein ellipse through the nearest
    // singularity, about 4 nearest / length: 10 nodes keep it below 1e-14
    // where the segment is at most 0.4 of its distance (rho >= 10), 6 nodes
    // at a tenth (rho >= 40) and 4 nodes at 0.015 (rho >= 260). The
    // conditions are put in squares of distances, which spares their
    // square roots and, for the hazard-rate kernel, the logarithm of the
    // change.
    const double tnear = ta > 0 ? ta : tb < 0 ? -tb : 0.0;
    const double d2 = d * d, near2 = d2 + tnear * tnear;
    const double far2 = d2 + std::max(ta * ta, tb * tb);
    const double length = tb - ta, length2 = length * length;
    if (!(length2 <= 0.16 * near2 && near2 >= 4 * sigma_ * sigma_ &&
          (code_ == hazardRate ? far2 <= smoothRatio2_ * near2
                               : std::sqrt(far2) - std::sqrt(near2) <= sigma_)))
        return 0;
    return length2 <= 2.25e-4 * near2 ? 4 : length2 <= 0.01 * near2 ? 6 : 10;
}

template <class F>
auto Kernel::alongLine(double d, double ta, double tb, F f, double tolerance) const
    -> decltype(f(1.0)) {
    // a segment short beside its distance and beyond the kernel's shoulder
    if (const int nodes = fixedNodes(d, ta, tb))
        return alongSegment(nodes, d, ta, tb, [&f](double R2) { return f(std::sqrt(R2)); });
    // otherwise in pieces split at the foot and where the distance passes
    // the radii around which the kernels turn (setTurningRadii()); beyond
    // those they fall smoothly
    double cuts[3 + 2 * maxTurns];
    int n = 0;
    cuts[n++] = ta;
    cuts[n++] = tb;
    if (ta < 0 && tb > 0) cuts[n++] = 0.0;
    for (int j = 0; j < turnCount_; ++j) {
        const double R = sigma_ * turns_[j];
        if (R <= d) continue;
        const double t = std::sqrt(R * R - d * d);
        if (t > ta && t < tb) cuts[n++] = t;
        if (-t > ta && -t < tb) cuts[n++] = -t;
    }
    std::sort(cuts, cuts + n);
    const double d2 = d * d;
    auto g = [&f, d2](double t) { return f(std::sqrt(d2 + t * t)); };
    decltype(f(1.0)) sum = 0;
    for (int i = 0; i + 1 < n; ++i) sum += adaptive(g, cuts[i], cuts[i + 1], tolerance);
    return sum;
}

double Kernel::line(double d, double ta, double tb) const {
    if (!(tb > ta)) return 0.0;
    if (code_ == halfNormal) {
        const double h = d / sigma_;
        return std::exp(-0.5 * h * h) * sigma_ * std::sqrt(2 * pi) *
               normalBetween(ta / sigma_, tb / sigma_);
    }
    return alongLine(d, ta, tb, [this](double R) { return k(R); }, ruleTolerance);
}

double Kernel::lineSlope(double d, double ta, double tb, double along) const {
    if (!(tb > ta)) return 0.0;
    if (code_ == halfNormal) {
        // int (rho^2 - 1) k dt: by parts int t^2 k dt = sigma^2 (int k dt -
        // [t k]), which leaves (d / sigma)^2 line() - [t k] from ta to tb
        const double h = d / sigma_;
        return h * h * along -
               (tb * k(std::sqrt(d * d + tb * tb)) - ta * k(std::sqrt(d * d + ta * ta)));
    }
    return alongLine(d, ta, tb, [this](double R) { return scaleSlope(R) - k(R); },
                     slopeTolerance);
}

double Kernel::lineWithSlopes(double d, double ta, double tb, double& slope,
                              double& shape) const {
    slope = shape = 0;
    if (!shapeSlopes_) {
        const double along = line(d, ta, tb);
        slope = lineSlope(d, ta, tb, along);
        return along;
    }
    if (!(tb > ta)) return 0.0;
    // the integrands of the derivatives ride on the rule's nodes for k
    // (which comes out as line() gives it), from the same terms: with q =
    // rho^-z, sigma dk/dsigma - k = z q exp(-q) - k and dk/dz = -log(rho) q
    // exp(-q)
    const Riding all = alongLine(d, ta, tb, [this](double R) {
        const double rho = R / sigma_;
        if (!(rho > 0)) return Riding(1.0, -1.0, 0.0);
        const HazardRateTerms t = hazardRateTerms(rho, z_);
        const double e = t.qSurvive;
        return Riding(t.k, z_ * e - t.k, -t.logRho * e);
    }, ruleTolerance);
    slope = all.first;
    shape = all.second;
    return all.value;
}

int Kernel::runNodes(double near2, double longest) const {
    if (code_ != halfNormal || !valid_) return 0;
    return HalfNormalRules::get().nodes(std::sqrt(near2) * perSigma_, longest * perSigma_);
}

double Kernel::wedgeByRule(int nodes, double d, double ta, double tb, double* along) const {
    if (along) *along = 0;
    if (!(tb > ta) || !(d > 0)) return 0.0;
    const double s2 = sigma_ * sigma_;
    return alongEdge(nodes, d, ta, tb, [this, s2](double R2, double* k, double*) {
        const double e = std::exp(-R2 * perTwoSigma2_);
        if (k) *k = e;
        return s2 * e;
    }, along);
}

double Kernel::wedge(double d, double ta, double tb, double* along, double* shape) const {
    if (along) *along = 0;
    if (shape) *shape = 0;
    if (!shapeSlopes_) shape = nullptr;
    if (!(tb > ta) || !(d > 0)) return 0.0;
    if (code_ == halfNormal) {
        // most edges of a digitised outline end at the first return, so
        // what they need comes first, with products by reciprocals kept
        // with the kernel rather than divisions
        const double near = nearestOnEdge(d, ta, tb);
        // the fewest nodes along the edge that its part's budget allows,
        // unless Owen's T over a short range takes fewer
        const int nodes = HalfNormalRules::get().nodes(near * perSigma_, (tb - ta) * perSigma_);
        if (nodes && nodes <= 4) return wedgeByRule(nodes, d, ta, tb, along);
        const double h = d / sigma_, a = ta / d, b = tb / d;
        const int shortNodes = shortRange(h, a, b);
        double T, gauss = 0;
        if (shortNodes && (!nodes || shortNodes <= nodes)) {
            T = shortNodes == 4 ? owensTBetween<4>(h, a, b, &gauss)
                                : owensTBetween<8>(h, a, b, &gauss);
            if (along) *along = d * gauss;
            return sigma_ * sigma_ * 2 * pi * T;
        }
        if (nodes) return wedgeByRule(nodes, d, ta, tb, along);
        if (tb - ta <= 0.4 * near) {
            // an edge short beside its distance but long beside d, as an
            // edge pointing almost at the point: along the edge the tail
            // exp(-R^2 / 2 sigma^2) is entire in t, the factor d / R^2
            // analytic but at +-i d; where the tail changes by less than a
            // factor e over the edge 10 nodes keep its part to 1e-15
            const double far = std::max(ta * ta, tb * tb), foot = nearestOnEdge(0, ta, tb);
            if ((far - foot * foot) * perTwoSigma2_ <= 1.0)
                return wedgeByRule(10, d, ta, tb, along);
        }
        T = owensTDifference(h, a, b);
        if (along) *along = line(d, ta, tb);
        return sigma_ * sigma_ * 2 * pi * T;
    }
    // the part beyond the reach holds nothing of a tail that is negligible
    // there: the edge is cut where the distance passes the reach
    double tlo = ta, thi = tb;
    if (finiteMass()) {
        if (!(reach_ > d)) return 0.0;
        const double cap = std::sqrt((reach_ - d) * (reach_ + d));
        tlo = std::max(tlo, -cap);
        thi = std::min(thi, cap);
        if (!(thi > tlo)) return 0.0;
    }
    const double s2 = sigma_ * sigma_, perS2 = 1 / s2;
    // F (G or the tail Q) at R^2 and, with `k` non-null, the kernel there,
    // with `Fz` non-null dG/dz
    auto F = [&](double R2, double* k, double* Fz) {
        if (code_ == hazardRate) {
            if (!k && !Fz) return s2 * table_.GofSquare(R2 * perS2);
            double kk;
            const double value = s2 * table_.GofSquare(R2 * perS2, kk, Fz);
            if (k) *k = kk;
            if (Fz) *Fz *= s2;
            return value;
        }
        if (!k) return Q(std::sqrt(R2));
        const double rho = std::sqrt(R2) / sigma_, e = std::exp(-rho);
        *k = e;
        return s2 * (1 + rho) * e;
    };
    // an edge short beside its distance and beyond the kernel's shoulder
    if (const int nodes = fixedNodes(d, tlo, thi))
        return alongEdge(nodes, d, tlo, thi, F, along, shape);
    // otherwise over the angle, in pieces split where d / cos(phi) passes
    // the radii around which the kernels turn (setTurningRadii())
    const double lo = std::atan2(tlo, d), hi = std::atan2(thi, d);
    double cuts[3 + 2 * maxTurns];
    int n = 0;
    cuts[n++] = lo;
    cuts[n++] = hi;
    if (lo < 0 && hi > 0) cuts[n++] = 0.0;
    for (int j = 0; j < turnCount_; ++j) {
        const double R = sigma_ * turns_[j];
        if (R <= d) continue;
        const double phi = std::acos(d / R);
        if (phi > lo && phi < hi) cuts[n++] = phi;
        if (-phi > lo && -phi < hi) cuts[n++] = -phi;
    }
    std::sort(cuts, cuts + n);
    double sum = 0;
    // an edge beyond 16 sigma seen under a small angle: the integrand is a
    // slowly varying power of the distance there, which 6 nodes integrate
    // to rounding (along the edge dt = R^2 / d dphi)
    if (n == 2 && d > 16 * sigma_ && hi - lo <= 0.1) {
        static const LegendreRule<6> rule;
        const double half = 0.5 * (hi - lo), mid = 0.5 * (hi + lo);
        double plain = 0, sumZ = 0;
        for (int i = 0; i < 6; ++i) {
            const double R = d / std::cos(mid + half * rule.x[i]);
            if (along || shape) {
                double k = 0, Fz = 0;
                sum += rule.w[i] * F(R * R, &k, shape ? &Fz : nullptr);
                plain += rule.w[i] * k * R * R;
                sumZ += rule.w[i] * Fz;
            } else {
                sum += rule.w[i] * (finiteMass() ? Q(R) : G(R));
            }
        }
        if (along) *along = plain * half / d;
        if (shape) *shape = sumZ * half;
        return sum * half;
    }
    if (finiteMass()) {
        auto f = [this, d](double phi) { return Q(d / std::cos(phi)); };
        for (int i = 0; i + 1 < n; ++i) sum += adaptive(f, cuts[i], cuts[i + 1]);
    } else if (along || shape) {
        // the hazard rate's G with, on the same nodes, what the derivatives
        // need: R^2 k (int R^2 k dphi = d int k dt along the edge) and dG/dz,
        // both read off the table with G (the nodes are G's: it comes out
        // as without them)
        const double s2 = sigma_ * sigma_;
        auto f = [this, d, s2, shape](double phi) {
            const double rho = d / std::cos(phi) / sigma_;
            double k, Gz = 0;
            const double value = s2 * table_.G(rho, k, shape ? &Gz : nullptr);
            return Riding(value, s2 * rho * rho * k, s2 * Gz);
        };
        Riding total;
        for (int i = 0; i + 1 < n; ++i) total += adaptive(f, cuts[i], cuts[i + 1]);
        if (along) *along = total.first / d;
        if (shape) *shape = total.second;
        return total.value;
    } else {
        auto f = [this, d](double phi) { return G(d / std::cos(phi)); };
        for (int i = 0; i + 1 < n; ++i) sum += adaptive(f, cuts[i], cuts[i + 1]);
    }
    // the kernel along the edge for the derivative, from its definition:
    // an adaptive rule needs an integrand smoother than the table's slope
    if (along) *along = alongLine(d, tlo, thi, [this](double R) { return k(R); }, slopeTolerance);
    return sum;
}

}  // namespace engine
