// Test harness: R bindings to the library's internal functions, which the
// package's .Call table does not expose. Compiled by helper-internals.R
// against the installed headers and linked against the installed library,
// so the tests exercise the very code that ships.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(RcppParallel, RcppEigen, ravelkin)]]
#include <Rcpp.h>
#include <ravelkin/detection.h>
#include <ravelkin/geometry.h>
#include <ravelkin/histories.h>
#include <ravelkin/integrals.h>

using namespace Rcpp;

// Thin bindings that let R tests call the library's hazard selectors, geometry, quadrature and
// probability functions directly. Each converts its R arguments, calls the function once or once
// per element, and returns the result in an R object. Parameter vectors mostly pass through vec,
// which copies them into the std::vector the library takes, while matrices are wrapped in RMatrix
// views that read the R memory in place. Row numbers go through unchanged, so tests must give them
// 0-based, and no state is kept between calls.
static std::vector<double> vec(const NumericVector& x) {
    return std::vector<double>(x.begin(), x.end());
}

// [[Rcpp::export]]
NumericVector h_hazard(int fncode, NumericVector detpar, NumericVector r) {
    // The code is resolved to a function pointer once, then applied to each distance in turn;
    // h_hazard_each gives the batch counterpart to compare with.
    const fnptr f = getzfnrC(fncode);
    const std::vector<double> par = vec(detpar);
    NumericVector out(r.size());
    for (R_xlen_t i = 0; i < r.size(); ++i) out[i] = f(par, r[i]);
    return out;
}

// The hazards at all of r at once, as the integrals evaluate their nodes.
// [[Rcpp::export]]
NumericVector h_hazard_each(int fncode, NumericVector detpar, NumericVector r) {
    const std::vector<double> par = vec(detpar);
    // out starts as a copy of the distances and is overwritten in place with the hazards, which
    // leaves the caller's R vector untouched.
    std::vector<double> out = vec(r);
    // withForm passes an object whose type stands for the hazard form. The generic lambda uses
    // only that type, through decltype, to pick the atEach instantiation.
    hazardform::withForm(fncode, [&](auto form) {
        hazardform::atEach<decltype(form)>(par.data(), out.data(), static_cast<int>(out.size()));
    });
    return NumericVector(out.begin(), out.end());
}

// [[Rcpp::export]]
NumericVector h_probability(int fncode, NumericVector detpar, NumericVector r) {
    const fnptr f = getgfns(fncode);
    const std::vector<double> par = vec(detpar);
    NumericVector out(r.size());
    for (R_xlen_t i = 0; i < r.size(); ++i) out[i] = f(par, r[i]);
    return out;
}

// [[Rcpp::export]]
NumericVector h_hazardR(int fncode, NumericVector detpar, NumericVector r) {
    // This selector's functions take the R vector itself, so detpar is passed without going
    // through vec.
    const fnptrR f = getzfnr(fncode);
    NumericVector out(r.size());
    for (R_xlen_t i = 0; i < r.size(); ++i) out[i] = f(detpar, r[i]);
    return out;
}

// Which form each selector returns, by name, for a code.
// [[Rcpp::export]]
CharacterVector h_selected(int fncode) {
    const fnptr z = getzfnrC(fncode), g = getgfns(fncode);
    const fnptrR zr = getzfnr(fncode);
    // The three pointer tables and tags share one order, and a match at index i is reported as
    // tags[i]. A new form needs an entry at the same place in all four, and the loop bound of 6
    // raised.
    const fnptr zs[] = {zhhnrC, zhhrrC, zhexrC, zhanrC, zhcgrC, zhvprC};
    const fnptr gs[] = {ghhns, ghhrs, ghexs, ghans, ghcgs, ghvps};
    const fnptrR zrs[] = {zhhnr, zhhrr, zhexr, zhanr, zhcgr, zhvpr};
    const char* tags[] = {"hn", "hr", "ex", "an", "cg", "vp"};
    CharacterVector out(3);
    // Selectors are identified by comparing function addresses, not by evaluating them. If z
    // equals zhexrC, the match is at i = 2 and out[0] becomes "ex". The three results are
    // independent, so a selector that disagrees with the others shows up as a different tag.
    for (int i = 0; i < 6; ++i) {
        if (z == zs[i]) out[0] = tags[i];
        if (g == gs[i]) out[1] = tags[i];
        if (zr == zrs[i]) out[2] = tags[i];
    }
    return out;
}

