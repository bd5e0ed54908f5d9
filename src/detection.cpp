// Detection functions. Each form evaluates its formula in a fixed order of
// operations so that every caller (integrals on any thread, the R-vector
// forms, the probability forms) rounds identically.
#include <cmath>
#include <ravelkin/detection.h>

double zhhnrC(const std::vector<double>& detpar, double r) {
    return hazardform::hn::at(detpar.data(), r);
}

double zhhrrC(const std::vector<double>& detpar, double r) {
    return hazardform::hr::at(detpar.data(), r);
}

double zhexrC(const std::vector<double>& detpar, double r) {
    return hazardform::ex::at(detpar.data(), r);
}

double zhanrC(const std::vector<double>& detpar, double r) {
    return hazardform::an::at(detpar.data(), r);
}

double zhcgrC(const std::vector<double>& detpar, double r) {
    return hazardform::cg::at(detpar.data(), r);
}

double zhvprC(const std::vector<double>& detpar, double r) {
    return hazardform::vp::at(detpar.data(), r);
}

fnptr getzfnrC(int fncode) {
    switch (fncode) {
    case 15: return zhhrrC;
    case 16: return zhexrC;
    case 17: return zhanrC;
    case 18: return zhcgrC;
    case 19: return zhvprC;
    default: return zhhnrC;
    }
}

// Probability forms: 1 - exp(-h(r)). Written with -lambda0 inside the outer
// exponent the formula rounds the same: negation is exact.
double ghhns(const std::vector<double>& detpar, double r) {
    return 1.0 - std::exp(-hazardform::hn::at(detpar.data(), r));
}

double ghhrs(const std::vector<double>& detpar, double r) {
    return 1.0 - std::exp(-hazardform::hr::at(detpar.data(), r));
}

double ghexs(const std::vector<double>& detpar, double r) {
    return 1.0 - std::exp(-hazardform::ex::at(detpar.data(), r));
}

double ghans(const std::vector<double>& detpar, double r) {
    return 1.0 - std::exp(-hazardform::an::at(detpar.data(), r));
}

double ghcgs(const std::vector<double>& detpar, double r) {
    return 1.0 - std::exp(-hazardform::cg::at(detpar.data(), r));
}

double ghvps(const std::vector<double>& detpar, double r) {
    return 1.0 - std::exp(-hazardform::vp::at(detpar.data(), r));
}

fnptr getgfns(int fncode) {
    switch (fncode) {
    case 15: return ghhrs;
    case 16: return ghexs;
    case 17: return ghans;
    case 18: return ghcgs;
    case 19: return ghvps;
    default: return ghhns;
    }
}

// Element i of an R vector, or NaN with R's out-of-bounds warning when the
// vector is too short: nothing outside the vector is ever read.
static double element(const Rcpp::NumericVector& v, R_xlen_t i) {
    if (i >= v.size()) {
        Rcpp::warning("subscript out of bounds (index %s >= vector size %s)",
                      static_cast<long long>(i),
                      static_cast<long long>(v.size()));
        return NAN;
    }
    return v[i];
}

// The R-vector forms read lambda0 first, then the other elements in the
// order in which the formula uses them (each read may warn), then evaluate
// the same formula as the plain forms.

double zhhnr(const Rcpp::NumericVector& detpar, double r) {
    const double lambda0 = element(detpar, 0);
    const double p[] = {lambda0, element(detpar, 1), 0.0};
    return hazardform::hn::at(p, r);
}

double zhhrr(const Rcpp::NumericVector& detpar, double r) {
    const double lambda0 = element(detpar, 0);
    const double z = element(detpar, 2);
    const double p[] = {lambda0, element(detpar, 1), z};
    return hazardform::hr::at(p, r);
}

double zhexr(const Rcpp::NumericVector& detpar, double r) {
    const double lambda0 = element(detpar, 0);
    const double p[] = {lambda0, element(detpar, 1), 0.0};
    return hazardform::ex::at(p, r);
}

double zhanr(const Rcpp::NumericVector& detpar, double r) {
    const double lambda0 = element(detpar, 0);
    const double w = element(detpar, 2);
    const double p[] = {lambda0, element(detpar, 1), w};
    return hazardform::an::at(p, r);
}

double zhcgr(const Rcpp::NumericVector& detpar, double r) {
    const double lambda0 = element(detpar, 0);
    const double p[] = {lambda0, element(detpar, 1), 0.0};
    return hazardform::cg::at(p, r);
}

double zhvpr(const Rcpp::NumericVector& detpar, double r) {
    const double lambda0 = element(detpar, 0);
    const double z = element(detpar, 2);
    const double p[] = {lambda0, element(detpar, 1), z};
    return hazardform::vp::at(p, r);
}

fnptrR getzfnr(int fncode) {
    switch (fncode) {
    case 15: return zhhrr;
    case 16: return zhexr;
    case 17: return zhanr;
    case 18: return zhcgr;
    case 19: return zhvpr;
    default: return zhhnr;
    }
}

double pfnS(int fncode, double d2, const std::vector<double>& detpar,
            const std::vector<double>& extrapar, double w2) {
    if (d2 > w2) return 0.0;
    std::vector<double> par{detpar[0], detpar[1], detpar[2], extrapar[0]};
    return getgfns(fncode)(par, std::sqrt(d2));
}
