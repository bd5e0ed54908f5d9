# Evaluations per fit: how many times each fit of the built-in example's
# survey evaluated the log-likelihood (and how many of those needed a new
# set of detector integrals), with its time and log-likelihood, for every
# detection function, the common detection models, a conditional
# likelihood and binary searches. Run it on two builds to compare them:
# the evaluations do not depend on the machine's load, the times do.
#
# Usage, from the package root after bash tools/build.sh:
#   R_LIBS=$PWD/.lib Rscript bench/evaluations.R
suppressPackageStartupMessages(library(ravelkin))

blob <- function(x0, y0, radii) {
  angle <- seq(0, 2 * pi, length.out = length(radii) + 1L)[-1L] + 0.1
  cbind(x = round(x0 + radii * cos(angle), 1), y = round(y0 + radii * sin(angle), 1))
}
areas <- list(
  marsh = blob(150, 150, c(120, 80, 130, 60, 110, 140, 70, 120, 90, 130, 65, 115)),
  glade = cbind(x = c(420, 520, 600, 640, 610, 560, 520, 480, 450, 400),
                y = c(40, 20, 60, 150, 240, 170, 250, 230, 140, 120)),
  field = cbind(x = c(720, 870, 850, 740), y = c(30, 50, 200, 180)))
transects <- list(
  ridge = cbind(x = c(0, 250, 500, 750), y = c(420, 470, 430, 480)),
  track = cbind(x = c(950, 980, 960), y = c(0, 250, 500)))
usage <- rbind(matrix(c(1, 1, 1, 0), 3, 4, byrow = TRUE),
               matrix(c(0, 1, 1, 1), 2, 4, byrow = TRUE))
usage[5, 4] <- 2
counts <- survey_detectors(polygons = areas, transects = transects, usage = usage)
binary <- survey_detectors(polygons = areas, transects = transects, usage = usage,
                           type = "binary")
mask <- survey_mask(counts, buffer = 160, spacing = 40)
detections <- simulate_survey(counts, mask, density = 3, lambda0 = 0.9, sigma = 40,
                              seed = 20261216)
binaryDetections <- simulate_survey(binary, mask, density = 3, lambda0 = 0.9, sigma = 40,
                                    seed = 3)

fits <- list(
  "hn" = function() fit_density(detections, mask, detectfn = "hn"),
  "hr" = function() fit_density(detections, mask, detectfn = "hr"),
  "ex" = function() fit_density(detections, mask, detectfn = "ex"),
  "lambda0 ~ b" = function() fit_density(detections, mask, model = list(lambda0 ~ b)),
  "lambda0, sigma ~ kind" = function()
    fit_density(detections, mask, model = list(lambda0 ~ kind, sigma ~ kind)),
  "lambda0 ~ h2" = function() fit_density(detections, mask, model = list(lambda0 ~ h2)),
  "conditional" = function() fit_density(detections, mask, likelihood = "conditional"),
  "binary" = function() fit_density(binaryDetections, mask))

cat(sprintf("%-22s %11s %9s %8s %16s\n", "fit", "evaluations", "integrals", "seconds",
            "logLik"))
for (name in names(fits)) {
  seconds <- system.time(fit <- suppressWarnings(fits[[name]]()))[["elapsed"]]
  cat(sprintf("%-22s %11d %9d %8.2f %16.6f\n", name, fit$evaluations, fit$integrals,
              seconds, as.numeric(logLik(fit))))
}
