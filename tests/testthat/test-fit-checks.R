# Fits that their own inputs make doubtful: refused before fitting when the
# data cannot identify the parameters or a history cannot lie on the mask,
# and warned about (never reported as sound) after it.

# Detections of the test design, one row per detection: animal, occasion,
# detector, x, y. The positions lie inside "notched" (x 0-300) and "quad"
# (x 400-560), some 380 m apart.
rows_of <- function(...) {
  d <- do.call(rbind, lapply(list(...), function(r)
    data.frame(animal = r[[1]], occasion = r[[2]], detector = r[[3]],
               x = r[[4]], y = r[[5]])))
  survey_detections(d, test_design())
}
near_a <- list("a", 1, "notched", 100, 50)
near_a2 <- list("a", 2, "notched", 140, 70)
at_quad <- list("a", 2, "quad", 480, 90)

test_that("data that cannot identify the parameters, or histories the mask cannot hold, are refused", {
  mask <- survey_mask(test_design(), buffer = 30, spacing = 20)
  cases <- list(
    list(rows_of(near_a), "only one detection"),
    list(rows_of(near_a, list("b", 2, "quad", 480, 90), list("c", 3, "notched", 200, 100)),
         "no animal was detected more than once \\(3 animals"),
    # 380 m apart, while the mask's buffer is 30 m
    list(rows_of(near_a, near_a2, at_quad, list("b", 1, "quad", 480, 90)),
         "animal a was detected at places 3.*m apart \\(notched \\(occasion 1\\), .*quad \\(occasion 2\\)\\).*check the animal's identifier"))
  for (case in cases)
    expect_error(fit_density(case[[1]], mask, nthreads = 1), case[[2]], info = case[[2]])
})

test_that("a history a little wider than the mask's buffer is warned about, by animal", {
  far <- rows_of(near_a, at_quad, list("b", 1, "notched", 100, 50), list("b", 2, "notched", 150, 60))
  nearest <- function(mask) apply(ravelkin:::detector_distances(far$detectors, mask$points), 2, min)
  cases <- list(
    # buffer, what must happen
    list(30, "error", "no point of the mask lies within .* of all of them"),
    list(100, "warning", "animal a was detected at places .* widen the mask's buffer"),
    list(250, "none", NA))
  for (case in cases) {
    mask <- survey_mask(far$detectors, buffer = case[[1]], spacing = 20)
    run <- function() ravelkin:::check_histories_reach(far$data, mask, nearest(mask))
    switch(case[[2]],
           error = expect_error(run(), case[[3]]),
           warning = expect_warning(run(), case[[3]]),
           none = expect_silent(run()))
  }
})

test_that("a fit on a mask too small or too coarse for the fitted sigma warns, and says what would do", {
  skip_on_cran()
  # sigma 30: a buffer of 30 m cuts off animals the survey detects, a
  # spacing of 80 m is coarser than sigma; a buffer of 4 sigma at a spacing
  # of sigma / 2 gives no warning
  dets <- test_design()
  wide <- survey_mask(dets, buffer = 200, spacing = 10)
  obs <- simulate_survey(dets, wide, density = 3, lambda0 = 1, sigma = 30, seed = 5)
  # (a conditional likelihood's animals have effective areas of their own:
  # its mask is checked as well)
  small <- "mask is too small .* A buffer of about 1[0-9]0 m .*survey_mask\\(detectors, buffer = 1[0-9]0, spacing = 10\\)"
  cases <- list(
    list(buffer = 30, spacing = 10, likelihood = "full", doubts = small),
    list(buffer = 30, spacing = 10, likelihood = "conditional", doubts = small),
    list(buffer = 120, spacing = 80, likelihood = "full",
         doubts = "spacing \\(80 m\\) is coarse for the fitted sigma"),
    list(buffer = 120, spacing = 15, likelihood = "full", doubts = character(0)),
    list(buffer = 120, spacing = 15, likelihood = "conditional", doubts = character(0)))
  for (case in cases) {
    mask <- survey_mask(dets, buffer = case$buffer, spacing = case$spacing)
    warned <- character(0)
    fit <- withCallingHandlers(fit_density(obs, mask, likelihood = case$likelihood,
                                           nthreads = 2),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    info <- paste(case$buffer, case$spacing, case$likelihood)
    for (d in case$doubts) {
      expect_true(any(grepl(d, fit$doubts)), info = info)
      expect_true(any(grepl(d, warned)), info = info)
    }
    if (length(case$doubts) == 0L) expect_length(fit$doubts, 0L)
    expect_identical(length(fit$doubts) > 0L,
                     any(grepl("^WARNING", capture.output(print(fit)))), info = info)
  }
})

test_that("estimates that are not finite are never reported as converged", {
  s <- test_survey(seed = 2, spacing = 60)
  # at sigma = 1e-6 m the survey detects nothing: the fit starts from the
  # data's values instead of staying there (the mask, coarse beside the
  # fitted sigma, is warned about)
  expect_warning(
    expect_message(fit <- fit_density(s$detections, s$mask, nthreads = 2,
                                      start = c(sigma = 1e-6)),
                   "log-likelihood at `start` is .* starting from the values the data suggest"),
    "mask's spacing \\(60 m\\) is coarse")
  expect_true(fit$converged)
  # estimates that are not finite, as where the effective area is 0
  fit$coefficients[["sigma.(Intercept)"]] <- -Inf
  fit$loglik <- NaN
  expect_warning(fit <- ravelkin:::check_fitted(fit),
                 "did not reach finite estimates .* Try `start` values")
  expect_false(fit$converged)
  expect_output(print(summary(fit)), "NOT CONVERGED")
  expect_false(any(grepl("Converged", capture.output(print(summary(fit))))))
  expect_error(simulate(fit), "no finite estimates")
})

test_that("a hazard-rate shape run off towards a step is doubted, a moderate one is not", {
  # Under a near-step kernel (z = 60) the likelihood is flat in z, and
  # where a fit ends beyond 20 depends on the optimiser's path; this one
  # settles near z = 5 and nothing is said. The same fit with z at 40 is
  # doubted.
  s <- test_survey(seed = 1, spacing = 40, detectfn = "hr", z = 60)
  fit <- suppressWarnings(fit_density(s$detections, s$mask, detectfn = "hr"))
  doubted <- function(fit) any(grepl("hazard-rate shape z is estimated at", fit$doubts, fixed = TRUE))
  expect_lt(exp(coef(fit)[["z.(Intercept)"]]), 20)
  expect_false(doubted(fit))
  fit$coefficients[["z.(Intercept)"]] <- log(40)
  expect_warning(fit <- ravelkin:::check_fitted(fit), "hazard-rate shape z is estimated at 40")
  expect_true(doubted(fit))
})
