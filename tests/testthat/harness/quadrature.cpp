// Runs the package's adaptive 41-point rule and RcppNumerical's integrator
// side by side on a family of test integrands.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(RcppEigen, RcppNumerical, ravelkin)]]
#include <Rcpp.h>
#include <cmath>
#include <ravelkin/quadrature.h>

namespace {

// kind selects the shape; a scales it, c places its feature.
double testIntegrand(int kind, double a, double c, double x) {
    switch (kind) {
    case 0: return std::exp(-a * (x - c) * (x - c));          // smooth peak
    case 1: return x < c ? a : 0.0;                            // jump
    case 2: return std::pow(std::abs(x - c), a);               // kink or cusp
    case 3: return std::sin(a * x);                            // oscillation
    case 4: return 1.0 / std::sqrt(std::abs(x - c));           // singularity
    case 5: return 0.0;
    case 6: return x > c ? std::nan("") : 1.0;                 // NaN past c
    case 7: return a * 1e300 * (1.0 + x * x);                  // near overflow
    case 8: return a * 1e-310 * std::exp(x);                   // subnormal
    default: return a;                                         // constant
    }
}

class TestFunc : public Numer::Func {
public:
    TestFunc(int kind, double a, double c) : kind(kind), a(a), c(c) {}
    double operator()(const double& x) const override { return testIntegrand(kind, a, c, x); }
    void eval(double* x, const int n) const override {
        for (int i = 0; i < n; ++i) x[i] = testIntegrand(kind, a, c, x[i]);
    }

private:
    int kind;
    double a, c;
};

} // namespace

// One row per case: both integrals and both error codes.
// [[Rcpp::export]]
Rcpp::DataFrame compareWithLibrary(Rcpp::IntegerVector kind, Rcpp::NumericVector a,
                                   Rcpp::NumericVector c, Rcpp::NumericVector lower,
                                   Rcpp::NumericVector upper, Rcpp::NumericVector absTol,
                                   Rcpp::NumericVector relTol) {
    const R_xlen_t n = kind.size();
    Rcpp::NumericVector ours(n), theirs(n);
    Rcpp::IntegerVector ourCode(n), theirCode(n);
    ravelkin::AdaptiveKronrod41 quadrature;
    Numer::Integrator<double> library(ravelkin::AdaptiveKronrod41::maxSubintervals);
    for (R_xlen_t i = 0; i < n; ++i) {
        const TestFunc f(kind[i], a[i], c[i]);
        int code = -1;
        ours[i] = quadrature.integrate(f, lower[i], upper[i], absTol[i], relTol[i], code);
        ourCode[i] = code;
        theirs[i] = library.quadratureAdaptive(f, lower[i], upper[i], absTol[i], relTol[i],
                                               Numer::Integrator<double>::GaussKronrod41);
        theirCode[i] = static_cast<int>(library.errorCode());
    }
    return Rcpp::DataFrame::create(Rcpp::Named("ours") = ours, Rcpp::Named("theirs") = theirs,
                                   Rcpp::Named("ourCode") = ourCode,
                                   Rcpp::Named("theirCode") = theirCode);
}
