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

test_that("sessions in different coordinate systems are refused, not read as one", {
  skip_if_not_installed("sf")
  # the same plot's outline read in two UTM zones: both in metres, but the
  # numbers of one system mean other places in the other
  plot <- cbind(c(0, 200, 200, 0, 0), c(0, 0, 200, 200, 0)) + rep(c(5e5, 4e6), each = 5)
  session <- function(epsg, seed) {
    layer <- sf::st_sf(name = "p", geometry = sf::st_sfc(sf::st_polygon(list(plot)), crs = epsg))
    dets <- survey_detectors(layer, usage = matrix(1, 1, 3))
    simulate_survey(dets, survey_mask(dets, buffer = 100, spacing = 40), density = 3,
                    lambda0 = 0.8, sigma = 30, seed = seed)
  }
  zone11 <- session(32611, 1)
  expect_s3_class(survey_sessions(a = zone11, b = session(32611, 2)), "ravelkin_sessions")
  expect_error(survey_sessions(a = zone11, b = session(32610, 2)),
               "session \"b\" is in .*32610.*session \"a\" in .*32611.*must share one coordinate system")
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

# Two sessions that differ in all that a method could take from the first
# alone: "north" searched a large square at a low density, "south" a small
# one 1 km east at three times the density; each has its own mask.
north_south <- local({
  made <- NULL
  function() {
    if (is.null(made)) {
      square <- function(x0, side) cbind(x0 + c(0, side, side, 0), c(0, 0, side, side))
      north <- survey_detectors(polygons = list(a = square(0, 400)), usage = matrix(1, 1, 4))
      south <- survey_detectors(polygons = list(b = square(1000, 100)), usage = matrix(1, 1, 4))
      masks <- list(north = survey_mask(north, buffer = 150, spacing = 20),
                    south = survey_mask(south, buffer = 150, spacing = 20))
      both <- survey_sessions(
        north = simulate_survey(north, masks$north, density = 2, lambda0 = 1, sigma = 30, seed = 1),
        south = simulate_survey(south, masks$south, density = 6, lambda0 = 1, sigma = 30, seed = 2))
      made <<- list(detectors = list(north = north, south = south), masks = masks, both = both,
                    fit = fit_density(both, masks, nthreads = 2))
    }
    made
  }
})

test_that("every session's mask is checked against its own fit, and a doubt names its sessions", {
  skip_on_cran()
  s <- north_south()
  # sigma is about 32 m. A buffer of 60 m cuts about 4% off the south's
  # small effective area but 0.4% off both sessions' together; a spacing
  # of 60 m is coarse.
  mask <- function(session, buffer = 150, spacing = 20)
    survey_mask(s$detectors[[session]], buffer = buffer, spacing = spacing)
  cases <- list(
    list(masks = list(north = mask("north"), south = mask("south", buffer = 60)),
         doubts = "^session \"south\": the mask is too small .* about 4(\\.[0-9])?% .*buffer = 1[0-9]0, spacing = 20\\)"),
    list(masks = list(north = mask("north"), south = mask("south", spacing = 60)),
         doubts = "^session \"south\": the mask's spacing \\(60 m\\) is coarse"),
    list(masks = list(north = mask("north", spacing = 60), south = mask("south")),
         doubts = "^session \"north\": the mask's spacing \\(60 m\\) is coarse"),
    # the same doubt about both is said once
    list(masks = list(north = mask("north", spacing = 60), south = mask("south", spacing = 60)),
         doubts = "^sessions \"north\", \"south\": the mask's spacing \\(60 m\\) is coarse"),
    list(masks = s$masks, doubts = character(0)))
  for (case in cases) {
    warned <- character(0)
    fit <- withCallingHandlers(fit_density(s$both, case$masks, nthreads = 2),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    info <- paste(case$doubts, collapse = "")
    expect_length(fit$doubts, length(case$doubts))
    for (d in case$doubts) expect_match(fit$doubts, d, all = FALSE, info = info)
    expect_identical(warned, sprintf("fit_density: %s", fit$doubts), info = info)
  }
})

test_that("a conditional fit simulates and checks each session at its own derived density", {
  skip_on_cran()
  s <- north_south()
  conditional <- fit_density(s$both, s$masks, likelihood = "conditional", nthreads = 2)
  # with density free in each session, a full fit has the same detection
  # estimates and each session's density n / esa, which is what the
  # conditional fit derives
  full <- fit_density(s$both, s$masks, model = list(D ~ session), nthreads = 2)
  derived <- unique(predict(conditional)[c("session", "density")])$density
  expect_equal(derived, unique(predict(full)[c("session", "density")])$density, tolerance = 1e-3)
  expect_gt(derived[2] / derived[1], 2)
  processes <- ravelkin:::fitted_processes(conditional, "simulate")$processes
  expect_equal(vapply(processes, function(p) unique(p$density), 0), derived)
  expect_equal(ravelkin:::gof_statistics(conditional)[-1],
               ravelkin:::gof_statistics(full)[-1], tolerance = 1e-3)
  sim <- simulate(conditional, nsim = 1, seed = 3)[[1]]
  for (j in 1:2) {
    simulated <- sim[[j]]$simulation
    expect_equal(exp(simulated$coefficients[["D.(Intercept)"]]), derived[j])
    # the population drawn over the session's mask is of its own density
    expected <- derived[j] * sum(s$masks[[j]]$area)
    expect_lt(abs(nrow(simulated$centres) - expected), 4 * sqrt(expected))
  }
})

test_that("summary() gives the masks and effective sampling areas of all sessions", {
  skip_on_cran()
  s <- north_south()
  masks <- s$masks
  # under a density model the area is each session's with density flat,
  # as predict() gives it
  cases <- list(list(D ~ 1), list(D ~ session))
  for (model in cases) {
    fit <- if (identical(model, list(D ~ 1))) s$fit else
      fit_density(s$both, masks, model = model, nthreads = 2)
    info <- deparse(model[[1]])
    summ <- summary(fit)
    expect_equal(summ$esa, sum(predict(fit, type = "esa")$estimate), info = info)
    expect_equal(summ$mask[["points"]], nrow(masks$north$points) + nrow(masks$south$points))
    expect_equal(summ$mask[["hectares"]], sum(masks$north$area) + sum(masks$south$area))
    expect_output(print(summ), sprintf("Mask: 2 sessions, %d points, %.4g ha; effective sampling area %.4g ha",
                                       summ$mask[["points"]], summ$mask[["hectares"]], summ$esa),
                  fixed = TRUE)
  }
  # a single survey's line names no sessions
  one <- fit_density(s$both$south, masks$south, nthreads = 2)
  expect_output(print(summary(one)), sprintf("\nMask: %d points, %.4g ha; effective",
                                             nrow(masks$south$points), sum(masks$south$area)),
                fixed = TRUE)
})

test_that("activity_centres() and plot() show the session asked for, and refuse others by name", {
  skip_on_cran()
  s <- north_south()
  fit <- s$fit
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  # session, its detections and mask; the south lies east of x = 500
  cases <- list(list(session = NULL, name = "north"), list(session = "south", name = "south"),
                list(session = 2, name = "south"), list(session = 1L, name = "north"))
  for (case in cases) {
    args <- c(list(fit), if (!is.null(case$session)) list(session = case$session))
    info <- case$name
    where <- do.call(activity_centres, c(args, list(animal = 1)))
    expect_identical(unique(where$animal), s$both[[case$name]]$histories$animals[1], info = info)
    expect_equal(as.matrix(where[c("x", "y")]), unname(s$masks[[case$name]]$points),
                 ignore_attr = TRUE, info = info)
    for (what in c("survey", "density")) {
      do.call(plot, c(args, list(what = what)))
      expect_identical(graphics::par("usr")[1] > 500, case$name == "south", info = info)
    }
    do.call(plot, c(args, list(animal = 1)))
    expect_identical(graphics::par("usr")[1] > 500, case$name == "south", info = info)
  }
  refused <- list(list(fit, "east"), list(fit, 3), list(fit, c(1, 2)), list(fit, NA))
  for (case in refused) {
    expect_error(activity_centres(case[[1]], session = case[[2]]),
                 "activity_centres: `session` must name one of the fit's sessions (\"north\", \"south\") or give its number, 1 to 2",
                 fixed = TRUE, info = deparse(case[[2]]))
    expect_error(plot(case[[1]], session = case[[2]]), "plot: `session` must name one",
                 fixed = TRUE)
    expect_error(plot(case[[1]], what = "density", session = case[[2]]),
                 "plot: `session` must name one", fixed = TRUE)
  }
  one <- fit_density(s$both$north, s$masks$north, nthreads = 2)
  expect_equal(activity_centres(one, session = 1), activity_centres(one))
  for (session in list(2, "north"))
    expect_error(activity_centres(one, session = session),
                 "`session` must be 1: the fit is of a single survey", fixed = TRUE)
})
