# Density of a population from an area-search survey and a transect survey:
# simulate both surveys from a fixed seed, fit the model by maximum
# likelihood, print the estimates beside the truth and draw a figure.
#
#   Rscript survey.R [figure.png]
#
# The simulation, likelihood and figure code are internal functions of the
# package (files R/simulate-survey.R, R/survey-likelihood.R, R/fit-survey.R,
# R/plot-survey.R), fetched here from its namespace by internal(); they show
# how the five exported routines are put together.
library(ravelkin)
started <- proc.time()[["elapsed"]]
figure <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(figure)) figure <- "survey.png"
nthreads <- RcppParallel::defaultNumThreads()
internal <- function(name) get(name, envir = asNamespace("ravelkin"))

# The layout: three search areas (one C-shaped, integrated with
# convex = FALSE) searched on occasions 1-4 and three zigzag transects walked
# on occasions 5-7, in metres; a habitat mask of 50 m spacing within 200 m of
# the detectors. The spacing equals sigma, coarse enough to keep the
# non-convex integrals within budget (see the cost printed below).
design <- internal("example_design")(nonconvex = TRUE, spacing = 50, buffer = 200)
truth <- c(density = 1.2, lambda0 = 1.2, sigma = 50)   # animals/ha, -, m
cat(sprintf("Threads: %d (RcppParallel::defaultNumThreads())\n", nthreads))
cat(sprintf("Mask: %d points, %g m apart, %.1f ha\n", nrow(design$mask),
            design$spacing, nrow(design$mask) * design$cellArea))

simulation <- internal("simulate_survey")(design, truth[["density"]],
                                          truth[["lambda0"]], truth[["sigma"]],
                                          seed = 20240611)
histories <- internal("capture_histories")(simulation$detections, design)
kind <- unlist(lapply(design$groups, function(g) rep(g$kind, length(g$shapes))))
detectionKind <- kind[simulation$detections$detector]
animalsBy <- tapply(simulation$detections$animal, detectionKind,
                    function(a) length(unique(a)))
N <- nrow(simulation$centres)
cat(sprintf("Population: %d animals, %.2f per ha\n", N,
            N / (nrow(design$mask) * design$cellArea)))
cat(sprintf("Detected: %d animals, %d in the area searches, %d on the transects, %d in both\n",
            histories$n, animalsBy[["polygon"]], animalsBy[["transect"]],
            animalsBy[["polygon"]] + animalsBy[["transect"]] - histories$n))
cat(sprintf("Detections: %d in the area searches, %d on the transects\n\n",
            sum(detectionKind == "polygon"), sum(detectionKind == "transect")))

timer <- internal("routine_timer")()
fit <- internal("fit_survey")(design, histories,
                              internal("start_values")(simulation$detections),
                              nthreads, timer)
fitSeconds <- proc.time()[["elapsed"]] - started   # simulation included

cat(sprintf("\nEstimates (%d likelihood evaluations, log L = %.3f, optim convergence %d):\n",
            fit$evaluations, fit$loglik, fit$convergence))
table <- data.frame(parameter = fit$estimates$parameter,
                    unit = c("animals/ha", "detections/occasion", "m"),
                    true = unname(truth), fit$estimates[, -1])
print(format(table, digits = 4), row.names = FALSE)

# Cost of the non-convex path, one integral at a time (1 thread) at mask
# points within 100 m of the polygon: the example's C-shape, and the same
# shape with its notch edges moved off the integrator's bisection points.
cshape <- Filter(function(g) !g$convex, design$groups)[[1]]$shapes$cshape
near <- design$mask[internal("distance_to_polyline")(design$mask[, 1], design$mask[, 2],
                                                     cshape) < 100, , drop = FALSE]
perIntegral <- function(shape, points) {
  seconds <- system.time(makegkPolygoncpp(14L, 2L, FALSE, 1L, 1L,
                                          cbind(truth[["lambda0"]], truth[["sigma"]]),
                                          c(0L, nrow(shape)), shape, points))[["elapsed"]]
  1000 * seconds / nrow(points)
}
generic <- cshape
generic[4:5, "x"] <- 690
generic[3:4, "y"] <- 60
generic[5:6, "y"] <- 140
fast <- perIntegral(cshape, near)
slow <- perIntegral(generic, near[round(seq(1, nrow(near), length.out = 6)), ])
integrals <- 2 * fit$evaluations * nrow(near)   # makegk and hdot, per evaluation
cat(sprintf(paste0(
  "\nNon-convex path, ms per integral within 100 m of the polygon: %.1f for the example's\n",
  "C-shape, %.0f with its notch at x = 690, y = 60..140. The fit evaluated %d integrals at\n",
  "those points; with the second shape they alone would take about %.1f minutes on %d threads.\n"),
  fast, slow, integrals, integrals * slow / 1000 / 60 / nthreads, nthreads))

# Figure: one animal's activity-centre density from polygonfxicpp at the
# estimates, first over the mask to find where it lies, then on a fine grid
# there. The animal shown is the most detected of those found in both
# surveys (or of all, if none was).
estimate <- setNames(fit$estimates$estimate, fit$estimates$parameter)
kindsPerAnimal <- tapply(detectionKind, simulation$detections$animal,
                         function(k) length(unique(k)))
counts <- table(simulation$detections$animal)
candidates <- names(which(kindsPerAnimal == 2))
if (!length(candidates)) candidates <- names(counts)
chosen <- as.integer(candidates[which.max(counts[candidates])])
animal <- match(chosen, histories$animal)
window <- internal("activity_window")(animal, histories, design, estimate[["lambda0"]],
                                      estimate[["sigma"]], nthreads, timer)
density <- internal("activity_density")(animal, histories, design, estimate[["lambda0"]],
                                        estimate[["sigma"]], window, cells = 40L,
                                        nthreads = nthreads, timer = timer)
grDevices::png(figure, width = 1800, height = 900, res = 150)
internal("plot_survey")(design, simulation, histories, density, animal)
invisible(grDevices::dev.off())

cat(sprintf("\nTime per routine (%d threads, fit and figure):\n", nthreads))
print(internal("timer_table")(timer), row.names = FALSE)
cat(sprintf("\nFigure written to %s\n", figure))
cat(sprintf("Total run time: %.0f s (simulation and fit %.0f s)\n",
            proc.time()[["elapsed"]] - started, fitSeconds))
