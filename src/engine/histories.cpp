#include "histories.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {

namespace {

const double negInf = -std::numeric_limits<double>::infinity();

// log((1 - exp(-x)) / x) for x >= 0, the limit 0 at x = 0.
double logDetectedOverHazard(double x) {
    if (x < 1e-8) return std::log1p(-0.5 * x);
    return std::log(-std::expm1(-x)) - std::log(x);
}

}  // namespace

void recordLogDistances(const HistoryModel& model, std::size_t begin, std::size_t end,
                        double* out) {
    const std::size_t M = static_cast<std::size_t>(model.M);
    for (std::size_t r = begin; r < end; ++r) {
        const double x = model.x[r], y = model.y[r];
        for (std::size_t m = 0; m < M; ++m) {
            const double dx = x - model.px[m], dy = y - model.py[m];
            out[r * M + m] = std::log(dx * dx + dy * dy);
        }
    }
}

void recordKernels(const HistoryModel& model, const Kernel& kernel, std::size_t begin,
                   std::size_t end, double* value, double* scale, double* shape) {
    const std::size_t M = static_cast<std::size_t>(model.M);
    if (kernel.code() == hazardRate && !model.logDistance2.empty()) {
        // the same values as from the squared distances below, bit for bit
        const double* L = model.logDistance2.data();
        if (!scale) {
            for (std::size_t at = begin * M; at < end * M; ++at)
                value[at] = kernel.hazardRateLogkOfLogSquare(L[at]);
            return;
        }
        for (std::size_t at = begin * M; at < end * M; ++at) {
            double s, z;
            value[at] = kernel.hazardRateLogkOfLogSquare(L[at], s, z);
            scale[at] = s;
            if (shape) shape[at] = z;
        }
        return;
    }
    for (std::size_t r = begin; r < end; ++r) {
        const double x = model.x[r], y = model.y[r];
        for (std::size_t m = 0; m < M; ++m) {
            const double dx = x - model.px[m], dy = y - model.py[m];
            const std::size_t at = r * M + m;
            if (scale) {
                double s, z;
                value[at] = kernel.logkOfSquare(dx * dx + dy * dy, s, z);
                scale[at] = s;
                if (shape) shape[at] = z;
            } else {
                value[at] = kernel.logkOfSquare(dx * dx + dy * dy);
            }
        }
    }
}

double historyLogSum(const HistoryModel& model, const HistoryValues& v, int i, int cls,
                     std::vector<double>& logp, std::vector<double>& total) {
    const int M = model.M, K = model.K, S = model.S;
    logp.assign(M, 0.0);
    const std::size_t KM = static_cast<std::size_t>(K);
    // expected detections e lambda0 share over every cell: the chance of no
    // record, common to every type of detector
    const int G = static_cast<int>(v.kernels.size());
    total.assign(static_cast<std::size_t>(G) * K, 0.0);
    for (int s = 0; s < S; ++s)
        for (int k = 0; k < K; ++k) {
            const double e = model.effort[k + KM * s];
            if (!(e > 0)) continue;
            const int c = model.comboOf(k, s, cls, i);
            total[v.shape[c] * KM + k] += e * v.lambda0[c];
        }
    for (int g = 0; g < G; ++g)
        for (int k = 0; k < K; ++k) {
            const double a = total[g * KM + k];
            if (a == 0) continue;
            const double* share = v.share[g];
            for (int m = 0; m < M; ++m) logp[m] -= a * share[k + KM * m];
        }
    // the records
    const int begin = model.first[i], end = model.first[i + 1];
    std::vector<double> rate;            // exclusive searches: per detector in use
    std::vector<const double*> shares;
    for (int j = begin; j < end;) {
        const int s = model.occasion[j], k = model.detector[j];
        int count = 0;
        while (j + count < end && model.occasion[j + count] == s &&
               (model.type == exclusiveType || model.detector[j + count] == k))
            ++count;
        const int c = model.comboOf(k, s, cls, i);
        const int g = v.shape[c];
        const Kernel& kernel = v.kernels[g];
        const double e = model.effort[k + KM * s];
        const double lambda0 = v.lambda0[c];
        const double normaliser = model.dimension[k] == 2 ? v.plane[g] : v.line[g];
        const double* share = v.share[g];
        // positions: the kernel at each recorded position, computed for
        // the shape beforehand where it was (and carried along its
        // derivatives where it belongs to another shape)
        for (int r = j; r < j + count; ++r) {
            const std::size_t at = static_cast<std::size_t>(r) * M;
            if (const double* L = v.recordValue.empty() ? nullptr : v.recordValue[g]) {
                L += at;
                if (v.recordScale[g]) {
                    const double* Ls = v.recordScale[g] + at;
                    const double* Lz = v.recordShape[g] + at;
                    const double ds = v.stepScale[g], dz = v.stepShape[g];
                    for (int m = 0; m < M; ++m) logp[m] += L[m] + ds * Ls[m] + dz * Lz[m];
                } else {
                    for (int m = 0; m < M; ++m) logp[m] += L[m];
                }
                continue;
            }
            const double x = model.x[r], y = model.y[r];
            for (int m = 0; m < M; ++m) {
                const double dx = x - model.px[m], dy = y - model.py[m];
                logp[m] += kernel.logkOfSquare(dx * dx + dy * dy);
            }
        }
        if (model.type == countType) {
            // Poisson count with mean e lambda0 share; each position has
            // density k / (normaliser share): the shares cancel
            const double constant = count * std::log(e * lambda0 / normaliser) - std::lgamma(count + 1.0);
            for (int m = 0; m < M; ++m) logp[m] += constant;
        } else if (model.type == binaryType) {
            // recorded with probability 1 - exp(-e lambda0 share), in place
            // of the no-record term counted above
            const double constant = std::log(e * lambda0 / normaliser);
            for (int m = 0; m < M; ++m) {
                const double hazard = e * lambda0 * share[k + KM * m];
                logp[m] += hazard + logDetectedOverHazard(hazard) + constant;
            }
        } else {
            // recorded once on the occasion with probability 1 - exp(-T),
            // T the total over the occasion's detectors, and at detector k
            // with probability e lambda0 share / T
            const double constant = std::log(e * lambda0 / normaliser);
            // the occasion's detectors in use, each with e lambda0 and its
            // shape's shares, found once rather than at every point
            rate.clear();
            shares.clear();
            for (int k2 = 0; k2 < K; ++k2) {
                const double e2 = model.effort[k2 + KM * s];
                if (!(e2 > 0)) continue;
                const int c2 = model.comboOf(k2, s, cls, i);
                rate.push_back(e2 * v.lambda0[c2]);
                shares.push_back(v.share[v.shape[c2]] + k2);
            }
            const std::size_t used = rate.size();
            for (int m = 0; m < M; ++m) {
                double T = 0;
                for (std::size_t u = 0; u < used; ++u) T += rate[u] * shares[u][KM * m];
                logp[m] += T + logDetectedOverHazard(T) + constant;
            }
        }
        j += count;
    }
    // log sum_m w_m P_m
    double top = negInf;
    for (int m = 0; m < M; ++m) {
        logp[m] += v.logWeight[m];
        if (logp[m] > top) top = logp[m];
    }
    if (!(top > negInf) || std::isnan(top)) return top;
    if (std::isinf(top)) return top;
    double sum = 0;
    for (int m = 0; m < M; ++m) sum += std::exp(logp[m] - top);
    return top + std::log(sum);
}

}  // namespace engine
