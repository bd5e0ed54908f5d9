// Count models: the probability of an observed count at one detector on one
// occasion. Kept apart from the detection forms so that only this file pays
// for Boost.Math's headers.
#include <climits>
#include <cmath>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <ravelkin/detection.h>

namespace {

// Domain errors give a quiet NaN; every other Boost.Math error still throws.
typedef boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>>
    quietDomain;

// Effort counted as independent exposures, each with probability g; an
// effort within 1e-10 of one leaves g as it is (and saves the pow).
double effortAdjusted(double g, double effort) {
    return std::fabs(effort - 1.0) > 1e-10 ? 1.0 - std::pow(1.0 - g, effort) : g;
}

// The effort rounded to a whole number of trials (halves away from zero);
// -1, an impossible number of trials, where that is not an int.
int roundedTrials(double effort) {
    const double trials = std::round(effort);
    if (!(trials >= 0.0 && trials <= static_cast<double>(INT_MAX))) return -1;
    return static_cast<int>(trials);
}

} // namespace

// (1 - p)^size by multiplication up to this many trials, by pow() beyond.
constexpr int maxMultipliedTrials = 1 << 16;

double gbinom(int count, int size, double p) {
    if (count < 0) return 0.0;
    if (count == 0) {
        if (size < 0) return NAN;
        const double q = 1.0 - p;
        // more trials than any survey has: the run of multiplications would
        // take seconds for every cell of a history, and no interrupt reaches
        // it
        if (size > maxMultipliedTrials) return std::pow(q, size);
        double result = 1.0;
        for (int i = 0; i < size; ++i) {
            // once a product stops changing (0, 1, an overflow, NaN), so do
            // all the rest (a negative q flips the sign of each)
            const double next = result * q;
            if ((q >= 0 && next == result) || std::isnan(next)) return next;
            result = next;
        }
        return result;
    }
    if (p <= 0) return 0.0;
    const boost::math::binomial_distribution<double, quietDomain> dist(size, p);
    return boost::math::pdf(dist, static_cast<double>(count));
}

double pski(int binomN, int count, double effort, double g, double factor) {
    if (binomN == -1) {
        const double p = effortAdjusted(g, effort) * factor;
        return count > 0 ? p : 1.0 - p;
    }
    if (binomN == 0) {
        if (count < 0) return 0.0;
        const double lambda = (effort * g) * factor;
        if (count == 0) return std::exp(-lambda);
        if (lambda <= 0) return 0.0;
        if (!std::isfinite(lambda)) return NAN;
        return boost::math::gamma_p_derivative(static_cast<double>(count) + 1.0,
                                               lambda, quietDomain());
    }
    if (binomN == 1) return gbinom(count, roundedTrials(effort), g * factor);
    if (binomN >= 2) return gbinom(count, binomN, effortAdjusted(g, effort) * factor);
    return NAN;
}
