# End-to-end benchmark of a density fit on a realistic design: ten irregular
# (non-convex) search areas and four transects, a mask of about 3,000
# points, the half-normal detection function. Prints medians of `repeats`
# runs and ratios measured in this run:
#   - time per likelihood evaluation on 1 and 2 threads;
#   - the same evaluation with each search area integrated whole on the
#     convex = FALSE path (timed on an even subset of the mask and scaled);
#   - accuracy of the hazards of both paths against an independent reference;
#   - a whole fit_density() on 2 threads, with the estimates beside the truth.
#
# Usage, from the package root after bash tools/build.sh:
#   R_LIBS=$PWD/.lib Rscript bench/fit.R [repeats [parts]]
# repeats: default 3; parts: which of the four parts to run, e.g. 3 or 124
# (default 1234).
suppressPackageStartupMessages(library(ravelkin))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "design.R"))
settings <- bench_options("1234")
reps <- settings$reps
part <- settings$part
ns <- asNamespace("ravelkin")
started <- proc.time()[["elapsed"]]
invisible(list2env(simulated_design(spacing = 32), environment()))
K <- length(dets$names)
areas <- which(dets$kind == "polygon")
M <- nrow(mask$points)

cat("Design\n")
cat(sprintf("  %d search areas (%s vertices; %d trapezoids in all), %d transects\n",
            length(areas), paste(range(vapply(dets$parts[areas], function(p) nrow(p[[1]]) - 1L, 1L)),
                                 collapse = "-"),
            sum(lengths(dets$pieces[areas])), K - length(areas)))
cat(sprintf("  mask: %d points, spacing %g m; %d animals detected, %d detections\n",
            M, mask$spacing, obs$histories$n, nrow(obs$data)))
cat(sprintf("  truth: D %g /ha, lambda0 %g, sigma %g m; %d repeats per timing\n\n",
            truth[["density"]], truth[["lambda0"]], truth[["sigma"]], reps))

# Each repeat uses a slightly different theta, so that nothing can be
# reused from an earlier call.
thetaOf <- function(i) theta * (1 + 1e-4 * i)

## 1. Likelihood evaluation on 1 and 2 threads ------------------------------
setup1 <- ns$likelihood_setup(obs, mask, "hn", 1L)
setup2 <- ns$likelihood_setup(obs, mask, "hn", 2L)
subset <- unique(round(seq(1, M, length.out = 100)))  # for part 2 and 3
old <- NULL
if (part(1)) {
invisible(ns$likelihood_components(setup2, theta))  # warm-up
t1 <- median_time(function(i) ns$likelihood_components(setup1, thetaOf(i)), reps)
t2 <- median_time(function(i) ns$likelihood_components(setup2, thetaOf(i)), reps)
cat("Likelihood evaluation (split path: vertical trapezoids, far pairs skipped)\n")
cat("  1 thread  ", ms(t1), "\n")
cat("  2 threads ", ms(t2), "\n")
cat(sprintf("  ratio 1 thread / 2 threads: %.2f\n\n", t1 / t2))
}

## 2. The same evaluation with whole polygons on the convex = FALSE path ----
# Every search area in one makegkPolygoncpp call with its original closed
# vertex run, over every mask point (no pairs skipped), on 2 threads. That
# path costs milliseconds per integral near a polygon, so it is timed on an
# even subset of the mask and scaled per mask point; the transect hazards
# and the history probabilities are the same work as on the split path and
# are timed on the whole mask.
gsbval <- matrix(theta, 1L)
whole_polygon_hazards <- function(points, nthreads = 2L) {
  H <- NA_real_
  hk <- t(vapply(areas, function(k) {
    polygon <- dets$parts[[k]][[1]]
    out <- makegkPolygoncpp(14L, 2L, FALSE, 1L, nthreads, gsbval,
                            c(0L, nrow(polygon)), polygon, points)
    H <<- out$H
    out$hk
  }, numeric(nrow(points))))
  list(hk = hk, H = H)
}
if (part(2)) {
transectSetup <- setup2
lines <- which(dets$kind == "transect")
transectSetup$units <- setup2$units[lines]
transectSetup$distance <- setup2$distance[lines, , drop = FALSE]
transectSetup$depth <- setup2$depth[lines, , drop = FALSE]
transectSetup$row <- setup2$row[lines]

tPolygonsSubset <- median_time(function(i)
  old <<- whole_polygon_hazards(mask$points[subset, , drop = FALSE]), reps)
tPolygons <- tPolygonsSubset * M / length(subset)

# The full hazard matrix for timing the rest: polygon rows from the
# convex = FALSE path where it was computed, from the split path elsewhere
# (the history work does not depend on which).
splitHazards <- ns$detector_hazards(setup2, theta)
hkOld <- splitHazards$hk
hkOld[areas, subset] <- old$hk
tRest <- median_time(function(i) {
  tr <- ns$detector_hazards(transectSetup, thetaOf(i))
  hk <- hkOld
  hk[lines, ] <- tr$hk
  ns$likelihood_components(setup2, thetaOf(i),
                           hazards = list(hk = hk, H = c(old$H, tr$H[2])))
}, reps)
tOld <- tPolygons + tRest
cat("Likelihood evaluation with whole polygons on the convex = FALSE path (2 threads)\n")
cat(sprintf("  search areas, timed on %d of %d mask points: %s for those, %.2f ms per mask point\n",
            length(subset), M, ms(tPolygonsSubset), 1000 * tPolygonsSubset / length(subset)))
cat("  search areas scaled to the whole mask", ms(tPolygons), "\n")
cat("  transects and histories (whole mask) ", ms(tRest), "\n")
cat("  per evaluation                       ", ms(tOld), "\n")
if (part(1))
  cat(sprintf("  ratio convex = FALSE path / split path (2 threads): %.1f  (target >= 10)\n",
              tOld / t2))
cat("\n")
}

