// Adaptive 41-point Gauss-Kronrod quadrature for finite limits.
//
// The detector integrals spend most of their time in this loop: a polygon
// integral applies the rule thousands of times. This is the adaptive
// algorithm of RcppNumerical's Numer::Integrator (QUADPACK's QAG) with the
// 41-point rule, operation for operation, so every result and error code is
// bit for bit the same as Numer::Integrator::quadratureAdaptive(...,
// GaussKronrod41) gives; what differs is the bookkeeping around the
// arithmetic. The rule reads the node and weight tables in place (the
// library's rule copies them per application), keeps its running sums in
// registers (the library's accumulate through references), calls the
// integrand through its concrete type, and the workspace is fixed-size.
//
// An integrand is any class with `void eval(double* x, int n) const` that
// replaces x[0..n) by the integrand's values there.
#ifndef RAVELKIN_QUADRATURE_H
#define RAVELKIN_QUADRATURE_H

#include <RcppNumerical.h>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace ravelkin {

class AdaptiveKronrod41 {
public:
    static const int maxSubintervals = 100;

    // Integral of f over [lower, upper], both finite. errorCode is set as
    // Numer::Integrator sets it (0 converged, 1 subdivision limit, 2
    // round-off, 3 bad integrand behaviour, 6 invalid tolerances).
    //
    // stopAtNaN: return the first application's estimate at once when it is
    // NaN. Without it a NaN estimate makes the error sum NaN, which no test
    // of the loop passes, so the loop bisects to the subdivision limit and
    // returns a sum that holds NaN; when every node the integrand can be
    // asked for is NaN of one kind (all R's NA, or all another NaN), that
    // sum is that same NaN with errorCode 0. The callers ask for it only
    // when an input is NaN: with finite inputs a NaN at one node (a 0/0 at
    // distance 0) need not survive the bisections.
    template <class F>
    double integrate(const F& f, double lower, double upper, double absTolerance,
                     double relTolerance, int& errorCode, bool stopAtNaN = false) {
        const double eps = std::numeric_limits<double>::epsilon();
        if (absTolerance <= 0.0 && relTolerance < eps) {
            errorCode = 6;
            return 0.0;
        }
        errorCode = 0;
        lowerList[0] = lower;
        upperList[0] = upper;
        integralList[0] = 0.0;
        errorList[0] = 0.0;
        order[0] = 0;
        order[1] = 1;

        double estimatedError, absIntegral, absDiffIntegral;
        double integral = rule(f, lower, upper, estimatedError, absIntegral, absDiffIntegral);
        if (stopAtNaN && std::isnan(integral)) return integral;
        int numSubintervals = 1;
        integralList[0] = integral;
        errorList[0] = estimatedError;

        // These two tests are the library's, including which of the two
        // integrals each compares with.
        double errorBound = std::max(absTolerance, relTolerance * std::abs(integral));
        if (estimatedError <= eps * 50.0 * absIntegral && estimatedError > errorBound)
            errorCode = 2;
        if (errorCode != 0 ||
            (estimatedError <= errorBound && estimatedError != absDiffIntegral) ||
            estimatedError == 0.0)
            return integral;

        double area = integral;
        double errorSum = estimatedError;
        double errorMax = estimatedError;
        std::ptrdiff_t maxErrorIndex = 0;
        std::ptrdiff_t nrMax = 0;
        int roundOff1 = 0;
        int roundOff2 = 0;

        for (numSubintervals = 2; numSubintervals <= maxSubintervals; ++numSubintervals) {
            const std::ptrdiff_t last = numSubintervals - 1;
            const double lower1 = lowerList[maxErrorIndex];
            const double upper2 = upperList[maxErrorIndex];
            const double upper1 = (lower1 + upper2) * 0.5;
            const double lower2 = upper1;

            double error1, error2, absDiff1, absDiff2, absUnused;
            const double area1 = rule(f, lower1, upper1, error1, absUnused, absDiff1);
            const double area2 = rule(f, lower2, upper2, error2, absUnused, absDiff2);

            const double area12 = area1 + area2;
            const double error12 = error1 + error2;
            errorSum += error12 - errorMax;
            area += area12 - integralList[maxErrorIndex];

            if (absDiff1 != error1 && absDiff2 != error2) {
                if (std::abs(integralList[maxErrorIndex] - area12) <= std::abs(area12) * 1.e-5 &&
                    error12 >= errorMax * .99)
                    ++roundOff1;
                if (numSubintervals > 10 && error12 > errorMax) ++roundOff2;
            }

            integralList[maxErrorIndex] = area1;
            integralList[last] = area2;

            errorBound = std::max(absTolerance, relTolerance * std::abs(area));

            if (errorSum > errorBound) {
                if (numSubintervals == maxSubintervals) {
                    errorCode = 1;
                } else if (roundOff1 >= 6 || roundOff2 >= 20) {
                    errorCode = 2;
                } else if (std::max(std::abs(lower1), std::abs(upper2)) <=
                           (eps * 100.0 + 1.0) *
                               (std::abs(lower2) + std::numeric_limits<double>::min() * 1.e3)) {
                    errorCode = 3;
                }
            }

            if (error2 > error1) {
                lowerList[last] = lower1;
                lowerList[maxErrorIndex] = lower2;
                upperList[last] = upper1;
                integralList[maxErrorIndex] = area2;
                integralList[last] = area1;
                errorList[maxErrorIndex] = error2;
                errorList[last] = error1;
            } else {
                lowerList[last] = lower2;
                upperList[maxErrorIndex] = upper1;
                upperList[last] = upper2;
                errorList[maxErrorIndex] = error1;
                errorList[last] = error2;
            }

            sort(numSubintervals, maxErrorIndex, errorMax, nrMax);

            if (errorCode != 0 || errorSum <= errorBound || numSubintervals == maxSubintervals)
                break;
        }

        integral = 0.0;
        for (int k = 0; k < numSubintervals; ++k) integral += integralList[k];
        return integral;
    }

private:
    // One application of the 41-point rule on [lower, upper]: the Kronrod
    // estimate, with its error estimate, the integral of |f| and the
    // integral of |f - mean|. Sums run in the library's order; its Kronrod
    // sum is a vectorised reduction, two interleaved lanes combined as a
    // fixed tree, reproduced here in scalar code.
    template <class F>
    static double rule(const F& f, double lower, double upper, double& estimatedError,
                       double& absIntegral, double& absDiffIntegral) {
        typedef Numer::QuadratureKronrod<double> Tables;
        const double* abscissae = Tables::abscissaeGaussKronrod41.data();
        const double* wk = Tables::weightsGaussKronrod41.data();
        const double* wg = Tables::weightsGauss41.data();
        const double eps = std::numeric_limits<double>::epsilon();

        const double halfLength = (upper - lower) * 0.5;
        const double center = (lower + upper) * 0.5;
        double fx[41];
        fx[0] = center;
        for (int j = 1; j <= 20; ++j) {
            const double abscissa = halfLength * abscissae[j - 1];
            fx[j] = center - abscissa;
            fx[20 + j] = center + abscissa;
        }
        f.eval(fx, 41);
        const double fCenter = fx[0];
        const double* f1 = fx + 1;
        const double* f2 = fx + 21;

        double resultKronrod = wk[20] * fCenter;
        double absSum = std::abs(resultKronrod);
        double lane[2];
        for (int l = 0; l < 2; ++l) {
            double p[10];
            for (int k = 0; k < 10; ++k) p[k] = (f1[2 * k + l] + f2[2 * k + l]) * wk[2 * k + l];
            lane[l] = ((p[0] + p[1]) + (p[2] + (p[3] + p[4]))) +
                      ((p[5] + p[6]) + (p[7] + (p[8] + p[9])));
        }
        resultKronrod += lane[0] + lane[1];

        const double mean = resultKronrod * 0.5;
        double resultGauss = 0.0; // the 20-point Gauss rule has no centre node
        double absDiffSum = wk[20] * std::abs(fCenter - mean);
        for (int j = 0; j < 20; ++j) {
            if (j % 2) resultGauss += wg[j / 2] * (f1[j] + f2[j]);
            absSum += wk[j] * (std::abs(f1[j]) + std::abs(f2[j]));
            absDiffSum += wk[j] * (std::abs(f1[j] - mean) + std::abs(f2[j] - mean));
        }

        const double result = resultKronrod * halfLength;
        absSum *= std::abs(halfLength);
        absDiffSum *= std::abs(halfLength);
        double error = std::abs((resultKronrod - resultGauss) * halfLength);
        if (absDiffSum != 0.0 && error != 0.0) {
            const double tmp = error * 200.0 / absDiffSum;
            error = absDiffSum * std::min(1.0, tmp * std::sqrt(tmp));
        }
        if (absSum > std::numeric_limits<double>::min() / (eps * 50.0))
            error = std::max(eps * 50.0 * absSum, error);

        estimatedError = error;
        absIntegral = absSum;
        absDiffIntegral = absDiffSum;
        return result;
    }

