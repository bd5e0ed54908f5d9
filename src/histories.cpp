// The loops shared by the capture-history routines. They run on worker
// threads: they read views only, write the caller's values, and report
// failures by throwing, which the worker frame records.
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <R_ext/Print.h>
#include <boost/math/distributions/gamma.hpp>
#include <ravelkin/detection.h>
#include <ravelkin/histories.h>

namespace {

// Folds the probability of one animal's capture history into an array with one slot per mask
// point, by products or, on the log scale, by sums. The count walk goes through the detectors of
// an occasion one by one, while the exclusive walk reads a single signed detector number per
// occasion. For a detection, both weigh the recorded positions with pointHazard, divided by a norm
// built from detArray and H. Slots are updated in place, so the caller must set starting values
// for the points visited; the other slots stay untouched.
typedef boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>>
    quietDomain;

const double logZero = -1e10;     // stands for log 0 on the log scale
const double minHazardSum = 1e-200; // an occasion without detection needs more

} // namespace

void DebugLines::individual() const { Rprintf("starting prwpolygon\n"); }
void DebugLines::cell(int k, int m) const { Rprintf("k %d, m %d \n", k, m); }

double pointHazard(int fncode, int j, int m, int c,
                   const RcppParallel::RMatrix<double>& gsbval,
                   const RcppParallel::RMatrix<double>& positions,
                   const RcppParallel::RMatrix<double>& maskPoints) {
    // This test has to come before positions is read: the argument checks accept an unknown code
    // without checking which rows its positions would occupy.
    if (fncode < 14 || fncode > 19)
        throw std::runtime_error("unknown or invalid detection function");
    const double dx = positions(j, 0) - maskPoints(m, 0);
    const double dy = positions(j, 1) - maskPoints(m, 1);
    const double d2 = dx * dx + dy * dy;
    const double d = std::sqrt(d2);
    const double lambda0 = gsbval(c, 0), sigma = gsbval(c, 1);
    switch (fncode) {
    case 14:
        return lambda0 * std::exp((-0.5 * d2) / sigma / sigma);
    // At d = 0, with sigma and the third parameter positive, the power is infinite and its
    // exponential 0, so the hazard is lambda0 without a special case.
    case 15:
        return lambda0 * (1.0 - std::exp(-std::pow(d / sigma, -gsbval(c, 2))));
    case 16:
        return lambda0 * std::exp((-d) / sigma);
    // The hazard peaks at distance z instead of 0: with sigma 10 and z 30, d = 40 and d = 20 both
    // give lambda0 * exp(-0.5).
    case 17: {
        const double z = gsbval(c, 2);
        return lambda0 * std::exp((d - z) * (-(d - z)) * 0.5 / sigma / sigma);
    }
    case 18: {
        // Upper tail at d of a gamma distribution with shape z and scale
        // sigma / z; NaN where shape, scale or d is not admissible.
        const double z = gsbval(c, 2);
        // Shape times scale is the mean, so this scale keeps the mean at sigma: sigma 20 and z 4
        // give scale 5.
        const double scale = sigma / z;
        if (!(z > 0) || !std::isfinite(z) || !(scale > 0) || !std::isfinite(scale) ||
            !std::isfinite(d))
            return NAN;
        const boost::math::gamma_distribution<double, quietDomain> dist(z, scale);
        return lambda0 * boost::math::cdf(boost::math::complement(dist, d));
    }
    default: // 19
        return lambda0 * std::exp(-std::pow(d / sigma, gsbval(c, 2)));
    }
}

