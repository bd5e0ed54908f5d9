# Cost of density models and of several sessions on the fit benchmark
# design (ten irregular search areas, four transects, about 3,000 mask
# points, half-normal), each ratio measured in this run:
#   D ~ cov1 + cov2 (two mask covariates) against D ~ 1, whole fits   (target 1.5)
#   two sessions against one session, whole fits                      (target 2.2)
#
# Usage, from the package root after bash tools/build.sh:
#   R_LIBS=$PWD/.lib Rscript bench/density.R
suppressPackageStartupMessages(library(ravelkin))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "design.R"))
dets <- survey_layout()
base <- survey_mask(dets, buffer = 4 * truth[["sigma"]], spacing = 32)
# two covariates over the mask: a smooth gradient and a two-level soil
p <- base$points
covariates <- data.frame(
  cov1 = as.vector(scale(sin(p[, 1] / 700) + p[, 2] / 1500)),
  cov2 = factor(ifelse(p[, 1] + p[, 2] > median(p[, 1] + p[, 2]), "sand", "clay")))
mask <- as_survey_mask(base, covariates = covariates)
coefficients <- c("D.(Intercept)" = log(2), "D.cov1" = 0.4, "D.cov2sand" = 0.5,
                  "lambda0.(Intercept)" = 0, "sigma.(Intercept)" = log(truth[["sigma"]]))
model <- list(D ~ cov1 + cov2)
one <- simulate_survey(dets, mask, model = model, coefficients = coefficients, seed = 1)
two <- simulate_survey(dets, mask, model = model, coefficients = coefficients, seed = 2)
cat(sprintf("Design: %d detectors, %d mask points; %d and %d animals detected\n\n",
            length(dets$names), nrow(mask$points), one$histories$n, two$histories$n))

timed <- function(expr) {
  elapsed <- system.time(fit <- suppressWarnings(expr))[["elapsed"]]
  list(fit = fit, elapsed = elapsed)
}
flat <- timed(fit_density(one, mask, nthreads = 2))
covs <- timed(fit_density(one, mask, model = model, nthreads = 2))
both <- timed(fit_density(survey_sessions(a = one, b = two), mask, nthreads = 2))
line <- function(label, run, against = NULL)
  cat(sprintf("  %-34s %7.1f s  %3d evaluations, %3d sets of integrals%s\n", label,
              run$elapsed, run$fit$evaluations, run$fit$integrals,
              if (is.null(against)) "" else sprintf(", ratio %.2f", run$elapsed / against$elapsed)))
cat("Whole fits (2 threads)\n")
line("D ~ 1, one session", flat)
line("D ~ cov1 + cov2, one session", covs, flat)
cat("    (target within 1.5 of D ~ 1)\n")
line("D ~ 1, two sessions", both, flat)
cat("    (target within 2.2 of one session)\n")
cat("\nEstimates of D ~ cov1 + cov2 (truth 0.4, 0.5):",
    paste(sprintf("%s %.3f", names(coef(covs$fit))[2:3], coef(covs$fit)[2:3]), collapse = ", "), "\n")
