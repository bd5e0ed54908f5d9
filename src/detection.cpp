// Detection functions. Each form evaluates its formula in a fixed order of
// operations so that every caller (integrals on any thread, the R-vector
// forms, the probability forms) rounds identically.
#include <cmath>
#include <ravelkin/detection.h>

double zhhnrC(const std::vector<double>& detpar, double r) {
    double t = ((-r) * r) * 0.5;
    t = t / detpar[1];
    t = t / detpar[1];
    return std::exp(t) * detpar[0];
}

double zhhrrC(const std::vector<double>& detpar, double r) {
    double q = std::pow(r / detpar[1], -detpar[2]);
    return (1.0 - std::exp(-q)) * detpar[0];
}

double zhexrC(const std::vector<double>& detpar, double r) {
    return std::exp((-r) / detpar[1]) * detpar[0];
}

double zhanrC(const std::vector<double>& detpar, double r) {
    double d = r - detpar[2];
    double t = ((-d) * d) * 0.5;
    t = t / detpar[1];
    t = t / detpar[1];
    return std::exp(t) * detpar[0];
}

double zhcgrC(const std::vector<double>& detpar, double r) {
    double e = std::exp((-r) / detpar[1]);
    return 1.0 - std::exp(e * (-detpar[0]));
}

double zhvprC(const std::vector<double>& detpar, double r) {
    double q = std::pow(r / detpar[1], detpar[2]);
    return std::exp(-q) * detpar[0];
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

// Probability forms: the hazard's inner expression, then 1 - exp(-h) with
// lambda0 entering as a factor -lambda0 inside the outer exponent. Negation
// is exact, so each equals 1 - exp(-h(r)) of its hazard form to the bit.

double ghhns(const std::vector<double>& detpar, double r) {
    double t = ((-r) * r) * 0.5;
    t = t / detpar[1];
    t = t / detpar[1];
    return 1.0 - std::exp(std::exp(t) * (-detpar[0]));
}

double ghhrs(const std::vector<double>& detpar, double r) {
    double q = std::pow(r / detpar[1], -detpar[2]);
    return 1.0 - std::exp((1.0 - std::exp(-q)) * (-detpar[0]));
}

double ghexs(const std::vector<double>& detpar, double r) {
    return 1.0 - std::exp(std::exp((-r) / detpar[1]) * (-detpar[0]));
}

double ghans(const std::vector<double>& detpar, double r) {
    double d = r - detpar[2];
    double t = ((-d) * d) * 0.5;
    t = t / detpar[1];
    t = t / detpar[1];
    return 1.0 - std::exp(std::exp(t) * (-detpar[0]));
}

double ghcgs(const std::vector<double>& detpar, double r) {
    double e = std::exp((-r) / detpar[1]);
    double h = 1.0 - std::exp(e * (-detpar[0]));
    return 1.0 - std::exp(-h);
}

double ghvps(const std::vector<double>& detpar, double r) {
    double q = std::pow(r / detpar[1], detpar[2]);
    return 1.0 - std::exp(std::exp(-q) * (-detpar[0]));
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
// order in which the formula uses them.

double zhhnr(const Rcpp::NumericVector& detpar, double r) {
    double lambda0 = element(detpar, 0);
    double sigma = element(detpar, 1);
    double t = ((-r) * r) * 0.5;
    t = t / sigma;
    t = t / sigma;
    return std::exp(t) * lambda0;
}

double zhhrr(const Rcpp::NumericVector& detpar, double r) {
    double lambda0 = element(detpar, 0);
    double z = element(detpar, 2);
    double sigma = element(detpar, 1);
    double q = std::pow(r / sigma, -z);
    return (1.0 - std::exp(-q)) * lambda0;
}

double zhexr(const Rcpp::NumericVector& detpar, double r) {
    double lambda0 = element(detpar, 0);
    double sigma = element(detpar, 1);
    return std::exp((-r) / sigma) * lambda0;
}

double zhanr(const Rcpp::NumericVector& detpar, double r) {
    double lambda0 = element(detpar, 0);
    double w = element(detpar, 2);
    double sigma = element(detpar, 1);
    double d = r - w;
    double t = ((-d) * d) * 0.5;
    t = t / sigma;
    t = t / sigma;
    return std::exp(t) * lambda0;
}

double zhcgr(const Rcpp::NumericVector& detpar, double r) {
    double lambda0 = element(detpar, 0);
    double sigma = element(detpar, 1);
    double e = std::exp((-r) / sigma);
    return 1.0 - std::exp(e * (-lambda0));
}

double zhvpr(const Rcpp::NumericVector& detpar, double r) {
    double lambda0 = element(detpar, 0);
    double z = element(detpar, 2);
    double sigma = element(detpar, 1);
    double q = std::pow(r / sigma, z);
    return std::exp(-q) * lambda0;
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
