// Detection functions: the hazard h(r) of an animal whose activity centre
// lies at distance r from a point searched, chosen by an integer code, plus
// the array index helpers and the count models that turn a detection value
// into the probability of an observed count.
#ifndef RAVELKIN_DETECTION_H
#define RAVELKIN_DETECTION_H

#include <cmath>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <Rcpp.h>

// A hazard or probability form: (detpar, r) -> value. detpar holds
// lambda0, sigma, then the shape z (hr, vp) or ring radius w (an).
typedef double (*fnptr)(const std::vector<double>& detpar, double r);
typedef double (*fnptrR)(const Rcpp::NumericVector& detpar, double r);

// The hazard formulas, each in its fixed order of operations, on the
// parameters lambda0, sigma and z (or w) at p[0], p[1], p[2]. The named
// forms below and the integrals (which inline them) share these, so every
// caller rounds identically.
namespace hazardform {
struct hn {
    static double at(const double* p, double r) {
        double t = ((-r) * r) * 0.5;
        t = t / p[1];
        t = t / p[1];
        return std::exp(t) * p[0];
    }
};
struct hr {
    static double at(const double* p, double r) {
        const double q = std::pow(r / p[1], -p[2]);
        return (1.0 - std::exp(-q)) * p[0];
    }
};
struct ex {
    static double at(const double* p, double r) { return std::exp((-r) / p[1]) * p[0]; }
};
struct an {
    static double at(const double* p, double r) {
        const double d = r - p[2];
        double t = ((-d) * d) * 0.5;
        t = t / p[1];
        t = t / p[1];
        return std::exp(t) * p[0];
    }
};
struct cg {
    static double at(const double* p, double r) {
        const double e = std::exp((-r) / p[1]);
        return 1.0 - std::exp(e * (-p[0]));
    }
};
struct vp {
    static double at(const double* p, double r) {
        const double q = std::pow(r / p[1], p[2]);
        return std::exp(-q) * p[0];
    }
};

// Hazards at n distances at once, in place: r[i] = Form::at(p, r[i]). The
// integrals evaluate their nodes this way. The half-normal's arithmetic
// before its exponential, two divisions among it, runs two distances at a
// time where the processor has SSE2; each lane does the operations of
// hn::at in its order, so IEEE arithmetic rounds them identically.
template <class Form>
inline void atEach(const double* p, double* r, int n) {
    for (int i = 0; i < n; ++i) r[i] = Form::at(p, r[i]);
}

template <>
inline void atEach<hn>(const double* p, double* r, int n) {
    int i = 0;
#ifdef __SSE2__
    const __m128d sigma = _mm_set1_pd(p[1]), half = _mm_set1_pd(0.5);
    const __m128d sign = _mm_set1_pd(-0.0);
    for (; i + 1 < n; i += 2) {
        const __m128d d = _mm_loadu_pd(r + i);
        __m128d t = _mm_mul_pd(_mm_mul_pd(_mm_xor_pd(d, sign), d), half);
        t = _mm_div_pd(_mm_div_pd(t, sigma), sigma);
        alignas(16) double exponent[2];
        _mm_store_pd(exponent, t);
        r[i] = std::exp(exponent[0]) * p[0];
        r[i + 1] = std::exp(exponent[1]) * p[0];
    }
#endif
    for (; i < n; ++i) r[i] = hn::at(p, r[i]);
}

// Calls body(form) with the form that getzfnrC selects for fncode, so that
// a caller can be compiled once per form with the formula inlined.
template <class Body>
auto withForm(int fncode, Body&& body) -> decltype(body(hn())) {
    switch (fncode) {
    case 15: return body(hr());
    case 16: return body(ex());
    case 17: return body(an());
    case 18: return body(cg());
    case 19: return body(vp());
    default: return body(hn());
    }
}
} // namespace hazardform

// Hazard forms used by every integral (no checks; callers pass at least the
// elements the form reads: 2 for hn, ex, cg; 3 for hr, an, vp).
double zhhnrC(const std::vector<double>& detpar, double r);
double zhhrrC(const std::vector<double>& detpar, double r);
double zhexrC(const std::vector<double>& detpar, double r);
double zhanrC(const std::vector<double>& detpar, double r);
double zhcgrC(const std::vector<double>& detpar, double r);
double zhvprC(const std::vector<double>& detpar, double r);
// 15 hr, 16 ex, 17 an, 18 cg, 19 vp; any other code half-normal.
fnptr getzfnrC(int fncode);

// Probability forms g(r) = 1 - exp(-h(r)) with the same code table.
double ghhns(const std::vector<double>& detpar, double r);
double ghhrs(const std::vector<double>& detpar, double r);
double ghexs(const std::vector<double>& detpar, double r);
double ghans(const std::vector<double>& detpar, double r);
double ghcgs(const std::vector<double>& detpar, double r);
double ghvps(const std::vector<double>& detpar, double r);
fnptr getgfns(int fncode);

// Hazard forms reading an R vector with checked access: a missing element
// draws an R warning and reads as NaN. Main thread only (they warn).
double zhhnr(const Rcpp::NumericVector& detpar, double r);
double zhhrr(const Rcpp::NumericVector& detpar, double r);
double zhexr(const Rcpp::NumericVector& detpar, double r);
double zhanr(const Rcpp::NumericVector& detpar, double r);
double zhcgr(const Rcpp::NumericVector& detpar, double r);
double zhvpr(const Rcpp::NumericVector& detpar, double r);
fnptrR getzfnr(int fncode);

// Probability form at squared distance d2, zero beyond squared distance w2.
double pfnS(int fncode, double d2, const std::vector<double>& detpar,
            const std::vector<double>& extrapar, double w2);

// 0-based offsets into arrays stored first index fastest (R's order), in
// 32-bit arithmetic: callers keep their arrays below 2^31 cells.
inline int i3(int i, int j, int k, int ni, int nj) {
    return i + ni * (j + nj * k);
}
inline int i4(int i, int j, int k, int l, int ni, int nj, int nk) {
    return i + ni * (j + nj * (k + nk * l));
}

// Probability of `count` under count model binomN (0 Poisson, 1 binomial
// with the rounded effort as trials, 2+ binomial with binomN trials, -1
// Bernoulli, below -1 NaN). g is the detection probability, or for the
// Poisson model the expected count, per unit effort.
double pski(int binomN, int count, double effort, double g, double factor);

// Binomial probability of `count` successes in `size` trials; NaN for
// impossible arguments, never an exception.
double gbinom(int count, int size, double p);

#endif
