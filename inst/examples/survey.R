# Density from an area-search and transect survey, with the package's
# modelling interface: lay out the survey, simulate its detections from a
# fixed seed (your own data would come in as a table instead), fit the
# half-normal and hazard-rate models and two with a covariate on detection,
# compare them in a table, fit the same design recorded as binary data
# (at most one detection of an animal per search), and draw a figure.
#
#   Rscript survey.R [figure.png]
#
# The figure goes to the path given, or to a temporary file.
library(ravelkin)
started <- proc.time()[["elapsed"]]
figure <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(figure)) figure <- tempfile("survey-", fileext = ".png")

# Two irregular search areas (slanted edges, 12 and 10 vertices, non-convex)
# and a convex one, searched on occasions 1-3; two transects walked on
# occasions 2-4, the second twice on occasion 4. Coordinates in metres.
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
detectors <- survey_detectors(polygons = areas, transects = transects, usage = usage)
print(detectors)
mask <- survey_mask(detectors, buffer = 160, spacing = 40)
print(mask)

# A survey simulated from known values; with real data this is
# survey_detections(your_table, detectors).
truth <- c(D = 3, lambda0 = 0.9, sigma = 40)
detections <- simulate_survey(detectors, mask, density = truth[["D"]],
                              lambda0 = truth[["lambda0"]], sigma = truth[["sigma"]],
                              seed = 20261216)
print(detections)

hn <- fit_density(detections, mask, detectfn = "hn")
# The hazard-rate model starts from the half-normal estimates; its heavy
# tail makes each likelihood evaluation several times dearer.
hr <- fit_density(detections, mask, detectfn = "hr", start = hn)
# Covariates on lambda0 reuse the half-normal integrals, so they cost little:
# a learned response (b: detected before) and the kind of detector (search
# area or transect).
learned <- fit_density(detections, mask, model = list(lambda0 ~ b), start = hn)
by_kind <- fit_density(detections, mask, model = list(lambda0 ~ kind), start = hn)
print(summary(hn))
cat("\nTrue values: ", paste(names(truth), truth, sep = " = ", collapse = ", "), "\n")
cat("\nModel comparison:\n")
print(model_table(hn = hn, hr = hr, `hn, lambda0 ~ b` = learned,
                  `hn, lambda0 ~ kind` = by_kind))
cat("\nExpected number of animals in the mask:\n")
print(predict(hn, type = "N"), row.names = FALSE)

# The same design with binary records: each search notes whether an animal
# was found (once, where it was first seen), not how often.
binary <- survey_detectors(polygons = areas, transects = transects, usage = usage,
                           type = "binary")
binary_detections <- simulate_survey(binary, mask, density = truth[["D"]],
                                     lambda0 = truth[["lambda0"]], sigma = truth[["sigma"]],
                                     seed = 20261217)
cat("\nBinary searches:\n")
print(summary(fit_density(binary_detections, mask, detectfn = "hn")))

# The survey with its detections, and where the most often detected
# animal's activity centre lies.
busiest <- names(which.max(table(detections$data$animal)))
grDevices::png(figure, width = 1400, height = 620, res = 110)
graphics::par(mfrow = c(1, 2), mar = c(4, 4, 3, 1))
plot(hn)
plot(hn, animal = busiest)
invisible(grDevices::dev.off())
cat(sprintf("\nFigure: %s\nTotal time %.0f s on %d threads\n", figure,
            proc.time()[["elapsed"]] - started, RcppParallel::defaultNumThreads()))
