# Fits and simulation studies under a future plan give the numbers of a
# single process.

test_that("a fit under plan(multisession) is identical to one in this session", {
  skip_on_cran()
  skip_if_not_installed("future")
  s <- test_survey(seed = 4, spacing = 40)
  here <- fit_density(s$detections, s$mask, nthreads = 1)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  there <- fit_density(s$detections, s$mask, nthreads = 1)
  split3 <- fit_density(s$detections, s$mask, nthreads = 2, workers = 3)
  for (fit in list(there, split3)) {
    expect_identical(coef(fit), coef(here))
    expect_identical(vcov(fit), vcov(here))
    expect_identical(logLik(fit), logLik(here))
    expect_identical(fit$evaluations, here$evaluations)
  }
})

test_that("workers that lose their chunks get them again", {
  skip_on_cran()
  skip_if_not_installed("future")
  s <- test_survey(seed = 4, spacing = 60)
  setup <- ravelkin:::likelihood_setup(s$detections, s$mask, "hn", nthreads = 1L)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  evaluate <- ravelkin:::distributed_components(setup, 2L)
  theta <- c(1, 40)
  first <- evaluate(theta)
  store <- get("worker_chunks", asNamespace("ravelkin"))
  store$data <- list()           # as a fresh worker would have
  expect_identical(evaluate(theta), first)
  expect_identical(first, ravelkin:::likelihood_components(setup, theta))
})

test_that("a simulation study over the plan's workers matches a sequential one", {
  skip_on_cran()
  skip_if_not_installed("future.apply")
  dets <- survey_detectors(list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
                           usage = matrix(1, 1, 3))
  mask <- survey_mask(dets, buffer = 120, spacing = 40)
  replicate <- function(i) {
    obs <- simulate_survey(dets, mask, density = 4, lambda0 = 1, sigma = 30)
    coef(fit_density(obs, mask, nthreads = 1))
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- future.apply::future_lapply(1:3, replicate, future.seed = 42)
  future::plan(future::multisession, workers = 2)
  parallel <- future.apply::future_lapply(1:3, replicate, future.seed = 42)
  expect_identical(parallel, sequential)
})
