# Fits: recovery of the truth, the methods agreeing with each other, and
# faults reported before or after the optimiser.

test_that("fits recover density, lambda0 and sigma within 3 standard errors", {
  skip_on_cran()
  # Search areas alone and transects alone, two seeds each. Estimates on the
  # log scale are close to normal with the standard errors from the
  # Hessian; each lies within 3 of them with probability 0.997. Gross faults
  # in the chain (swapped normalising integrals, misplaced positions, a
  # wrong effort) move an estimate far beyond that.
  truth <- c(D = 4, lambda0 = 1.2, sigma = 40)
  areas <- survey_detectors(list(
    star = cbind(200 + 130 * cos(seq(0, 2 * pi, length.out = 13)[-13]) *
                   rep(c(1, 0.55), 6),
                 200 + 130 * sin(seq(0, 2 * pi, length.out = 13)[-13]) *
                   rep(c(1, 0.55), 6)),
    quad = cbind(c(420, 560, 540, 400), c(10, 40, 170, 150))),
    usage = matrix(1, 2, 3))
  lines <- survey_detectors(transects = list(
    a = cbind(c(0, 150, 300, 450), c(0, 50, 0, 50)),
    b = cbind(c(0, 150, 300, 450), c(150, 200, 150, 200))), usage = matrix(1, 2, 3))
  for (design in list(areas = areas, lines = lines)) for (seed in 1:2) {
    mask <- survey_mask(design, buffer = 160, spacing = 40)
    obs <- simulate_survey(design, mask, truth[["D"]], truth[["lambda0"]],
                           truth[["sigma"]], seed = seed)
    fit <- fit_density(obs, mask, nthreads = 2)
    expect_true(fit$converged)
    z <- (coef(fit) - log(truth)) / sqrt(diag(vcov(fit)))
    expect_true(all(abs(z) < 3), info = paste(design$names[1], seed, "estimates",
      toString(signif(exp(coef(fit)), 4)), "z", toString(round(z, 2))))
  }
})

mixed <- local({
  fit <- NULL
  function() {
    if (is.null(fit)) {
      s <- test_survey(seed = 2, spacing = 40)
      fit <<- fit_density(s$detections, s$mask, nthreads = 2)
    }
    fit
  }
})

test_that("the methods of a fit agree with each other", {
  fit <- mixed()
  beta <- coef(fit)
  expect_named(beta, c("D.(Intercept)", "lambda0.(Intercept)", "sigma.(Intercept)"))
  ll <- logLik(fit)
  expect_identical(attr(ll, "df"), 3L)
  session <- fit$sessions[[1]]
  expect_identical(nobs(fit), session$data$histories$n)
  expect_equal(AIC(fit), -2 * as.numeric(ll) + 2 * 3)
  expect_equal(BIC(fit), -2 * as.numeric(ll) + log(nobs(fit)) * 3)
  se <- sqrt(diag(vcov(fit)))
  expect_equal(confint(fit)[, 1], beta - qnorm(0.975) * se)
  expect_equal(confint(fit, level = 0.9)[, 2], beta + qnorm(0.95) * se)
  table <- summary(fit)$estimates
  expect_equal(table$estimate, unname(exp(beta)))
  expect_equal(table$lcl, unname(exp(confint(fit)[, 1])))
  # D is profiled at its closed form: at the maximum D = n / esa
  expect_equal(exp(beta[[1]]), nobs(fit) / fit$esa)
  mask <- session$mask
  expect_equal(predict(fit)$density, rep(exp(beta[[1]]), nrow(mask$points)))
  expect_equal(predict(fit, "N")$estimate, exp(beta[[1]]) * sum(mask$area))
  # a region within the mask, its edges off the grid lines
  part <- cbind(c(-10, 250, 250, -10), c(-10, -10, 210, 210))
  inside <- mask$points[, 1] < 250 & mask$points[, 1] > -10 &
    mask$points[, 2] < 210 & mask$points[, 2] > -10
  expect_equal(predict(fit, "N", region = part)$estimate,
               exp(beta[[1]]) * sum(mask$area[inside]))
  expect_equal(predict(fit, "esa")$estimate, fit$esa)
  expect_output(print(summary(fit)), "Converged after")
  expect_output(print(fit), "animals/ha")
  where <- activity_centres(fit, animal = 1)
  expect_equal(sum(where$probability), 1)
})

