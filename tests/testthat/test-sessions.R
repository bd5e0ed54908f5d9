# Several surveys in one model: the log-likelihood is the sum over
# sessions, so a model where every parameter is session-specific equals
# separate fits, and `session` is a term of every formula.

two_sessions <- local({
  made <- NULL
  function() {
    if (is.null(made)) {
      dets <- survey_detectors(
        polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200)),
                        b = cbind(c(300, 500, 500, 300), c(0, 0, 150, 150))),
        usage = matrix(1, 2, 4))
      # the second year searched a different layout, with its own mask
      later <- survey_detectors(
        polygons = list(c = cbind(c(0, 250, 250, 0), c(400, 400, 550, 550))),
        transects = list(t = cbind(c(0, 400), c(300, 320))), usage = matrix(1, 2, 3))
      masks <- list(year1 = survey_mask(dets, buffer = 150, spacing = 30),
                    year2 = survey_mask(later, buffer = 150, spacing = 30))
      y1 <- simulate_survey(dets, masks$year1, density = 3, lambda0 = 0.8, sigma = 30, seed = 1)
      y2 <- simulate_survey(later, masks$year2, density = 5, lambda0 = 0.5, sigma = 40, seed = 2)
      made <<- list(y1 = y1, y2 = y2, masks = masks,
                    both = survey_sessions(year1 = y1, year2 = y2))
    }
    made
  }
})

test_that("a fit with every parameter session-specific equals the separate fits", {
  skip_on_cran()
  s <- two_sessions()
  joint <- fit_density(s$both, s$masks, nthreads = 2,
                       model = list(D ~ session, lambda0 ~ session, sigma ~ session))
  one <- fit_density(s$y1, s$masks$year1, nthreads = 2)
  two <- fit_density(s$y2, s$masks$year2, nthreads = 2)
  expect_equal(logLik(joint)[1], logLik(one)[1] + logLik(two)[1], tolerance = 1e-6)
  b <- coef(joint)
  expect_equal(unname(b[c("D.(Intercept)", "lambda0.(Intercept)", "sigma.(Intercept)")]),
               unname(coef(one)), tolerance = 1e-3)
  expect_equal(unname(b[c("D.(Intercept)", "lambda0.(Intercept)", "sigma.(Intercept)")] +
                        b[c("D.sessionyear2", "lambda0.sessionyear2", "sigma.sessionyear2")]),
               unname(coef(two)), tolerance = 1e-3)
  table <- summary(joint)$estimates
  D <- table[table$parameter == "D", ]
  expect_equal(D$estimate, c(exp(coef(one)[[1]]), exp(coef(two)[[1]])), tolerance = 1e-3)
  expect_true(all(startsWith(D$level, c("session year1", "session year2"))))
  expect_identical(nobs(joint), nobs(one) + nobs(two))
  # predictions come per session, from each session's own mask
  N <- predict(joint, type = "N")
  expect_identical(N$session, c("year1", "year2"))
  expect_equal(N$estimate, c(predict(one, type = "N")$estimate,
                             predict(two, type = "N")$estimate), tolerance = 1e-3)
  surface <- predict(joint)
  expect_identical(as.vector(table(surface$session)),
                   c(nrow(s$masks$year1$points), nrow(s$masks$year2$points)))
})

test_that("session enters formulas, and sessions are checked", {
  s <- two_sessions()
  dets <- s$y1$detectors
  cases <- list(
    list(quote(survey_sessions(s$y1, s$y2)), "name every session"),
    list(quote(survey_sessions(a = s$y1, a = s$y2)), "session \"a\" is given twice"),
    list(quote(survey_sessions(a = s$y1, b = dets)), "session \"b\"` must be made by"),
    list(quote(fit_density(s$both, list(year1 = s$masks$year1))),
         "a list of masks named by the sessions"),
    list(quote(fit_density(s$y1, s$masks)), "give one mask"),
    list(quote(fit_density(s$y1, s$masks$year1, model = list(D ~ session))),
         "uses `session`, which is not"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                                   info = deparse(case[[1]]))
  expect_output(print(s$both), "year2")
})

test_that("a fit of sessions keeps each one's own data, and compares only with fits of them all", {
  skip_on_cran()
  s <- two_sessions()
  fit <- fit_density(s$both, s$masks, nthreads = 2)
  expect_identical(vapply(fit$sessions, `[[`, "", "name"), c("year1", "year2"))
  expect_identical(lapply(fit$sessions, `[[`, "mask"), unname(s$masks))
  expect_identical(lapply(fit$sessions, `[[`, "data"), list(s$y1, s$y2))
  expect_identical(sum(vapply(fit$sessions, `[[`, 1L, "n")), nobs(fit))
  expect_equal(sum(vapply(fit$sessions, `[[`, 0, "esa")), fit$esa)
  # detections that differ only in the second session are other data
  other <- fit
  other$sessions[[2]]$data <- simulate_survey(s$y2$detectors, s$masks$year2, density = 5,
                                              lambda0 = 0.5, sigma = 40, seed = 3)
  expect_error(model_table(fit, other), "fit 2 is not of the same detections")
  expect_identical(nrow(model_table(fit, fit)), 2L)
})

test_that("simulate() on a fit of sessions draws every session from its own design", {
  skip_on_cran()
  s <- two_sessions()
  fit <- fit_density(s$both, s$masks, model = list(D ~ session), nthreads = 2)
  sims <- simulate(fit, nsim = 2, seed = 1)
  expect_s3_class(sims[[1]], "ravelkin_sessions")
  expect_named(sims[[2]], c("year1", "year2"))
  expect_identical(sims[[1]]$year2$detectors$names, c("c", "t"))
  expect_identical(simulate(fit, nsim = 2, seed = 1), sims)
})