    // Keeps `order` listing the subintervals by decreasing error estimate
    // (QUADPACK's qpsrt), after subinterval maxErrorIndex was split into
    // itself and subinterval numSubintervals - 1.
    void sort(int numSubintervals, std::ptrdiff_t& maxErrorIndex, double& errorMax,
              std::ptrdiff_t& nrMax) {
        if (numSubintervals <= 2) {
            order[0] = 0;
            order[1] = 1;
            maxErrorIndex = order[nrMax];
            errorMax = errorList[maxErrorIndex];
            return;
        }
        std::ptrdiff_t i = 0;
        std::ptrdiff_t succeed = 0;
        const double errorMaximum = errorList[maxErrorIndex];
        if (nrMax != 1) {
            for (i = 1; i < nrMax; ++i) {
                succeed = order[nrMax - 1];
                if (errorMaximum <= errorList[succeed]) break;
                order[nrMax] = succeed;
                --nrMax;
            }
        }
        std::ptrdiff_t topBegin = numSubintervals - 1;
        const std::ptrdiff_t bottomEnd = topBegin - 1;
        const std::ptrdiff_t start = nrMax + 1;
        if (numSubintervals > maxSubintervals / 2 + 2)
            topBegin = maxSubintervals + 3 - numSubintervals + 1;
        if (start <= bottomEnd) {
            for (i = start; i <= bottomEnd; ++i) {
                succeed = order[i];
                if (errorMaximum >= errorList[succeed]) break;
                order[i - 1] = succeed;
            }
        }
        if (start > bottomEnd) {
            order[bottomEnd] = maxErrorIndex;
            order[topBegin] = numSubintervals - 1;
            maxErrorIndex = order[nrMax];
            errorMax = errorList[maxErrorIndex];
            return;
        }
        order[i - 1] = maxErrorIndex;
        std::ptrdiff_t tempIndex = bottomEnd;
        for (std::ptrdiff_t j = i; j <= bottomEnd; ++j) {
            succeed = order[tempIndex];
            if (errorList[numSubintervals - 1] < errorList[succeed]) {
                order[tempIndex + 1] = numSubintervals - 1;
                maxErrorIndex = order[nrMax];
                errorMax = errorList[maxErrorIndex];
                return;
            }
            order[tempIndex + 1] = succeed;
            --tempIndex;
        }
        order[i] = numSubintervals - 1;
        maxErrorIndex = order[nrMax];
        errorMax = errorList[maxErrorIndex];
    }

    double lowerList[maxSubintervals];
    double upperList[maxSubintervals];
    double integralList[maxSubintervals];
    double errorList[maxSubintervals];
    std::ptrdiff_t order[maxSubintervals];
};

} // namespace ravelkin

#endif
