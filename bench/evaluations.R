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

# The example's survey (bench/design.R), its objects made here.
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "design.R"))
invisible(list2env(as.list(example_survey(here)), environment()))
binary <- survey_detectors(polygons = areas, transects = transects, usage = usage,
                           type = "binary")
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
