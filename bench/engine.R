# The model engine against the module's quadrature, and the designs that
# used to cost far more than the simple case, each measured side by side
# in one run. Prints the ratios:
#   1. one set of detector hazards on the fit benchmark design
#      (bench/design.R: ten irregular search areas, four transects, ~3,000
#      mask points), engine against quadrature;
#   2. a whole null half-normal fit of that design, engine against
#      quadrature, with the evaluations each needed (slow: the quadrature
#      fit takes minutes);
#   3. a whole fit with a 2,000-vertex digitised search area against one
#      with a 50-vertex area of the same size;
#   4. a whole hazard-rate fit against a half-normal fit of the design's
#      survey, of the same layout surveyed under a hazard rate, and of the
#      built-in example's survey;
#   5. one evaluation of the log-likelihood of h2 on lambda0 and sigma
#      against the null model.
#
# Usage, from the package root after bash tools/build.sh:
#   R_LIBS=$PWD/.lib Rscript bench/engine.R [repeats [parts]]
# repeats: default 3 (medians; the fits compared with each other, 3 and 4,
# run in turn, repeats times each, so that the machine's load falls on
# both alike; of 2, the engine's fit runs repeats times and the quadrature
# fit, which takes a minute, once); parts: e.g. 1345 (default 12345).
suppressPackageStartupMessages(library(ravelkin))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "design.R"))
settings <- bench_options("12345")
reps <- settings$reps
part <- settings$part
ns <- asNamespace("ravelkin")
threads <- 2L
invisible(list2env(simulated_design(spacing = 32), environment()))
cat(sprintf("Fit benchmark design: %d detectors, %d mask points, %d animals; %d threads\n\n",
            length(dets$names), nrow(mask$points), obs$histories$n, threads))

whole_fit <- function(...) {
  seconds <- system.time(fit <- suppressWarnings(fit_density(..., nthreads = threads)))[["elapsed"]]
  list(fit = fit, seconds = seconds)
}
# Fits of the same survey run in turn, `reps` times each: each fit with the
# median of its times.
whole_fits <- function(fits, reps) {
  runs <- lapply(seq_len(reps), function(r) lapply(fits, function(f) f()))
  lapply(seq_along(fits), function(j) list(
    fit = runs[[1]][[j]]$fit,
    seconds = stats::median(vapply(runs, function(run) run[[j]]$seconds, 0))))
}
line <- function(label, a, b, what = "s") {
  cat(sprintf("  %-34s %10.3f %s   %-12s %10.3f %s   ratio %6.1f\n", label[1], a, what,
              label[2], b, what, b / a))
}

if (part(1)) {
  cat("1. One set of detector hazards (sigma moved a little each repeat)\n")
  for (hazards in c("exact", "quadrature")) {
    setup <- ns$hazard_setup(dets, mask$points, "hn", threads, hazards = hazards)
    invisible(ns$detector_hazards(setup, theta))
    assign(hazards, median_time(function(i)
      ns$detector_hazards(setup, theta * c(1, 1 + 1e-4 * i)), reps))
  }
  line(c("engine", "quadrature"), exact, quadrature)
  cat("\n")
}

if (part(2)) {
  cat("2. Whole null half-normal fit\n")
  e <- whole_fits(list(function() whole_fit(obs, mask)), reps)[[1]]
  q <- whole_fit(obs, mask, control = list(hazards = "quadrature"))
  line(c("engine", "quadrature"), e$seconds, q$seconds)
  cat(sprintf("  evaluations: engine %d (%d sets of hazards), quadrature %d (%d)\n",
              e$fit$evaluations, e$fit$integrals, q$fit$evaluations, q$fit$integrals))
  cat(sprintf("  logLik: engine %.6f, quadrature %.6f; largest difference of estimates %.2g SE\n\n",
              logLik(e$fit), logLik(q$fit),
              max(abs(coef(e$fit) - coef(q$fit)) / sqrt(diag(vcov(e$fit))))))
}

if (part(3)) {
  cat("3. Whole fit, one digitised search area: 2,000 against 50 vertices of the same area\n")
  fits <- whole_fits(lapply(c(50L, 2000L), function(vertices) {
    area <- outline(vertices, if (vertices > 50L) 8 else 0)
    area <- area * sqrt(abs(ns$polygon_signed_area(outline(50L, 0))) /
                          abs(ns$polygon_signed_area(area)))
    d <- survey_detectors(polygons = list(area = area), usage = matrix(1, 1, 5))
    m <- survey_mask(d, buffer = 160, spacing = 20)
    o <- simulate_survey(d, m, density = 2, lambda0 = 0.3, sigma = 40, seed = 2)
    function() whole_fit(o, m)
  }), reps)
  line(c("50 vertices", "2,000"), fits[[1]]$seconds, fits[[2]]$seconds)
  cat(sprintf("  evaluations: %d and %d\n\n", fits[[1]]$fit$evaluations, fits[[2]]$fit$evaluations))
}

if (part(4)) {
  # On the design's half-normal survey the hazard-rate fit's shape z runs
  # off towards a step (its likelihood still rises, slowly, as z grows), so
  # the same layout is also simulated from a hazard rate with z = 4, on
  # which both models are fitted too.
  # The built-in example's survey (fewer points and detectors, simpler
  # shapes) is fitted too, from its statements up to the simulated
  # detections.
  cat("4. Whole fit, hazard-rate against half-normal (each from the data's own start)\n")
  example <- example_survey(here)
  surveys <- list("half-normal survey" = list(obs = obs, mask = mask),
                  "hazard-rate survey (z = 4)" = list(obs = simulated_design(32, "hr", 4)$obs,
                                                      mask = mask),
                  "built-in example's survey" = list(obs = example$detections,
                                                     mask = example$mask))
  for (label in names(surveys)) {
    survey <- surveys[[label]]
    pair <- whole_fits(list(function() whole_fit(survey$obs, survey$mask),
                            function() whole_fit(survey$obs, survey$mask, detectfn = "hr")),
                       reps)
    hn <- pair[[1]]
    hr <- pair[[2]]
    cat(sprintf("  %s: fitted z %.3g\n", label, exp(coef(hr$fit)[["z.(Intercept)"]])))
    line(c("hn", "hr"), hn$seconds, hr$seconds)
    cat(sprintf("  evaluations: hn %d, hr %d; per evaluation hr/hn %.2f\n", hn$fit$evaluations,
                hr$fit$evaluations, (hr$seconds / hr$fit$evaluations) /
                  (hn$seconds / hn$fit$evaluations)))
  }
  cat("\n")
}

if (part(5)) {
  cat("5. One log-likelihood evaluation, h2 on lambda0 and sigma against the null model\n")
  per_evaluation <- function(model, beta) {
    design <- ns$model_design(obs, mask, "hn", model)
    setup <- ns$model_setup(obs, mask, design, threads)
    b <- setNames(numeric(length(design$coefNames)), design$coefNames)
    b[c("lambda0.(Intercept)", "sigma.(Intercept)")] <- log(theta)
    b[names(beta)] <- beta
    median_time(function(i) ns$model_components(setup, b * (1 + 1e-4 * i)), reps)
  }
  null <- per_evaluation(NULL, numeric(0))
  h2 <- per_evaluation(list(lambda0 ~ h2, sigma ~ h2),
                       c(lambda0.h2 = -1, sigma.h2 = 0.3, pmix = 0))
  line(c("null", "h2"), null, h2)
  cat("\n")
}
