# The expected yield of a design against simulated surveys.

# A search area and a transect with uneven effort (0 on one occasion, 2 on
# another), over a mask fine for the kernel.
design_fixture <- function(type) {
  dets <- survey_detectors(polygons = list(a = cbind(c(0, 60, 60, 0), c(0, 0, 60, 60))),
                           transects = list(t = cbind(c(0, 90), c(100, 100))),
                           usage = rbind(c(1, 1, 2), c(1, 0, 1)), type = type)
  list(detectors = dets, mask = survey_mask(dets, buffer = 80, spacing = 12))
}

test_that("expected yields match the means of simulated surveys for every kind of search", {
  # 200 simulated surveys per kind: each expected value must lie within 3
  # Monte Carlo standard errors of the simulated mean. Leaving out the
  # effort, the saturation of binary cells or the competition of exclusive
  # searches moves detections by far more.
  skip_on_cran()
  for (type in c("count", "binary", "exclusive")) {
    f <- design_fixture(type)
    expected <- survey_design(f$detectors, f$mask, density = 6, lambda0 = 0.6, sigma = 25)
    sims <- t(vapply(seq_len(200), function(i) {
      obs <- simulate_survey(f$detectors, f$mask, density = 6, lambda0 = 0.6, sigma = 25,
                             seed = i)
      d <- obs$data
      found <- tapply(as.integer(d$detector), d$animal, function(k) length(unique(k)))
      c(animals = obs$histories$n, detections = nrow(d),
        redetections = nrow(d) - obs$histories$n, multiple = sum(found > 1))
    }, numeric(4)))
    for (what in colnames(sims)) {
      z <- (expected[[what]] - mean(sims[, what])) / (sd(sims[, what]) / sqrt(200))
      expect_lt(abs(z), 3, label = paste(type, what, "z"))
    }
  }
})

test_that("designs are compared side by side, each with its own mask", {
  f <- design_fixture("count")
  doubled <- f$detectors
  doubled$usage <- 2 * doubled$usage
  coarse <- survey_mask(f$detectors, buffer = 80, spacing = 20)
  out <- survey_design(list(once = f$detectors, twice = doubled), list(twice = f$mask, once = coarse),
                       density = 6, lambda0 = 0.6, sigma = 25)
  expect_s3_class(out, "ravelkin_survey_design")
  expect_identical(out$design, c("once", "twice"))
  alone <- survey_design(f$detectors, coarse, density = 6, lambda0 = 0.6, sigma = 25)
  expect_identical(alone$design, "1")
  expect_equal(out[1, "animals"], alone$animals)
  # twice the effort is twice the expected counts, and more animals
  expect_equal(out$detections[2], 2 * survey_design(f$detectors, f$mask, 6, 0.6, 25)$detections)
  expect_gt(out$animals[2], out$animals[1])
  expect_equal(out$redetections, out$detections - out$animals)
  expect_equal(out$rse, 1 / sqrt(pmin(out$animals, out$redetections)))
  expect_output(print(out), "Expected yield of 2 survey designs")
})

test_that("survey_design refuses what it cannot use, naming the argument", {
  f <- design_fixture("count")
  cases <- list(
    list(args = list(detectors = list(f$detectors, 1)), error = "`detectors\\[\\[2\\]\\]` must be made by survey_detectors"),
    list(args = list(mask = list(f$mask, f$mask)), error = "list of 2 masks for 1 designs"),
    list(args = list(density = -1), error = "`density` must be a single positive number"),
    list(args = list(sigma = c(20, 30)), error = "`sigma` must be a single positive number"),
    list(args = list(detectfn = "hr"), error = "needs its shape `z`"),
    list(args = list(detectors = list(a = f$detectors), mask = list(b = f$mask)),
         error = "no mask named \"a\""))
  base <- list(detectors = f$detectors, mask = f$mask, density = 6, lambda0 = 0.6, sigma = 25)
  for (case in cases) {
    args <- base
    args[names(case$args)] <- case$args
    expect_error(do.call(survey_design, args), case$error, info = names(case$args)[1])
  }
})
