# Cost of detection models against the null model on the fit benchmark
# design (ten irregular search areas, four transects, about 3,000 mask
# points, half-normal): per likelihood evaluation and per whole fit, each
# ratio measured in this run against the null model.
#   lambda0 ~ t + b     needs no new integrals            (target 1.3)
#   sigma ~ habitat     a two-level detector covariate    (target 2.2)
#   lambda0 ~ h2, sigma ~ h2   two latent classes          (target 2.3)
#
# Usage, from the package root after bash tools/build.sh:
#   R_LIBS=$PWD/.lib Rscript bench/models.R [repeats [fits]]
# repeats: timings per evaluation (default 3); fits: 1 to also time whole
# fits (default 1), 0 to skip them.
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 3L
fits <- if (length(args) >= 2) as.integer(args[2]) else 1L
suppressPackageStartupMessages(library(ravelkin))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "design.R"))
invisible(list2env(simulated_design(spacing = 32), environment()))
K <- length(dets$names)
# a two-level habitat for the search areas (and transects), alternating
dets$covariates <- data.frame(habitat = factor(rep(c("open", "scrub"), length.out = K)))
obs$detectors <- dets

models <- list(
  null = list(),
  "lambda0 ~ t + b" = list(lambda0 ~ t + b),
  "sigma ~ habitat" = list(sigma ~ habitat),
  "h2 on lambda0 and sigma" = list(lambda0 ~ h2, sigma ~ h2))
targets <- c(NA, 1.3, 2.2, 2.3)

cat(sprintf("Design: %d detectors, %d mask points, %d animals, %d detections; %d repeats\n\n",
            K, nrow(mask$points), obs$histories$n, nrow(obs$data), reps))

# One evaluation from scratch (no integrals kept from an earlier one) at
# coefficients near the truth, of the objective a fit maximises (its setup,
# fit_density(fit = FALSE)); each repeat moves sigma a little so that
# nothing is reused.
evaluation_time <- function(model) {
  setup <- fit_density(obs, mask, "hn", model, nthreads = 2, fit = FALSE)
  beta <- stats::setNames(numeric(length(setup$coefNames)), setup$coefNames)
  beta[["lambda0.(Intercept)"]] <- log(truth[["lambda0"]])
  beta[["sigma.(Intercept)"]] <- log(truth[["sigma"]])
  if ("lambda0.h2" %in% names(beta)) beta[["lambda0.h2"]] <- -1
  if ("sigma.h2" %in% names(beta)) beta[["sigma.h2"]] <- 0.3
  median_time(function(i) {
    b <- beta
    b[["sigma.(Intercept)"]] <- b[["sigma.(Intercept)"]] + 1e-4 * i
    setup$loglik(b)
  }, reps)
}

cat("Per likelihood evaluation (2 threads)\n")
perEvaluation <- vapply(models, evaluation_time, 0)
for (j in seq_along(models))
  cat(sprintf("  %-26s %s  ratio to null %.2f%s\n", names(models)[j], ms(perEvaluation[j]),
              perEvaluation[j] / perEvaluation[1],
              if (is.na(targets[j])) "" else sprintf("  (target %.1f)", targets[j])))

if (fits > 0) {
  cat("\nWhole fit (2 threads), each started from the null fit but the null itself\n")
  timeNull <- system.time(null <- fit_density(obs, mask, nthreads = 2))[["elapsed"]]
  cat(sprintf("  %-26s %8.1f s  %3d evaluations, %3d sets of integrals\n", "null",
              timeNull, null$evaluations, null$integrals))
  for (j in seq_along(models)[-1]) {
    elapsed <- system.time(fit <- suppressWarnings(
      fit_density(obs, mask, model = models[[j]], start = null, nthreads = 2)))[["elapsed"]]
    cat(sprintf("  %-26s %8.1f s  %3d evaluations, %3d sets of integrals, ratio to null %.2f\n",
                names(models)[j], elapsed, fit$evaluations, fit$integrals, elapsed / timeNull))
  }
}
