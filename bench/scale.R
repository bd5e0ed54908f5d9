# Designs whose cost used to grow with the wrong quantity, each timed beside
# the simple case it should cost like, in one run. Prints the ratios:
#   1. a search area whose boundary has 2,000 vertices (digitised: a smooth
#      outline with metre-scale jitter) against a 50-vertex polygon of the
#      same area, per evaluation of the detector hazards;
#   2. a 9 km square searched area against a 1 km square, sigma 30 m, mask
#      spacing 20 m, per evaluation of the detector hazards;
#   3. building the mask of two 200 m squares 100 km apart;
#   4. (optional, slow) a whole hazard-rate fit against a half-normal fit
#      on the design of bench/fit.R;
#   5. one evaluation of the detector hazards on that design, hazard-rate
#      (z = 3) against half-normal, with the share of detector-point pairs
#      each integrates.
# and for every design the largest relative error of the hazards against
# the closed form (squares) or against integration over the whole
# trapezoids with nothing skipped (digitised outlines).
#
# Usage, from the package root after installing into .lib:
#   R_LIBS=$PWD/.lib Rscript bench/scale.R [repeats [parts]]
# repeats: default 3; parts: e.g. 123 (default), 4 for the fits, 5.
suppressPackageStartupMessages(library(ravelkin))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "design.R"))
settings <- bench_options("123")
reps <- settings$reps
part <- settings$part
ns <- asNamespace("ravelkin")
threads <- 2L
sigma <- 30

# Median seconds of one evaluation of the detector hazards; each repeat
# moves sigma slightly (within one cell size), so nothing is reused.
time_hazards <- function(setup, theta) {
  invisible(ns$detector_hazards(setup, theta))  # warm-up: cuts the pieces once
  median_time(function(i) ns$detector_hazards(
    setup, theta * c(1, 1 + 1e-4 * i, rep(1, length(theta) - 2L))), reps)
}

# Largest relative error where the reference is above 1e-12 lambda0.
worst <- function(hk, reference) {
  ok <- reference > 1e-12
  max(abs(hk[ok] - reference[ok]) / reference[ok])
}

# Reference hazards of one search area: every trapezoid integrated at every
# point, nothing skipped and no point taken as deep inside.
whole_trapezoids <- function(dets, points, theta) {
  unit <- ns$integration_unit(dets, 1L)
  out <- makegkPolygoncpp(14L, 2L, TRUE, 1L, threads, matrix(theta, 1L), unit$vertexStart,
                          unit$vertices, points)
  colSums(matrix(out$hk, nrow = unit$pieces))
}

scale_to_area <- function(p, area) p * sqrt(area / abs(ns$polygon_signed_area(p)))

theta <- c(lambda0 = 1, sigma = sigma)
cat(sprintf("sigma %g m, %d threads, medians of %d\n\n", sigma, threads, reps))

if (part(1)) {
  coarse <- outline(50, 0)
  fine <- scale_to_area(outline(2000, 2), abs(ns$polygon_signed_area(coarse)))
  designs <- list(`50 vertices` = coarse, `2,000 vertices` = fine)
  cat("1. Digitised boundary against a 50-vertex polygon of the same area\n")
  seconds <- numeric(0)
  for (name in names(designs)) {
    built <- system.time(dets <- survey_detectors(list(designs[[name]])))[["elapsed"]]
    mask <- survey_mask(dets, buffer = 4 * sigma, spacing = 20)
    setup <- ns$hazard_setup(dets, mask$points, "hn", threads)
    seconds[name] <- time_hazards(setup, theta)
    set.seed(3)
    some <- sample(nrow(mask$points), 300)
    reference <- whole_trapezoids(dets, mask$points[some, ], theta)
    error <- worst(ns$detector_hazards(setup, theta)$hk[1, some], reference)
    cat(sprintf("  %-15s %5d pieces (decomposed in %.2f s), %6d mask points: %s per evaluation; worst relative error %.1e\n",
                name, length(dets$pieces[[1]]), built, nrow(mask$points), ms(seconds[name]), error))
  }
  cat(sprintf("  ratio 2,000 / 50 vertices: %.2f (target: within 3)\n\n", seconds[2] / seconds[1]))
}