// [[Rcpp::export]]
double h_pfnS(int fncode, double d2, NumericVector detpar, NumericVector extrapar,
              double w2) {
    return pfnS(fncode, d2, vec(detpar), vec(extrapar), w2);
}

// [[Rcpp::export]]
int h_i3(int i, int j, int k, int ni, int nj) { return i3(i, j, k, ni, nj); }

// [[Rcpp::export]]
int h_i4(int i, int j, int k, int l, int ni, int nj, int nk) {
    return i4(i, j, k, l, ni, nj, nk);
}

// [[Rcpp::export]]
LogicalVector h_inside(NumericMatrix points, NumericMatrix vertices, int first,
                       int last) {
    const RcppParallel::RMatrix<double> v(vertices);
    LogicalVector out(points.nrow());
    for (int i = 0; i < points.nrow(); ++i) {
        // Only the first two columns of points are read, as x and y.
        const Eigen::Vector2d xy(points(i, 0), points(i, 1));
        out[i] = insidecppC(xy, first, last, v);
    }
    return out;
}

// The fast classifier of the points of one vertical line.
// [[Rcpp::export]]
LogicalVector h_slice_inside(double x, NumericVector y, NumericMatrix vertices, int first,
                             int last) {
    const RcppParallel::RMatrix<double> v(vertices);
    PolygonSlice slice(v, first, last);
    // The line's x must be set before any inside query; the one slice then answers for every y,
    // which is how it differs from the point-by-point test in h_inside.
    slice.setX(x);
    LogicalVector out(y.size());
    for (R_xlen_t i = 0; i < y.size(); ++i) out[i] = slice.inside(y[i]);
    return out;
}

// [[Rcpp::export]]
NumericMatrix h_getxy(NumericVector distance, NumericVector cumDist,
                      NumericMatrix vertices, int first, int last) {
    const RcppParallel::RMatrix<double> v(vertices);
    // Converted once outside the loop, since every distance is looked up against the same
    // cumulative lengths.
    const std::vector<double> cd = vec(cumDist);
    NumericMatrix out(distance.size(), 2);
    for (R_xlen_t i = 0; i < distance.size(); ++i) {
        // One row per distance, x in column 0 and y in column 1, the same layout as
        // h_transect_path, so the two results can be compared directly.
        const std::pair<double, double> p = getxycpp(distance[i], cd, v, first, last);
        out(i, 0) = p.first;
        out(i, 1) = p.second;
    }
    return out;
}

// The same points placed through TransectPath, as the transect integrand
// places its nodes.
// [[Rcpp::export]]
NumericMatrix h_transect_path(NumericVector distance, NumericVector cumDist,
                              NumericMatrix vertices, int first, int last) {
    const RcppParallel::RMatrix<double> v(vertices);
    const std::vector<double> cd = vec(cumDist);
    // The path is given a raw pointer into cd, so cd is kept as a named local that lives through
    // all the at calls.
    const TransectPath path(cd.data(), v, first, last);
    NumericMatrix out(distance.size(), 2);
    for (R_xlen_t i = 0; i < distance.size(); ++i) {
        const std::pair<double, double> p = path.at(distance[i]);
        out(i, 0) = p.first;
        out(i, 1) = p.second;
    }
    return out;
}

// Squared distances from (px, py) to the points at the given path lengths,
// through TransectPath::squaredDistancesFrom, as the transect integrand
// computes them.
// [[Rcpp::export]]
NumericVector h_transect_distances(NumericVector distance, NumericVector cumDist,
                                   NumericMatrix vertices, int first, int last, double px,
                                   double py) {
    const RcppParallel::RMatrix<double> v(vertices);
    const std::vector<double> cd = vec(cumDist);
    const TransectPath path(cd.data(), v, first, last);
    // d goes in holding path lengths and comes out holding squared distances, element for element;
    // being a copy, it protects the R input.
    std::vector<double> d = vec(distance);
    path.squaredDistancesFrom(px, py, d.data(), static_cast<int>(d.size()));
    return NumericVector(d.begin(), d.end());
}

// [[Rcpp::export]]
double h_segcircle(double x1, double y1, double x2, double y2, double cx,
                   double cy, double radius) {
    return SegCircle2(x1, y1, x2, y2, cx, cy, radius);
}

