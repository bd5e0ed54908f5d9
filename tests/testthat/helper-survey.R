# Small survey designs shared by the tests of the modelling interface.

# Fits say up front when they will take over a minute, which on a loaded
# machine even a test's fit may; the tests of that message set the limit.
options(ravelkin.long_fit_seconds = Inf)

# Two search areas (one non-convex with slanted edges, one convex) searched
# on occasions 1-3, and a zigzag transect walked on occasions 2-3, the
# second time twice.
test_design <- function() {
  notched <- cbind(c(0, 260, 300, 180, 120, 20), c(0, 20, 200, 140, 230, 180))
  quad <- cbind(c(420, 560, 540, 400), c(10, 40, 170, 150))
  zigzag <- cbind(c(0, 150, 300, 450), c(380, 430, 380, 430))
  usage <- rbind(notched = c(1, 1, 1), quad = c(1, 1, 0), walk = c(0, 1, 2))
  survey_detectors(polygons = list(notched = notched, quad = quad),
                   transects = list(walk = zigzag), usage = usage)
}

# Detections of the test design from a fixed seed.
test_survey <- function(seed = 1, density = 3, lambda0 = 1, sigma = 40,
                        spacing = 30, detectfn = "hn", z = NULL) {
  detectors <- test_design()
  mask <- survey_mask(detectors, buffer = 4 * sigma, spacing = spacing)
  list(detectors = detectors, mask = mask,
       detections = simulate_survey(detectors, mask, density, lambda0, sigma,
                                    detectfn = detectfn, seed = seed, z = z))
}
