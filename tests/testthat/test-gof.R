# Goodness of fit by parametric bootstrap.

# Two search areas far enough apart that no animal reaches both, counts on
# five occasions, over a coarse mask: refits take well under a second. With
# `crs`, the areas are an sf layer in that system.
gof_fixture <- function(crs = NULL) {
  areas <- list(a = cbind(c(0, 150, 150, 0), c(0, 0, 150, 150)),
                b = cbind(c(250, 400, 400, 250), c(0, 0, 150, 150)))
  if (!is.null(crs))
    areas <- sf::st_sf(name = names(areas), geometry = sf::st_sfc(
      lapply(areas, function(a) sf::st_polygon(list(rbind(a, a[1, ])))), crs = crs))
  dets <- survey_detectors(polygons = areas, usage = matrix(1, 2, 5))
  mask <- survey_mask(dets, buffer = 90, spacing = 30)
  obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.5, sigma = 25, seed = 1)
  list(mask = mask, fit = suppressWarnings(fit_density(obs, mask, nthreads = 1)))
}

test_that("the bootstrap gives the same results whatever the plan", {
  skip_on_cran()
  skip_if_not_installed("future.apply")
  skip_if_not_installed("sf")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # detectors in a coordinate system too: the workers compare the mask's
  # system with the detectors' without this session's packages
  for (crs in list(NULL, 32633)) {
    f <- gof_fixture(crs)
    future::plan(future::sequential)
    here <- gof(f$fit, nsim = 3, seed = 7)
    future::plan(future::multisession, workers = 2)
    there <- gof(f$fit, nsim = 3, seed = 7)
    expect_identical(there$simulated, here$simulated)
    expect_identical(there$table, here$table)
    expect_identical(nrow(here$simulated), 3L)
    expect_identical(there$failed, 0L)
  }
  f <- gof_fixture()
  # the seed leaves the session's stream alone
  set.seed(3)
  before <- .Random.seed
  future::plan(future::sequential)
  gof(f$fit, nsim = 1, seed = 7)
  expect_identical(.Random.seed, before)
})

test_that("a learned response fitted by the null model is caught, and a null survey is not", {
  # Counts that treble after an animal's first detection raise the later
  # occasions' counts, and the counts of animals found early, above what a
  # constant lambda0 expects: the Freeman-Tukey statistics per occasion or
  # per animal see it. 39 refits give p-values in steps of 0.025; with 40
  # animals per hectare the per-occasion statistic reached 0.025 to 0.05 over
  # three seeds, and no Freeman-Tukey statistic of null data came below 0.35.
  skip_on_cran()
  skip_if_not_installed("future.apply")
  square <- function(x0) cbind(c(x0, x0 + 100, x0 + 100, x0), c(0, 0, 100, 100))
  dets <- survey_detectors(polygons = list(a = square(0), b = square(140)),
                           usage = matrix(1, 2, 4))
  mask <- survey_mask(dets, buffer = 60, spacing = 20)
  learned <- simulate_survey(dets, mask, model = list(lambda0 ~ b), seed = 1, coefficients =
                               c(`D.(Intercept)` = log(40), `lambda0.(Intercept)` = log(0.4),
                                 lambda0.b = log(3), `sigma.(Intercept)` = log(20)))
  null <- simulate_survey(dets, mask, density = 40, lambda0 = 0.8, sigma = 20, seed = 1)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  p <- lapply(list(learned = learned, null = null), function(obs) {
    fit <- suppressWarnings(fit_density(obs, mask, nthreads = 1))
    out <- gof(fit, nsim = 39, seed = 1)
    stats::setNames(out$table$p_value, out$table$statistic)
  })
  freemanTukey <- c("ft_detector", "ft_occasion", "ft_animal")
  expect_lte(min(p$learned[freemanTukey]), 0.05)
  expect_gt(min(p$null[freemanTukey]), 0.1)
})

