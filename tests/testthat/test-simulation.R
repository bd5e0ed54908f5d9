# Simulated surveys against the integrated hazards that the likelihood uses.

test_that("simulated counts match the integrated hazards, detector by detector", {
  # Given the centres, each detector's total count is Poisson with mean the
  # sum over animals and occasions of effort x hk(centre). z = (observed -
  # expected) / sqrt(expected) is about standard normal; |z| < 4 fails with
  # probability about 6e-5 per detector for a correct simulator, while a
  # wrong normalisation (a factor 2 in lambda0, a wrong integral along
  # transects, detections kept in a non-convex area's notch) moves z by tens.
  for (fn in c("hn", "ex", "hr")) {
    s <- test_survey(seed = 11, density = 12, lambda0 = 1.5, sigma = 35, spacing = 40,
                     detectfn = fn, z = if (fn == "hr") 5)
    sim <- s$detections$simulation
    setup <- ravelkin:::hazard_setup(s$detectors, sim$centres, fn, nthreads = 2L, skip = FALSE)
    hk <- ravelkin:::detector_hazards(setup, sim$truth[-1])$hk
    expected <- rowSums(hk) * rowSums(s$detectors$usage)
    observed <- tabulate(as.integer(s$detections$data$detector), 3)
    z <- (observed - expected) / sqrt(expected)
    expect_true(all(expected > 50), info = fn)
    expect_true(all(abs(z) < 4), info = paste(fn, "z =", toString(round(z, 2))))
  }
})

test_that("recorded positions follow the kernel within a search area", {
  # One animal at the centre of a large square: positions are bivariate
  # normal with sd sigma (the square holds all but 1e-9 of the kernel).
  dets <- survey_detectors(list(sq = cbind(c(-300, 300, 300, -300), c(-300, -300, 300, 300))))
  mask <- as_survey_mask(data.frame(x = 0, y = 0, area = 1e-8))   # a 1 cm cell
  sims <- simulate_survey(dets, mask, density = 5e9, lambda0 = 20, sigma = 50, seed = 4)
  xy <- as.data.frame(sims)[, c("x", "y")]
  expect_gt(nrow(xy), 500)
  expect_equal(sd(xy$x), 50, tolerance = 0.1)
  expect_equal(sd(xy$y), 50, tolerance = 0.1)
})

test_that("a seed gives the same survey and leaves the session's stream alone", {
  dets <- test_design()
  mask <- survey_mask(dets, buffer = 100, spacing = 50)
  set.seed(99)
  before <- .Random.seed
  a <- simulate_survey(dets, mask, 3, 1, 40, seed = 5)
  expect_identical(.Random.seed, before)
  expect_identical(a, simulate_survey(dets, mask, 3, 1, 40, seed = 5))
  expect_error(simulate_survey(dets, mask, 3, 1, 40, detectfn = "hr"), "needs its shape `z`")
  expect_error(simulate_survey(dets, mask, -1, 1, 40), "`density` must be a single positive")
})

test_that("simulation arguments are refused before any work, naming the argument", {
  dets <- test_design()
  mask <- survey_mask(dets, buffer = 100, spacing = 50)
  cases <- list(
    # c() of the arguments would have renamed a vector's elements (density1, ...)
    list(quote(simulate_survey(dets, mask, c(1, 50), 1, 40)),
         "`density` must be a single positive number, not c\\(1, 50\\)"),
    list(quote(simulate_survey(dets, mask, 3, c(0.5, 5), 40)),
         "`lambda0` must be a single positive number, not c\\(0.5, 5\\)"),
    list(quote(simulate_survey(dets, mask, 3, 1, c(40, 60))), "`sigma` must be a single positive"),
    list(quote(simulate_survey(dets, mask, 3, 1, 40, detectfn = "hr", z = c(2, 3))),
         "`z` must be a single positive"),
    list(quote(simulate_survey(dets, mask, 3, 1, 40, seed = NA)),
         "simulate_survey: `seed` must be NULL or a single finite number, not NA"),
    list(quote(simulate_survey(dets, mask, 3, 1, 40, seed = "x")), "`seed` must be NULL"),
    # sizes that would run for hours: refused with the figure and the cause
    list(quote(simulate_survey(dets, mask, 1e9, 1, 40)),
         "population expected over the mask .* is [0-9.e+]+ animals, more than the 1e\\+06 .* lower the density"),
    list(quote(simulate_survey(dets, mask, 3, 1e8, 40)),
         "drew [0-9.e+]+ detections of [0-9]+ animals, more than the 1e\\+07 .*`lambda0`"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse1(case[[1]]))
})
