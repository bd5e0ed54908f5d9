# The realised number of animals in a region: the detected ones attributed
# by their activity-centre probabilities plus the expected undetected ones,
# and its interval's coverage of one fixed population surveyed many times.

realised_design <- function() {
  dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
                           usage = matrix(1, 1, 4))
  list(detectors = dets, mask = survey_mask(dets, buffer = 120, spacing = 30),
       truth = c("D.(Intercept)" = log(3), "lambda0.(Intercept)" = log(0.8),
                 "sigma.(Intercept)" = log(30)))
}

test_that("over the whole mask the realised number is n plus density times the undetected area", {
  skip_on_cran()
  d <- realised_design()
  obs <- simulate_survey(d$detectors, d$mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 2)
  fit <- fit_density(obs, d$mask, nthreads = 1)
  D <- exp(coef(fit)[["D.(Intercept)"]])
  undetectedArea <- sum(d$mask$area) - fit$esa
  R <- predict(fit, type = "N", realised = TRUE)
  expect_identical(R$type, "realised N")
  # every detected animal is centred somewhere on the mask
  expect_equal(R$detected, nobs(fit))
  expect_equal(R$undetected, D * undetectedArea, tolerance = 1e-6)
  expect_equal(R$estimate, nobs(fit) + D * undetectedArea, tolerance = 1e-6)
  # the detected animals are counted, not modelled: less uncertain than the
  # expected number, yet more than the Poisson part alone
  E <- predict(fit, type = "N")
  expect_lt(R$SE, E$SE)
  expect_gt(R$SE, sqrt(R$undetected))
  expect_true(R$lcl < R$estimate && R$estimate < R$ucl)
  # a region of the mask holds a share of the detected animals
  part <- predict(fit, type = "N", realised = TRUE,
                  region = cbind(c(-45, 105, 105, -45), c(-45, -45, 255, 255)))
  expect_gt(part$detected, 0)
  expect_lt(part$detected, nobs(fit))
  cases <- list(
    list(call = quote(predict(fit, type = "density", realised = TRUE)),
         error = "`realised` is a number of animals; give type = \"N\""),
    list(call = quote(predict(fit, type = "N", realised = NA)),
         error = "`realised` must be TRUE or FALSE"))
  for (case in cases) expect_error(eval(case$call), case$error, info = case$error)
  conditional <- fit_density(obs, d$mask, likelihood = "conditional", nthreads = 1)
  expect_error(predict(conditional, type = "N", realised = TRUE),
               "needs the density of undetected animals.*likelihood = \"full\"")
})

test_that("realised-N intervals cover the number in the region of one fixed population", {
  skip_on_cran()
  # One population of activity centres, surveyed again and again: the number
  # in the region is fixed, and the realised interval must cover it in about
  # 95% of the surveys. The region's edges are cell edges, so an animal is
  # in the region exactly when its cell's point is. An attribution or a
  # Poisson term left out, or the expected number's variance used instead,
  # moves the coverage or the width far from this.
  d <- realised_design()
  process <- ravelkin:::simulation_model(d$detectors, d$mask, "hn", NULL, d$truth, NULL)
  centres <- ravelkin:::with_seed(11, ravelkin:::simulate_centres(d$mask, process$density))
  region <- cbind(c(-45, 255, 255, -45), c(-45, -45, 255, 255))
  truth <- sum(centres[, 1] > -45 & centres[, 1] < 255 & centres[, 2] > -45 & centres[, 2] < 255)
  replicates <- 80
  results <- t(vapply(seq_len(replicates), function(r) {
    data <- ravelkin:::with_seed(100 + r, ravelkin:::simulate_detections(
      d$detectors, centres, rep(1L, nrow(centres)), process))
    obs <- survey_detections(data, d$detectors, tolerance = 1e-4)
    fit <- fit_density(obs, d$mask, nthreads = 1)
    R <- predict(fit, type = "N", region = region, realised = TRUE)
    E <- predict(fit, type = "N", region = region)
    c(estimate = R$estimate, lcl = R$lcl, ucl = R$ucl, SE = R$SE, expectedSE = E$SE)
  }, numeric(5)))
  coverage <- mean(results[, "lcl"] <= truth & truth <= results[, "ucl"])
  # 0.88 lies 3 binomial standard errors below 0.95 for 80 surveys
  expect_gte(coverage, 0.88)
  # the standard error matches the spread of the estimates (a loose bound:
  # it is conservative where detection varies much within the region)
  ratio <- mean(results[, "SE"]) / stats::sd(results[, "estimate"])
  expect_true(ratio > 0.8 && ratio < 1.6, info = paste("SE / sd", round(ratio, 2)))
  expect_lt(mean(results[, "SE"]), mean(results[, "expectedSE"]))
})