if (part(2)) {
  cat("2. A 9 km square against a 1 km square, spacing 20 m, buffer 100 m\n")
  seconds <- numeric(0)
  for (side in c(1000, 9000)) {
    dets <- survey_detectors(list(cbind(c(0, side, side, 0), c(0, 0, side, side))))
    mask <- survey_mask(dets, buffer = 100, spacing = 20)
    setup <- ns$hazard_setup(dets, mask$points, "hn", threads)
    name <- sprintf("%g km", side / 1000)
    seconds[name] <- time_hazards(setup, theta)
    hk <- ns$detector_hazards(setup, theta)$hk[1, ]
    x <- mask$points[, 1]; y <- mask$points[, 2]
    exact <- (pnorm((side - x) / sigma) - pnorm(-x / sigma)) *
      (pnorm((side - y) / sigma) - pnorm(-y / sigma))
    cat(sprintf("  %-5s %7d mask points (%d integrated): %s per evaluation, %.3f ms per point; worst relative error %.1e\n",
                name, nrow(mask$points), sum(hk != 1 & hk != 0), ms(seconds[name]),
                1000 * seconds[name] / nrow(mask$points), worst(hk, exact)))
  }
  cat(sprintf("  ratio 9 km / 1 km: %.2f (target: within 15; the perimeter ratio is 9)\n\n",
              seconds[2] / seconds[1]))
}

if (part(3)) {
  cat("3. Mask of two 200 m squares 100 km apart, buffer 100 m, spacing 10 m\n")
  dets <- survey_detectors(list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200)),
                                b = cbind(c(0, 200, 200, 0) + 1e5, c(0, 0, 200, 200))))
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2])
  seconds <- median_time(function(i) survey_mask(dets, buffer = 100, spacing = 10), reps)
  mask <- survey_mask(dets, buffer = 100, spacing = 10)
  peak <- sum(gc()[, 6]) - before
  cat(sprintf("  %d points in %s (target: under 2 s); peak memory above the start %.1f MB\n\n",
              nrow(mask$points), ms(seconds), peak))
}

if (part(4)) {
  cat("4. Whole fits on the design of bench/fit.R, hazard-rate against half-normal\n")
  invisible(list2env(simulated_design(spacing = 32), environment()))
  fits <- list()
  seconds <- numeric(0)
  for (fn in c("hn", "hr")) {
    seconds[fn] <- system.time(fits[[fn]] <- fit_density(obs, mask, detectfn = fn,
                                                         nthreads = threads))[["elapsed"]]
    cat(sprintf("  %s: %.1f s, %d evaluations\n", fn, seconds[fn], fits[[fn]]$evaluations))
  }
  cat(sprintf("  ratio hr / hn: %.2f (target: within 2)\n", seconds[2] / seconds[1]))
}

if (part(5)) {
  cat("5. One evaluation of the hazards on the design of bench/fit.R, hazard-rate against half-normal\n")
  invisible(list2env(simulated_design(spacing = 32), environment()))
  seconds <- numeric(0)
  for (fn in c("hn", "hr")) {
    setup <- ns$hazard_setup(dets, mask$points, fn, threads)
    at <- if (fn == "hn") c(1, 40) else c(1, 40, 3)
    seconds[fn] <- time_hazards(setup, at)
    hk <- ns$detector_hazards(setup, at)$hk
    cat(sprintf("  %s: %s per evaluation, %5.1f%% of %d detector-point pairs integrated\n", fn,
                ms(seconds[fn]), 100 * mean(hk > 0 & hk < at[1]), length(hk)))
  }
  cat(sprintf("  ratio hr / hn: %.2f per evaluation\n", seconds[2] / seconds[1]))
}