// [[Rcpp::export]]
NumericVector h_integral1D(int fncode, NumericMatrix gsbval, NumericMatrix vertices,
                           NumericMatrix maskPoints, int first, int last,
                           int paramRow = 0) {
    // Views are built once and shared by all the integrals, since the worker-facing functions take
    // RMatrix rather than NumericMatrix.
    const RcppParallel::RMatrix<double> g(gsbval), v(vertices), m(maskPoints);
    NumericVector out(maskPoints.nrow());
    // Gives one integral per mask row for a single detector, the vertex rows first to last, and a
    // single parameter row. The default paramRow of 0 is the first row of gsbval.
    for (int i = 0; i < maskPoints.nrow(); ++i)
        out[i] = integral1DNRcpp(fncode, i, paramRow, g, v, m, first, last);
    return out;
}

// [[Rcpp::export]]
NumericVector h_integral2D(int fncode, NumericMatrix gsbval, NumericMatrix vertices,
                           NumericMatrix maskPoints, int first, int last,
                           bool convex, int paramRow = 0) {
    const RcppParallel::RMatrix<double> g(gsbval), v(vertices), m(maskPoints);
    NumericVector out(maskPoints.nrow());
    // Same loop as the transect binding, with convex passed on as the caller's statement about the
    // polygon; nothing here verifies it.
    for (int i = 0; i < maskPoints.nrow(); ++i)
        out[i] = integral2DNRcpp(fncode, i, paramRow, g, v, m, first, last, convex);
    return out;
}

// The same integrals run to the end of every quadrature, NaN inputs or not.
// [[Rcpp::export]]
NumericVector h_integral1DToEnd(int fncode, NumericMatrix gsbval, NumericMatrix vertices,
                                NumericMatrix maskPoints, int first, int last,
                                int paramRow = 0) {
    const RcppParallel::RMatrix<double> g(gsbval), v(vertices), m(maskPoints);
    NumericVector out(maskPoints.nrow());
    // Arguments and result layout match h_integral1D, so a test can call both with the same inputs
    // and compare element by element.
    for (int i = 0; i < maskPoints.nrow(); ++i)
        out[i] = integral1DToEnd(fncode, i, paramRow, g, v, m, first, last);
    return out;
}

// [[Rcpp::export]]
NumericVector h_integral2DToEnd(int fncode, NumericMatrix gsbval, NumericMatrix vertices,
                                NumericMatrix maskPoints, int first, int last,
                                bool convex, int paramRow = 0) {
    const RcppParallel::RMatrix<double> g(gsbval), v(vertices), m(maskPoints);
    NumericVector out(maskPoints.nrow());
    // Counterpart of h_integral2D in the same way, including the convex argument.
    for (int i = 0; i < maskPoints.nrow(); ++i)
        out[i] = integral2DToEnd(fncode, i, paramRow, g, v, m, first, last, convex);
    return out;
}

// [[Rcpp::export]]
double h_hintegral1D(int fncode, NumericVector detpar) {
    // No detector or mask point enters here: this is the normalising integral that
    // makegkPolygoncpp stores in H. That routine pads the parameters to four slots first, whereas
    // here detpar keeps the length the test gives it.
    return hintegral1DNRcpp(fncode, vec(detpar));
}

// [[Rcpp::export]]
double h_hintegral2D(int fncode, NumericVector detpar) {
    return hintegral2DNRcpp(fncode, vec(detpar));
}

// [[Rcpp::export]]
NumericVector h_pski(IntegerVector binomN, IntegerVector count, NumericVector effort,
                     NumericVector g, NumericVector factor) {
    // The result has the length of binomN, and the other arguments are recycled by index modulo
    // their length. With five binomN values and two counts, the counts used are 0, 1, 0, 1, 0 by
    // index. Each recycled vector therefore needs at least one element whenever binomN has one,
    // and elements beyond the length of binomN are ignored.
    const R_xlen_t n = binomN.size();
    NumericVector out(n);
    for (R_xlen_t i = 0; i < n; ++i)
        out[i] = pski(binomN[i], count[i % count.size()], effort[i % effort.size()],
                      g[i % g.size()], factor[i % factor.size()]);
    return out;
}

// [[Rcpp::export]]
double h_gbinom(int count, int size, double p) { return gbinom(count, size, p); }

// 0-based position row j, mask row m and parameter row c.
// [[Rcpp::export]]
double h_pointHazard(int fncode, int j, int m, int c, NumericMatrix gsbval,
                     NumericMatrix positions, NumericMatrix maskPoints) {
    // The views are passed in the order parameters, positions, mask points, while the row numbers
    // go position, mask, parameter; both orders matter, since the types alone would not reveal a
    // swap.
    const RcppParallel::RMatrix<double> g(gsbval), p(positions), mp(maskPoints);
    return pointHazard(fncode, j, m, c, g, p, mp);
}