test_that("the statistics compare the data with what the fitted model expects", {
  f <- gof_fixture()
  fit <- f$fit
  stat <- ravelkin:::gof_statistics(fit)
  expect_identical(names(stat), ravelkin:::gof_statistic_names)
  expect_equal(stat[["deviance"]], -2 * fit$loglik)
  # areas 100 m apart, sigma about 25 m: no animal is found at both
  expect_identical(stat[["detectors_per_animal"]], 1)
  # At the estimates of a fit of counts with a constant lambda0 the score of
  # log lambda0 is zero: the detections made equal those the detected
  # animals expect where their histories place them, plus those that
  # animals never detected would have made had they been (the derivative
  # of the effective area). Expected counts that did not follow the fit
  # would break this balance.
  fitted <- ravelkin:::fitted_processes(fit, "gof")
  process <- fitted$processes[[1]]
  session <- fit$sessions[[1]]
  expected <- ravelkin:::expected_detections(
    ravelkin:::cell_hazards(session$setup, process$values, session$data$detectors$usage),
    process$pmix, process$type)
  perAnimal <- colSums(expected$count, dims = 2L)
  where <- ravelkin:::history_by_point(session, coef(fit))
  detected <- sum((where / rowSums(where)) %*% perAnimal)
  undetected <- sum(process$density * session$mask$area * perAnimal * exp(-perAnimal))
  expect_equal(detected + undetected, fit$detections, tolerance = 5e-4)
})

test_that("print and plot show every statistic; bad arguments are named", {
  f <- gof_fixture()
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  out <- gof(f$fit, nsim = 2, seed = 2)
  expect_s3_class(out, "ravelkin_gof")
  expect_output(print(out), "2 of 2 refits used")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(out))
  expect_error(plot(out, statistics = "chi"), "`statistics` has \"chi\"")
  cases <- list(
    list(args = list(fit = 1), error = "`fit` must be made by fit_density"),
    list(args = list(nsim = 0), error = "`nsim` must be a single whole number"),
    list(args = list(nsim = 2.5), error = "`nsim` must be a single whole number"),
    list(args = list(seed = "x"), error = "gof: `seed` must be NULL or a single finite number, not \"x\""),
    list(args = list(mask = f$mask), error = "refits take from the fit \\(got `mask`\\)"))
  for (case in cases) {
    args <- c(list(fit = f$fit, nsim = 2), case$args)
    args <- args[!duplicated(names(args), fromLast = TRUE)]
    expect_error(do.call(gof, args), case$error, info = case$error)
  }
})

test_that("expected detections per occasion follow a learned response, for every kind of search", {
  # The statistics' expected counts against the means of 200 simulated
  # surveys, within 3 Monte Carlo standard errors: with lambda0 trebling
  # after the first detection the later occasions expect more, by an
  # amount that a wrong share of animals still naive would miss.
  skip_on_cran()
  beta <- c(`D.(Intercept)` = log(6), `lambda0.(Intercept)` = log(0.3), lambda0.b = log(3),
            `sigma.(Intercept)` = log(25))
  for (type in c("count", "binary", "exclusive")) {
    dets <- survey_detectors(polygons = list(a = cbind(c(0, 60, 60, 0), c(0, 0, 60, 60))),
                             transects = list(t = cbind(c(0, 90), c(100, 100))),
                             usage = rbind(c(1, 1, 2), c(1, 0, 1)), type = type)
    mask <- survey_mask(dets, buffer = 80, spacing = 12)
    process <- ravelkin:::simulation_model(dets, mask, "hn", list(lambda0 ~ b), beta, NULL)
    setup <- ravelkin:::hazard_setup(dets, mask$points, "hn")
    expected <- ravelkin:::expected_detections(
      ravelkin:::cell_hazards(setup, process$values, dets$usage), process$pmix, type)
    perOccasion <- colSums(matrix(matrix(expected$count, 6L) %*% (process$density * mask$area), 2L))
    sims <- vapply(seq_len(200), function(i) {
      obs <- simulate_survey(dets, mask, model = list(lambda0 ~ b), coefficients = beta, seed = i)
      tabulate(obs$data$occasion, 3L)
    }, numeric(3))
    z <- (perOccasion - rowMeans(sims)) / (apply(sims, 1, sd) / sqrt(200))
    expect_true(all(abs(z) < 3), info = paste(type, "z =", toString(round(z, 2))))
  }
})