## 3. Accuracy of the search-area hazards -----------------------------------
if (part(3)) {
# Reference: the probability that a bivariate normal point (sd sigma per
# axis) around the mask point falls in the polygon, times lambda0. Summing
# signed wedges from the centre over the polygon's edges (counterclockwise),
#   P = [centre inside] - sum_edges (1 / 2 pi) * int exp(-r(theta)^2 / (2 sigma^2)) dtheta,
# and along an edge at signed perpendicular distance q, with u the angle from
# the perpendicular, the wedge integral is int exp(-(q / sigma)^2 / (2 cos^2 u)) du
# over the edge's angular range. That is a smooth 1-D integrand, integrated
# here by R's adaptive quadrature (integrate(), relative tolerance 1e-12,
# split at u = 0 where its peak is); no convex pieces or 2-D quadrature are
# involved, so it shares nothing with either path but the model. Edges
# farther than 40 sigma contribute less than 1e-300 and are left out.
wedge <- function(q, u1, u2, sigma) {
  if (u1 == u2) return(0)
  h2 <- (q / sigma)^2
  f <- function(u) exp(-h2 / (2 * cos(u)^2))
  piece <- function(a, b) if (a == b) 0 else
    integrate(f, a, b, rel.tol = 1e-12, abs.tol = 0, subdivisions = 1000L)$value
  lo <- min(u1, u2); hi <- max(u1, u2)
  value <- if (lo < 0 && hi > 0) piece(lo, 0) + piece(0, hi) else piece(lo, hi)
  sign(u2 - u1) * value
}
reference_probability <- function(x, y, polygon, sigma) {
  P <- if (ns$point_in_polygon(x, y, polygon)) 1 else 0
  for (i in seq_len(nrow(polygon) - 1L)) {
    a <- polygon[i, ]; b <- polygon[i + 1L, ]
    dmin <- ns$distance_to_segment(x, y, a[1], a[2], b[1], b[2])
    if (dmin > 40 * sigma) next
    e <- (b - a) / sqrt(sum((b - a)^2))
    q <- (a[1] - x) * e[2] - (a[2] - y) * e[1]   # cross(a - c, e)
    ta <- (a[1] - x) * e[1] + (a[2] - y) * e[2]
    tb <- (b[1] - x) * e[1] + (b[2] - y) * e[2]
    if (q == 0) next                               # centre on the edge's line
    # d theta = q / (q^2 + t^2) dt, i.e. signed by q; u = atan(t / |q|)
    P <- P - sign(q) * wedge(q, atan(ta / abs(q)), atan(tb / abs(q)), sigma) / (2 * pi)
  }
  P
}
sigma <- theta[["sigma"]]; lambda0 <- theta[["lambda0"]]

# Check of the reference on a rectangle, where the exact value is a product
# of normal probabilities.
rectangle <- cbind(c(0, 70, 70, 0, 0), c(0, 0, 30, 30, 0))
checkPoints <- rbind(c(10, 10), c(35, 15), c(-20, 50), c(100, -40), c(300, 200), c(69, 29.5))
rectangleError <- max(apply(checkPoints, 1, function(p) {
  exact <- diff(pnorm(c(0, 70), p[1], sigma)) * diff(pnorm(c(0, 30), p[2], sigma))
  abs(reference_probability(p[1], p[2], rectangle, sigma) / exact - 1)
}))

# Points: per search area, 10 inside, 10 just outside (within 1.5 sigma of
# the boundary) and 10 farther out (1.5 to 8 sigma), then the even subset of
# the mask timed above; each point is compared against every search area,
# which adds pairs hundreds of metres apart. The convex = FALSE path, at
# about a second per integral near a polygon, is compared on the subset
# only (its hazards from the timing runs).
set.seed(7)
designed <- do.call(rbind, lapply(areas, function(k) {
  polygon <- dets$parts[[k]][[1]]
  box <- apply(polygon, 2, range)
  candidates <- cbind(runif(20000, box[1, 1] - 8 * sigma, box[2, 1] + 8 * sigma),
                      runif(20000, box[1, 2] - 8 * sigma, box[2, 2] + 8 * sigma))
  inside <- ns$point_in_polygon(candidates[, 1], candidates[, 2], polygon)
  d <- ns$distance_to_polyline(candidates[, 1], candidates[, 2], polygon)
  rbind(candidates[which(inside)[1:10], ],
        candidates[which(!inside & d < 1.5 * sigma)[1:10], ],
        candidates[which(!inside & d >= 1.5 * sigma & d < 8 * sigma)[1:10], ])
}))
accuracyPoints <- rbind(designed, unname(mask$points[subset, , drop = FALSE]))
colnames(accuracyPoints) <- c("x", "y")
onSubset <- nrow(designed) + seq_along(subset)
accuracySetup <- setup2
accuracySetup$mask <- accuracyPoints
accuracySetup$distance <- ns$detector_distances(dets, accuracyPoints)
accuracySetup$depth <- ns$detector_depths(dets, accuracyPoints, accuracySetup$distance)
splitHk <- ns$detector_hazards(accuracySetup, theta)$hk[areas, , drop = FALSE]
tReference <- system.time(
  referenceHk <- lambda0 * t(vapply(areas, function(k) {
    polygon <- dets$parts[[k]][[1]]
    apply(accuracyPoints, 1, function(p) reference_probability(p[1], p[2], polygon, sigma))
  }, numeric(nrow(accuracyPoints)))))[["elapsed"]]

if (is.null(old)) old <- whole_polygon_hazards(mask$points[subset, , drop = FALSE])
# Largest relative error where the reference exceeds 1e-12 lambda0, also by
# band of the reference (the routines' absolute tolerance of 1e-8 on the
# unnormalised integral, against H = 2 pi sigma^2, bounds the absolute error
# of a hazard, so small hazards have larger relative errors), and the
# largest absolute error elsewhere.
bands <- c(1e-12, 1e-8, 1e-5, 1e-2, Inf)
error_summary <- function(hk, ref) {
  large <- ref > 1e-12 * lambda0
  relative <- abs(hk / ref - 1)
  band <- cut(ref / lambda0, bands, right = FALSE)
  c(pairs = sum(large), relative = max(relative[large]),
    vapply(split(relative[large], band[large]), function(r) if (length(r)) max(r) else NA, 0),
    absolute = max(abs(hk[!large] - ref[!large])) / lambda0)
}
splitAll <- error_summary(splitHk, referenceHk)
splitSubset <- error_summary(splitHk[, onSubset], referenceHk[, onSubset])
wholeSubset <- error_summary(old$hk, referenceHk[, onSubset])
cat(sprintf("Accuracy of search-area hazards: %d points (30 per area inside/near/far, and the %d timed mask points) x %d areas\n",
            nrow(accuracyPoints), length(subset), length(areas)))
cat(sprintf("  reference checked on a rectangle against pnorm products: largest relative error %.1e (%.1f s for the reference)\n",
            rectangleError, tReference))
cat(sprintf("  normalising integral H / (2 pi sigma^2) - 1 from the routine: %.1e\n",
            old$H / (2 * pi * sigma^2) - 1))
cat("                                 pairs with      largest relative error, by reference / lambda0       largest abs.\n")
cat("                                 ref > 1e-12 l0  all        [1e-12,1e-8) [1e-8,1e-5) [1e-5,1e-2) >= 1e-2  error / l0 elsewhere\n")
row <- function(label, e) cat(sprintf("  %-30s %6d      %9.2e  %9.2e  %9.2e  %9.2e  %9.2e  %9.2e\n", label,
                                      as.integer(e[["pairs"]]), e[["relative"]], e[[3]], e[[4]],
                                      e[[5]], e[[6]], e[["absolute"]]))
row("split path, all points", splitAll)
row("split path, timed subset", splitSubset)
row("convex = FALSE, timed subset", wholeSubset)
cat("  (target: split path within 1e-5 relative)\n\n")

}

## 4. A whole fit -----------------------------------------------------------
if (part(4)) {
tFit <- system.time(fit <- fit_density(obs, mask, nthreads = 2))[["elapsed"]]
cat(sprintf("fit_density(obs, mask, nthreads = 2): %.1f s (target < 300 s), %d likelihood evaluations (%.0f ms each)\n",
            tFit, fit$evaluations, 1000 * tFit / fit$evaluations))
estimates <- ns$estimate_table(fit)
estimates$truth <- truth[c("density", "lambda0", "sigma")]
estimates[, c("estimate", "SE", "lcl", "ucl")] <- signif(estimates[, c("estimate", "SE", "lcl", "ucl")], 4)
print(estimates[, c("parameter", "unit", "truth", "estimate", "SE", "lcl", "ucl")], row.names = FALSE)
}
cat(sprintf("\nTotal run time %.0f s\n", proc.time()[["elapsed"]] - started))