void countHistory(const HistoryInputs& in, int i, double* values,
                  const MaskPoints& points, Scale scale,
                  const char* negativeBinomN, const DebugLines* debug) {
    if (debug) debug->individual();
    const int n = in.n, S = in.S, K = in.K, C = in.C;
    for (int s = 0; s < S; ++s) {
        const int binomN = in.binomN[s];
        // Tested ahead of K, so a negative code throws even when there are no detectors.
        if (binomN < 0) throw std::runtime_error(negativeBinomN);
        // Without detectors, the removal test at the foot of the loop would index detector -1.
        if (K == 0) continue;
        for (int k = 0; k < K; ++k) {
            const int x = i3(i, s, k, n, S);
            const int count = in.captures[x];
            // parIndex is 1-based; 0 marks a detector not in use, which leaves the values as they
            // are.
            const int c = in.parIndex[x] - 1;
            if (c < 0) continue;
            const int absCount = std::abs(count);
            const double e = in.effort(k, s);
            for (int t = 0; t < points.count; ++t) {
                const int m = points.at(t);
                if (debug) debug->cell(k, m);
                const double g = in.detArray[i3(c, k, m, C, K)];
                const double p = pski(binomN, absCount, e, g, 1.0);
                double& v = values[m];
                if (scale == Scale::log) {
                    if (p > 0) {
                        v = std::log(p) + v;
                        if (count != 0) {
                            const int firstPosition = in.positionStart[x];
                            // The leading lambda0 is divided out of g before scaling by H. With g
                            // 0.2, lambda0 0.5 and H 10 the norm is 4, so a position with hazard
                            // 0.1 contributes the factor 0.025.
                            const double norm = g / in.gsbval(c, 0) * in.H[c];
                            for (int r = 0; r < absCount; ++r)
                                v = std::log(pointHazard(in.fncode, firstPosition + r, m,
                                                         c, in.gsbval, in.positions,
                                                         in.maskPoints) /
                                             norm) +
                                    v;
                        }
                    } else {
                        // Replaces the running sum instead of adding to it. The value is finite,
                        // so later detectors can still add their terms.
                        v = logZero;
                    }
                    continue;
                }
                // Written as a negation so that a NaN p gives 0 too.
                if (scale == Scale::guarded && !(p > 0)) {
                    v = 0.0;
                    continue;
                }
                v = p * v;
                // At or below cutoff the position hazards are not evaluated, and v keeps just the
                // factor p from this detector.
                if (v > in.cutoff && count != 0) {
                    const int firstPosition = in.positionStart[x];
                    const double norm = g / in.gsbval(c, 0) * in.H[c];
                    for (int r = 0; r < absCount; ++r)
                        v = (pointHazard(in.fncode, firstPosition + r, m, c, in.gsbval,
                                         in.positions, in.maskPoints) /
                             norm) *
                            v;
                }
            }
        }
        // A negative count at the last detector marks removal after s.
        if (in.captures[i3(i, s, K - 1, n, S)] < 0) break;
    }
}

void exclusiveHistory(const HistoryInputs& in, int i, double* values,
                      const MaskPoints& points, Scale scale) {
    const int n = in.n, S = in.S, K = in.K, C = in.C;
    for (int s = 0; s < S; ++s) {
        // The size of w is the 1-based detector number, 0 means not detected, and a minus sign
        // marks removal: -3 is a detection at detector 3 (k = 2) that ends the history.
        const int w = in.captures[i + n * s];
        const int a = std::abs(w);
        if (a == 0) {
            if (points.count == 0) continue;
            const int column = in.hazardColumn(i, s);
            for (int t = 0; t < points.count; ++t) {
                const int m = points.at(t);
                const double T = in.hazardSum(m, column);
                double& v = values[m];
                if (scale == Scale::plain)
                    v = std::exp(-T) * v;
                else if (scale == Scale::guarded)
                    v = T > minHazardSum ? std::exp(-T) * v : 0.0;
                else
                    v = T > minHazardSum ? v - T : logZero;
            }
            continue;
        }
        const int k = a - 1;
        // captures is n x S here, but parIndex and positionStart keep a cell per detector, hence
        // the second index.
        const int x = i3(i, s, k, n, S);
        const int c = in.parIndex[x] - 1;
        if (c >= 0 && points.count > 0) {
            const double e = in.effort(k, s);
            const int column = in.hazardColumn(i, s);
            for (int t = 0; t < points.count; ++t) {
                const int m = points.at(t);
                const double h = in.detArray[i3(c, k, m, C, K)];
                const double T = in.hazardSum(m, column);
                // Any detection on the occasion, shared among the detectors
                // in proportion to their hazards.
                const double p = (1.0 - std::exp(-T)) * e * h / T;
                double& v = values[m];
                // When T and h are both 0, p is 0 / 0, a NaN; the negated test turns that into a
                // zero probability on the guarded and log scales.
                if (scale != Scale::plain && !(p > 0)) {
                    v = scale == Scale::log ? logZero : 0.0;
                    continue;
                }
                const double norm = h / in.gsbval(c, 0) * in.H[c];
                if (scale == Scale::log) {
                    v = std::log(p) + v;
                    v = std::log(pointHazard(in.fncode, in.positionStart[x], m, c, in.gsbval, in.positions,
                                             in.maskPoints) /
                                 norm) +
                        v;
                    continue;
                }
                v = p * v;
                if (v > in.cutoff)
                    v = (pointHazard(in.fncode, in.positionStart[x], m, c, in.gsbval, in.positions,
                                     in.maskPoints) /
                         norm) *
                        v;
            }
        }
        // Reached even if the detector is not in use, so removal ends the history regardless of
        // parIndex.
        if (w < 0) break;
    }
}