test_that("hazard-rate and exponential fits compare with the half-normal by AIC", {
  skip_on_cran()
  fit <- mixed()
  hr <- fit_density(fit$sessions[[1]]$data, fit$sessions[[1]]$mask, detectfn = "hr",
                    nthreads = 2)
  expect_named(coef(hr), c("D.(Intercept)", "lambda0.(Intercept)", "sigma.(Intercept)", "z.(Intercept)"))
  expect_identical(attr(logLik(hr), "df"), 4L)
  table <- AIC(fit, hr)
  expect_identical(table$df, c(3, 4))
  sims <- simulate(hr, nsim = 2, seed = 3)
  expect_length(sims, 2L)
  expect_s3_class(sims[[1]], "ravelkin_detections")
})

test_that("faults are reported before fitting, and failures after it", {
  s <- test_survey(seed = 2, spacing = 40)
  far <- as_survey_mask(expand.grid(x = seq(5000, 5200, 40), y = seq(0, 200, 40)))
  cases <- list(
    list(quote(fit_density(s$detections, s$mask, detectfn = "xx")), "`detectfn` must be one of"),
    list(quote(fit_density(s$detections, s$mask, start = c(sigma = -1))), "`start` must be a named vector"),
    list(quote(fit_density(s$detections, s$mask, start = c(z = 2))), "lambda0, sigma"),
    list(quote(fit_density(s$detections, s$mask, start = c(sigma = 3, sigma = 400))),
         "`sigma` more than once"),
    list(quote(fit_density(s$detections, s$mask, nthreads = 0)), "`nthreads` must be"),
    list(quote(fit_density(s$detections, s$mask, workers = 1.5)), "`workers` must be"),
    list(quote(fit_density(s$detections, far)), "the mask has no point near detector notched"),
    list(quote(fit_density(data.frame(), s$mask)), "`detections` must be made by survey_detections"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = case[[2]])

  expect_warning(fit <- fit_density(s$detections, s$mask, nthreads = 2,
                                    control = list(maxit = 3)),
                 "stopped before converging")
  expect_false(fit$converged)
  expect_output(print(fit), "did not converge")
  expect_output(print(summary(fit)), "NOT CONVERGED")

  expect_warning(V <- ravelkin:::invert_hessian(matrix(c(1, 1, 1, 1), 2)),
                 "cannot be inverted; standard errors are NA")
  expect_true(all(is.na(V)))
})

test_that("fit = FALSE returns the setup whose objective the fit maximises", {
  fit <- mixed()
  s <- test_survey(seed = 2, spacing = 40)
  setup <- fit_density(s$detections, s$mask, nthreads = 2, fit = FALSE)
  expect_s3_class(setup, "ravelkin_setup")
  expect_identical(setup$coefNames, names(coef(fit)))
  expect_identical(setup$start, fit$start)
  expect_identical(setup$free, c("lambda0.(Intercept)", "sigma.(Intercept)"))
  expect_identical(setup$loglik(coef(fit)), fit$loglik)
  # profiled, the density intercept takes its maximising value: at the
  # estimates the two agree
  expect_equal(setup$loglik(replace(coef(fit), 1, 0), profile = TRUE), fit$loglik,
               tolerance = 1e-12)
  expect_lt(setup$loglik(coef(fit) + c(0, 0.1, 0)), fit$loglik)
  expect_output(print(setup), "set up, not fitted.*Coefficients \\(start\\)")
  # the fit keeps the sessions of its setup: a single survey is one session
  # without a name, which adds what the fit found in it
  expect_length(fit$sessions, 1L)
  expect_null(fit$sessions[[1]]$name)
  own <- c("name", "data", "mask")
  expect_identical(lapply(fit$sessions, `[`, own), lapply(setup$sessions, `[`, own))
  expect_identical(names(fit$sessions[[1]]),
                   c(names(setup$sessions[[1]]), "n", "esa", "animalEsa"))
  expect_identical(fit$sessions[[1]]$n, nobs(fit))
  expect_identical(fit$sessions[[1]]$esa, fit$esa)
})

test_that("the search is scaled by the animals' scores and starts where it is asked to", {
  # curvatures hundreds apart and correlated, as those of sigma and z: the
  # scores' outer product is the curvature itself
  A <- matrix(c(300, -170, -170, 165), 2)
  target <- c(a = 0.4, b = 1.5)
  asked <- list()
  f <- function(b) {
    asked[[length(asked) + 1L]] <<- b
    0.5 * drop(crossprod(b - target, A %*% (b - target)))
  }
  g <- function(b) drop(A %*% (b - target))
  start <- c(a = 0.1, b = 1 / 3)
  control <- list(rel.tol = 1e-12)
  scaled <- ravelkin:::scaled_nlminb(start, f, g, ravelkin:::search_scaling(chol(A)), control)
  expect_identical(asked[[1]], start)
  expect_equal(scaled$par, target, tolerance = 1e-8)
  expect_identical(names(scaled$par), names(start))
  plain <- stats::nlminb(start, f, g, control = control)
  expect_lt(scaled$evaluations[["function"]], plain$evaluations[["function"]])

  # a direction the scores do not inform keeps a unit step, and scores that
  # are not all finite leave the search unscaled
  W <- ravelkin:::search_scaling(cbind(c(3, 4), 0))
  expect_equal(abs(W), diag(c(1 / 5, 1)))
  expect_identical(ravelkin:::search_scaling(cbind(c(1, NaN), 1)), diag(2))
})

test_that("a gradient's step onto impossible values is taken backwards", {
  # the objective's stand-in for a log-likelihood that is not finite lies
  # just beyond a = 0: forward steps there would give an infinite slope
  f <- function(b, probe = FALSE)
    if (b[[1]] > 5e-7) .Machine$double.xmax else sum((b - c(-1, 2))^2)
  slopes <- ravelkin:::coefficient_differences(c("a", "b"))(f, c(a = 0, b = 1))
  expect_equal(unname(slopes), c(2, -2), tolerance = 1e-5)
})

test_that("a fit saved in the layout without sessions is refused by name", {
  fit <- mixed()
  own <- c("data", "mask", "design", "setup")
  old <- unclass(fit)
  old[own] <- fit$sessions[[1]][own]
  old$sessions <- NULL
  class(old) <- "ravelkin_fit"
  calls <- list(print = quote(print(old)), summary = quote(summary(old)),
                predict = quote(predict(old, type = "N")), plot = quote(plot(old)),
                simulate = quote(simulate(old)), gof = quote(gof(old, nsim = 1)),
                activity_centres = quote(activity_centres(old)),
                model_table = quote(model_table(fit, old)))
  for (fun in names(calls))
    expect_error(eval(calls[[fun]]),
                 paste0(fun, ": this fit was made by an earlier version of ravelkin.*",
                        "refit it with fit_density\\(\\)"), info = fun)
})

test_that("argument faults are refused with a message naming the argument", {
  fit <- mixed()
  s <- test_survey(seed = 2, spacing = 40)
  fitting <- function(...) fit_density(s$detections, s$mask, ...)
  cases <- list(
    list(quote(confint(fit, parm = "foo")), "`parm` must name parameters of the fit"),
    list(quote(confint(fit, parm = 5)), "positions 1 to 3, not 5"),
    list(quote(confint(fit, level = 1.5)), "confint: `level` must be a single number between 0 and 1"),
    list(quote(confint(fit, level = 0)), "between 0 and 1"),
    list(quote(predict(fit, level = -0.5)), "predict: `level`"),
    list(quote(predict(fit, type = "N", level = NA)), "predict: `level`"),
    list(quote(summary(fit, level = 95)), "summary: `level`"),
    list(quote(simulate(fit, nsim = 2.5)), "`nsim` must be a single whole number, 1 or more, not 2.5"),
    list(quote(simulate(fit, nsim = -1)), "`nsim` must be a single whole number"),
    list(quote(simulate(fit, nsim = "2")), "`nsim` must be"),
    list(quote(simulate(fit, seed = NA)), "simulate: `seed` must be NULL or a single finite number, not NA"),
    list(quote(fitting(nthreads = 1.5)), "`nthreads` must be a single whole number, 1 or more, not 1.5"),
    list(quote(fitting(verbsoe = TRUE)), "unused argument \\(verbsoe = TRUE\\)"),
    list(quote(fitting(maxit = 3)), "unused argument"),
    list(quote(fitting(control = list(maxitt = 3))), "unknown `control` setting `maxitt`; the settings are maxit"),
    list(quote(fitting(control = list(maxit = 0))), "`control\\$maxit` must be a single whole number, 1 or more"),
    list(quote(fitting(control = list(reltol = -1))), "`control\\$reltol` must be a single number above 0"),
    list(quote(fitting(control = list(reltol = 10))),
         "`control\\$reltol` must be a single number above 0 and below 1 .*, not 10"),
    list(quote(fitting(control = list(3))), "`control` must be a named list"),
    list(quote(fitting(verbose = "yes")), "`verbose` must be TRUE or FALSE"),
    list(quote(fitting(fit = NA)), "`fit` must be TRUE or FALSE"),
    list(quote(plot(fit, animal = c(2, 2))), "`animal` must give one or more distinct animals"),
    list(quote(plot(fit, animal = 999)), "`animal` 999 is not among"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  # what is accepted: parameters by name or position, "D" for "D.(Intercept)"
  expect_identical(rownames(confint(fit, "D")), "D.(Intercept)")
  expect_identical(confint(fit, 2:3), confint(fit)[2:3, ])
  expect_output(print(summary(fit, level = 0.9)), "90% intervals")
})

test_that("plot() of a fit draws every animal asked for, in a frame that holds them", {
  fit <- mixed()
  table <- fit$sessions[[1]]$data$data
  animals <- unique(table$animal)[c(2, 8)]
  grDevices::pdf(NULL)
  grDevices::dev.control("enable")
  plot(fit, animal = animals)
  drawn <- grDevices::recordPlot()[[1]]
  grDevices::dev.off()
  call <- function(e) if (is.list(e[[2]][[1]])) e[[2]][[1]]$name else ""
  window <- Filter(function(e) identical(call(e), "C_plot_window"), drawn)[[1]][[2]]
  xy <- Filter(function(e) identical(call(e), "C_plotXY"), drawn)
  detections <- xy[[length(xy)]][[2]][[2]]
  own <- table[table$animal %in% animals, ]
  expect_equal(sort(detections$x), sort(own$x))
  expect_true(all(own$x >= window[[2]][1] & own$x <= window[[2]][2]))
  expect_true(all(own$y >= window[[3]][1] & own$y <= window[[3]][2]))
})

test_that("progress reaches a handler at every evaluation, and verbose lines name natural-scale values", {
  skip_if_not_installed("progressr")
  s <- test_survey(seed = 2, spacing = 60)
  updates <- 0L
  counter <- progressr::make_progression_handler("counter", enable = TRUE, reporter = list(
    update = function(config, state, progression, ...) updates <<- updates + 1L))
  warned <- character(0)
  fit <- withCallingHandlers(
    progressr::with_progress(fit_density(s$detections, s$mask, nthreads = 2,
                                         verbose = FALSE),
                             handlers = counter, enable = TRUE),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_false(any(grepl("progress", warned)), info = toString(warned))
  expect_gte(updates, fit$evaluations)

  # the lines are messages, so that suppressMessages() silences them
  lines <- capture_messages(printed <- capture.output(fit <- suppressWarnings(
    fit_density(s$detections, s$mask, nthreads = 2, verbose = TRUE))))
  expect_identical(printed, character(0))
  expect_true(any(grepl("^Maximising the likelihood over ", lines)))
  steps <- grep("^  evaluation", lines, value = TRUE)
  expect_gt(length(steps), 10L)
  # the Hessian's evaluations come last; all carry natural-scale names
  expect_false(any(grepl("log\\(", steps)))
  expect_true(all(grepl("lambda0 [0-9.e+-]+  sigma [0-9.e+-]+  D", steps)))
})
