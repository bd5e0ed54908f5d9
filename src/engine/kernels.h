// Detection functions of the models, each defined once: the kernel k(r)
// (the hazard at distance r divided by lambda0), its radial antiderivative
// G(R) = int_0^R k(r) r dr, the tail Q(R) = int_R^inf k(r) r dr where the
// kernel's mass over the plane is finite, and the normalising integrals
// that turn an integral over a detector into a share of the kernel.
//
// Normalisers are the kernel's mass over the plane for search areas and
// along a line through the centre for transects, so that a detector
// covering the plane has hazard lambda0. The hazard-rate kernel's mass over
// the plane diverges for z <= 2: its normalisers are its mass within 20
// sigma (2 pi G(20 sigma) and 2 int_0^{20 sigma} k(r) dr), as the
// module's routines cut every kernel; for the half-normal that cut changes
// nothing in double precision, for the exponential it leaves out 4e-8.
//
// Nothing here calls R: kernels are evaluated on worker threads.
#ifndef RAVELKIN_ENGINE_KERNELS_H
#define RAVELKIN_ENGINE_KERNELS_H

#include <cmath>
#include <vector>

namespace engine {

// Codes of the detection functions, as the R layer names them.
enum KernelCode { halfNormal = 0, hazardRate = 1, exponential = 2 };

constexpr double pi = 3.141592653589793238462643383279502884;

// A pair of a point and an edge is skipped where the kernel's mass beyond
// the edge's nearest point is below this share of the whole. A skipped
// edge's triangle holds at most its angle at the point over 2 pi times
// that share, so the skipped edges together hold less than 1e-17 of the
// mass times the number of turns they make around the point: below 1e-14
// for any boundary that does not wind around a point a thousand times.
constexpr double negligibleShare = 1e-17;

// The hazard-rate kernel at rho = r / sigma, the one definition that its
// table, integrals and histories read: log rho, q = rho^-z, k = 1 -
// exp(-q), exp(-q) and q exp(-q), which every derivative of k carries.
struct HazardRateTerms {
    double logRho, q, k, survive, qSurvive;
};
HazardRateTerms hazardRateTerms(double rho, double z);

// G(rho) / sigma^2 of the hazard-rate kernel 1 - exp(-rho^-z), rho = r /
// sigma, on a grid in log rho, interpolated by quintic Hermite polynomials
// from the values and first two derivatives at the nodes. The grid's values
// are integrals of rho k(rho) between neighbouring nodes by 8-point
// Gauss-Legendre rules, accurate to rounding: over a step h in log rho the
// rule errs by about (z h / 2)^16 of the step's part, below 1e-26 for the
// steps below. The interpolation error goes
// as (z step)^6 (the shoulder's width goes as 1 / z): a step of 0.01, made
// finer in proportion beyond z = 6, keeps it below 1e-12 of G for z up to
// 120; beyond, it grows as z^6. The grid spans log rho from -9.2 to 18.4,
// or only where the kernel is neither 1 nor rho^-z to rounding (-8 / z to
// 80 / z) where that is narrower: the shoulder, which is all a large z
// needs.
//
// With `withShape` the table also holds dG/dz (the same integral of the
// kernel's derivative in z, rho^-z exp(-rho^-z) (-log rho)) on the same
// grid, for the shares' derivatives in the shape.
class HazardRateTable {
public:
    HazardRateTable() = default;
    explicit HazardRateTable(double z, bool withShape = false);
    double G(double rho) const;      // G(rho) / sigma^2
    // the same, with the kernel at rho in `k` (as GofSquare gives it) and
    // with `Gz` non-null dG/dz / sigma^2
    double G(double rho, double& k, double* Gz) const;
    double GofSquare(double rho2) const;   // the same from rho^2
    // the same, with the kernel 1 - exp(-rho^-z) at rho in `k` from the
    // interpolant's slope (dG/du = rho^2 k), to about 1e-10 relative, and
    // with `Gz` non-null dG/dz / sigma^2 there (a table built withShape)
    double GofSquare(double rho2, double& k, double* Gz = nullptr) const;
    double z() const { return z_; }

private:
    double z_ = 0;
    double lower_ = 0, step_ = 0, perStep_ = 0;   // grid in u = log rho
    std::vector<double> value_;      // G at the nodes
    // per interval the quintic's six coefficients in t = (u - node) / step,
    // lowest first, contiguous so that a value costs one read and five
    // multiply-adds
    std::vector<double> poly_;
    std::vector<double> valueZ_, polyZ_;   // the same for dG/dz, if built
    double kernel(double rho) const { return hazardRateTerms(rho, z_).k; }
    // G at u = log rho (rho^2 is read only off the grid), with `k` non-null
    // the kernel from the slope, with `Gz` non-null dG/dz
    double at(double u, double rho2, double* k = nullptr, double* Gz = nullptr) const;
};

class Kernel {
public:
    // with `integrals` false the kernel gives only k and log k: the
    // hazard-rate kernel then builds no table, and G, the tail, the
    // normalisers and the integrals over edges are not available. With
    // `shapeSlopes` the hazard-rate kernel also gives the derivatives in z
    // of its integrals (wedge()'s `shape`, lineWithSlopes(), the normalisers'
    // derivatives); other kernels have no shape.
    Kernel(int code, double sigma, double z, bool integrals = true, bool shapeSlopes = false);

    int code() const { return code_; }
    double sigma() const { return sigma_; }
    bool valid() const { return valid_; }

    double k(double r) const;
    // log k at the squared distance R2 (the histories have squares), without
    // underflow
    double logkOfSquare(double R2) const;
    // the same, with its derivatives in sigma (z fixed) and, for the hazard
    // rate, in z (sigma fixed; 0 for the others)
    double logkOfSquare(double R2, double& scale, double& shape) const;
    // The hazard rate's logkOfSquare() from the logarithm of the squared
    // distance, which does not change with the shape (the histories keep
    // it for every detection and mask point through a fit)
    double hazardRateLogkOfLogSquare(double logR2) const;
    double hazardRateLogkOfLogSquare(double logR2, double& scale, double& shape) const;
    // sigma dk/dsigma at r, = -rho k'(rho) with rho = r / sigma: how the
    // kernel at a fixed distance grows with its scale
    double scaleSlope(double r) const;
    double G(double R) const;
    // the tail, for kernels of finite mass (finiteMass())
    double Q(double R) const;
    bool finiteMass() const { return code_ != hazardRate; }
    double mass() const { return mass_; }       // G(infinity), finite mass only
    double planeNormaliser() const { return plane_; }
    double lineNormaliser() const { return line_; }
    // whether the derivatives in z are given (hazard rate, built with
    // shapeSlopes), and the normalisers' derivatives in z
    bool shapeSlopes() const { return shapeSlopes_; }
    double planeNormaliserShape() const { return planeZ_; }
    double lineNormaliserShape() const { return lineZ_; }

    // The far field of a kernel whose tail is a power (the hazard rate;
    // -1 for the others): the least degree p <= maxDegree of the Taylor
    // expansion about a point at distance D that keeps its error over a
    // detector within `radius` of its centre below `allowed` per unit of
    // the detector's measure, or -1. k = sum_m (-1)^(m+1) rho^(-mz) / m!,
    // and the degree-n part of |X - w|^-s about X is |X|^-s C_n^(s/2)(cos)
    // (|w| / |X|)^n with |C_n^(s/2)| <= (s)_n / n!: the error is at most
    // sum_m q^m / m! sum_{n > p} (mz)_n / n! t^n, q = (sigma / D)^z, t =
    // radius / D, which is what is bounded (for t < 1/2 only). The bound
    // falls as D grows, so the degree never rises with the distance.
    int farDegreeAt(double D, double radius, double allowed, int maxDegree) const;
    // What the expansion reads at distance D: the derivatives of order 0
    // to `top` of k, and with `scale` / `shape` non-null of sigma
    // dk/dsigma and dk/dz, as functions of v = |X|^2 / D^2 at v = 1
    // (lengths in units of D). Derivatives need two orders beyond the
    // value's degree: their series converge as the value's, with
    // coefficients larger by factors of order log(n).
    void farExpansion(double D, int top, double* k, double* scale, double* shape) const;
    static constexpr int farLimit = 32;
    // distance beyond which the tail holds less than negligibleShare of the
    // mass (infinite for the hazard-rate kernel, whose tail is a power)
    double reach() const { return reach_; }
    // int_{ta}^{tb} k(sqrt(d^2 + t^2)) dt: a straight segment at
    // perpendicular distance d, t measured from the foot of the perpendicular
    double line(double d, double ta, double tb) const;
    // sigma d/dsigma of line() less line() itself: int (scaleSlope - k) dt
    // over the same segment, to about 1e-9 relative, given `along`, the
    // segment's line() (the half-normal's closed form reads it). A
    // transect's share changes with sigma by the sum of these over its
    // segments divided by sigma times its normaliser (which grows as sigma).
    double lineSlope(double d, double ta, double tb, double along) const;
    // line(), with lineSlope() in `slope` and, with shape slopes, d/dz of
    // line() (int dk/dz dt) in `shape`, from the same nodes, to about 1e-9
    // relative (with a kernel without shape slopes, lineSlope() and 0)
    double lineWithSlopes(double d, double ta, double tb, double& slope, double& shape) const;
    // int F(d / cos(phi)) dphi with F = Q (finite mass) or G, over the edge
    // from ta to tb along its line (t from the foot of the perpendicular,
    // at distance d): the kernel's mass in the triangle (point, edge), or
    // its tail part. With `along` non-null, also the kernel's integral
    // along the edge, line(d, ta, tb), to about 1e-9 relative (less the
    // part beyond the reach, where the tail is negligible), from the same
    // nodes where the rule allows: a search area's share changes with sigma
    // by minus the sum over its edges of the signed distance times that
    // integral, divided by sigma times the normaliser. With `shape` non-null
    // (a kernel with shapeSlopes), also the wedge's derivative in z, int
    // dG/dz(d / cos(phi)) dphi, from the same nodes where the rule allows.
    double wedge(double d, double ta, double tb, double* along = nullptr,
                 double* shape = nullptr) const;
    // The nodes of a fixed rule that keeps the error budget of wedge() for
    // every edge at least sqrt(`near2`) from the point and at most
    // `longest` long, or 0 where the rules' table holds none (a kernel
    // other than the half-normal, whose edges all choose their own way).
    int runNodes(double near2, double longest) const;
    // wedge() of the half-normal by the fixed rule of `nodes` nodes
    double wedgeByRule(int nodes, double d, double ta, double tb, double* along) const;

private:
    // log(1 - exp(-q)) given q and log q
    static double hazardRateLogk(double logq, double q);
    // nodes of the fixed rule along a segment at distance d from ta to tb
    // (see line() and wedge()), or 0 where the segment needs an adaptive rule
    int fixedNodes(double d, double ta, double tb) const;
    // Distances, in sigma, around which the kernel turns, where the
    // adaptive rules split their ranges (at most maxTurns, into turns_ and
    // turnCount_, when the kernel is made): sigma / 4, sigma, 4 sigma and 16 sigma;
    // and for a hazard rate of shape beyond 64 the edges of its shoulder,
    // which narrows as 1 / z about sigma. Within exp(-4 / z) sigma the
    // kernel is 1 but for e^-54; beyond exp(4 / z) sigma it falls by e
    // every 1 / z of log distance, to 1e-28 at exp(64 / z) sigma. A rule
    // whose nodes all miss a feature that narrow sees the kernel flat on
    // either side and accepts it.
    static constexpr int maxTurns = 10;
    void setTurningRadii();
    // int_{ta}^{tb} f(R) dt along a segment at distance d, R = sqrt(d^2 +
    // t^2), for f as smooth as the kernel: a fixed rule where the segment
    // is short beside its distance, else adaptive in pieces to `tolerance`
    // (relative)
    template <class F>
    auto alongLine(double d, double ta, double tb, F f, double tolerance) const
        -> decltype(f(1.0));
    // farDegreeAt()'s and farExpansion()'s work, given q = (sigma / D)^z
    int farDegree(double q, double t, double allowed, int maxDegree) const;
    void farDerivatives(double D, double q, int p, double* k, double* scale,
                        double* shape) const;

    int code_;
    double sigma_, z_;
    double logSigma2_ = 0;
    double perSigma_ = 0, perTwoSigma2_ = 0;   // 1 / sigma, 1 / (2 sigma^2)
    bool valid_;
    bool shapeSlopes_ = false;
    double mass_ = 0, plane_ = 0, line_ = 0, reach_ = 0, planeZ_ = 0, lineZ_ = 0;
    double smoothRatio2_ = 0;   // hazard-rate: the far edges' rule's bound on R^2 / R1^2
    double turns_[maxTurns];    // the turning radii (setTurningRadii()), once per kernel
    int turnCount_ = 0;
    HazardRateTable table_;
};

}  // namespace engine

#endif
