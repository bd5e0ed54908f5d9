# Inputs as a new user gives them: field sheets with their own column
# names, spreadsheets read by read.csv(), coordinates in degrees, effort
# left at 0, covariates on odd scales. Each is refused or warned about with
# what is wrong and what to do, or read correctly.

square <- cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))
plots <- function(usage = matrix(1, 1, 3), ...)
  survey_detectors(polygons = list(plot = square), usage = usage, ...)

# A small survey of one search area, fitted in a second or two.
small_survey <- local({
  made <- NULL
  function() {
    if (is.null(made)) {
      dets <- plots(matrix(1, 1, 4))
      mask <- survey_mask(dets, buffer = 100, spacing = 20)
      made <<- list(detectors = dets, mask = mask,
                    detections = simulate_survey(dets, mask, density = 4, lambda0 = 1.5,
                                                 sigma = 25, seed = 4))
    }
    made
  }
})

test_that("faults of the survey's inputs are refused or warned about, naming the fault and the fix", {
  skip_if_not_installed("sf")
  obs <- data.frame(animal = c(1, 1, 2), occasion = c(1, 2, 2), detector = "plot",
                    x = c(10, 40, 80), y = c(20, 35, 90))
  field <- setNames(obs, c("animal_id", "date", "site", "easting", "northing"))
  degrees <- cbind(c(9, 9.01, 9.01, 9), c(45, 45, 45.01, 45.01))
  halves <- sf::st_sf(cover = c(0.2, 0.8), geometry = sf::st_sfc(
    sf::st_polygon(list(cbind(c(-200, 70, 70, -200, -200), c(-200, -200, 300, 300, -200)))),
    sf::st_polygon(list(cbind(c(30, 300, 300, 30, 30), c(-200, -200, 300, 300, -200))))))
  labelled <- plots(matrix(1, 1, 3, dimnames = list("plot", c("May 4", "May 5", "May 6"))))
  dated <- data.frame(animal = 1, occasion = as.Date("2026-05-05"), detector = "plot", x = 5, y = 5)
  # the call, the condition it raises, and what the condition says
  cases <- list(
    list(quote(survey_detectors(list(a = degrees))), "warning",
         "span 0.01 m and lie within longitude and latitude ranges .* Project them first"),
    list(quote(plots(matrix(0, 1, 3))), "warning",
         "`usage` is 0 for every detector on every occasion"),
    list(quote(plots(covariates = data.frame(b = 1))), "error",
         "named \"b\", which is a reserved term of detection models .* rename it"),
    list(quote(plots(covariates = data.frame(session = 1, kind = 2))), "error",
         "named \"session\", \"kind\", which are reserved terms"),
    list(quote(survey_detections(obs[c(1, 2, 3, 2, 3), ], plots())), "warning",
         "2 rows of `data` repeat an earlier row exactly \\(row 4 repeats row 2, row 5 repeats row 3\\)"),
    list(quote(survey_detections(field, plots())), "error",
         paste0("lacks the columns \"animal\", \"occasion\", \"detector\", \"x\", \"y\"; its ",
                "columns are \"animal_id\", \"date\", \"site\", \"easting\", \"northing\". ",
                "Name the columns .* survey_detections\\(data, detectors, animal = ")),
    list(quote(survey_detections(field, plots(), animal = "id")), "error",
         "lacks the columns \"id\", \"occasion\""),
    list(quote(survey_detections(dated, labelled)), "error",
         "dates that are not occasions of `usage`: \"2026-05-05\"; the occasions of `usage` are \"May 4\""),
    list(quote(survey_mask(plots(), buffer = 150, spacing = 1000)), "error",
         "`spacing` \\(1000 m\\) is too coarse: .* span only 400 m. .* spacing = 30"),
    list(quote(survey_mask(plots(), buffer = 150, spacing = 20, covariates = halves)), "warning",
         "polygons of `covariates` overlap under 21 mask points \\(polygons 1 and 2\\); there the first"))
  for (case in cases) {
    expect <- switch(case[[2]], error = expect_error, warning = expect_warning)
    expect(suppressMessages(eval(case[[1]])), case[[3]], info = case[[3]])
  }
  # polygons that only share an edge, under grid points, are no overlap
  touching <- halves
  sf::st_geometry(touching)[[2]] <- sf::st_polygon(list(cbind(c(70, 300, 300, 70, 70),
                                                              c(-200, -200, 300, 300, -200))))
  expect_silent(survey_mask(plots(), buffer = 150, spacing = 20, covariates = touching))
})

test_that("columns are read under the names the field team gave them", {
  obs <- data.frame(animal_id = c("f1", "f1", "m2"), date = c(1, 2, 2), site = "plot",
                    easting = c(10, 40, 80), northing = c(20, 35, 90), observer = "ak")
  mapped <- survey_detections(obs, plots(), animal = "animal_id", occasion = "date",
                              detector = "site", x = "easting", y = "northing")
  expect_equal(as.data.frame(mapped)[c("animal", "occasion", "x", "y")],
               data.frame(animal = obs$animal_id, occasion = as.integer(obs$date),
                          x = obs$easting, y = obs$northing))
})

test_that("a wide effort sheet read by read.csv() labels its occasions with the real dates", {
  sheet <- tempfile(fileext = ".csv")
  writeLines(c("site,2026-05-04,2026-05-05,2026-05-06,2026-05-07",
               "plot,1,1,1,1"), sheet)
  effort <- read.csv(sheet)
  expect_identical(names(effort)[2], "X2026.05.04")
  expect_message(dets <- plots(effort),
                 "read the occasions of `usage` \"X2026.05.04\", .* as the dates \"2026-05-04\", \"2026-05-05\"")
  # no detection on 5 May: the later days keep their own occasions
  obs <- data.frame(animal = 1:3, occasion = c("2026-05-07", "2026-05-04", "2026-05-06"),
                    detector = "plot", x = 5, y = 5)
  expect_message(got <- survey_detections(obs, dets),
                 "\"2026-05-04\" = 1, \"2026-05-06\" = 3, \"2026-05-07\" = 4")
  expect_identical(as.data.frame(got)$occasion[order(as.data.frame(got)$animal)], c(4L, 1L, 3L))
  # a long sheet's dates, read as text, are dates too
  long <- data.frame(detector = "plot", occasion = c("2026-05-04", "2026-05-06"), effort = 1)
  expect_identical(plots(long)$occasions, c("2026-05-04", "2026-05-06"))
})

test_that("fits refuse, before any work, starts and models the data cannot inform", {
  s <- small_survey()
  n <- nrow(s$mask$points)
  mask <- as_survey_mask(s$mask, covariates = data.frame(
    flat = 5, one = factor("sand"), varied = seq_len(n),
    infinite = c(Inf, seq_len(n - 1)), huge = c(1e300, seq_len(n - 1))))
  idle <- suppressWarnings(survey_detectors(polygons = list(plot = square),
                                            usage = matrix(0, 1, 4)))
  empty <- survey_detections(as.data.frame(s$detections)[0, ], idle)
  fitting <- function(...) fit_density(s$detections, mask, nthreads = 1, ...)
  cases <- list(
    list(quote(fitting(start = c(0.01, 500))),
         "`start` must be named, by coefficient \\(D.\\(Intercept\\), lambda0.\\(Intercept\\), sigma.\\(Intercept\\)\\) or .* start = c\\(lambda0 = 0.01, sigma = 500\\)"),
    list(quote(fitting(model = D ~ varied + flat)),
         "the density term `flat` has the same value \\(5\\) at every mask point"),
    list(quote(fitting(model = D ~ one)), "covariate `one` of the model for D has one value \\(\"sand\"\\)"),
    list(quote(fitting(model = D ~ infinite)),
         "covariate `infinite` of the model for D is infinite in 1 of the cells"),
    # finite, but its square is not: scaled, it would leave the fit singular
    list(quote(fitting(model = D ~ huge)),
         "the density term `huge` has values up to 1e\\+300, too large to centre and scale"),
    list(quote(fit_density(survey_sessions(A = s$detections, B = empty), s$mask)),
         "the effort .* is 0 for every detector on every occasion in session 2"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = case[[2]])
  # values up to 1e100 square to a finite number: the term is scaled and
  # fitted (the scaling's map has 1e-98 on its diagonal, which solve()'s
  # test of the condition took for singular)
  large <- as_survey_mask(s$mask, covariates = data.frame(large = c(1e100, seq_len(n - 1))))
  fit <- suppressWarnings(fit_density(s$detections, large, model = D ~ large, nthreads = 1))
  expect_true(all(is.finite(coef(fit))))
})

test_that("a session without detections fits, and leaves the detection parameters alone", {
  s <- small_survey()
  # a field sheet with its header only, as read.csv() reads it
  empty <- survey_detections(read.csv(text = "animal,occasion,detector,x,y"), s$detectors)
  alone <- fit_density(s$detections, s$mask, nthreads = 1)
  both <- fit_density(survey_sessions(A = s$detections, B = empty), s$mask, nthreads = 1)
  detection <- c("lambda0.(Intercept)", "sigma.(Intercept)")
  expect_equal(coef(both)[detection], coef(alone)[detection], tolerance = 1e-4)
  # the same searches found nothing in B: density is shared over both
  D <- summary(both)$estimates
  D <- D[D$parameter == "D", ]
  expect_identical(D$level, c("session A", "session B"))
  expect_equal(D$estimate, rep(exp(coef(alone)[["D.(Intercept)"]]) / 2, 2), tolerance = 1e-4)
})

test_that("density covariates on any scale fit alike, reported on their own scale", {
  s <- small_survey()
  xy <- as.data.frame(s$mask)
  small <- (xy$x + 2 * xy$y) / 300
  mask <- as_survey_mask(s$mask, covariates = data.frame(small = small, big = 1e7 * small))
  fits <- lapply(c("small", "big"), function(v)
    fit_density(s$detections, mask, model = list(stats::reformulate(v, "D")), nthreads = 1))
  expect_true(fits[[2]]$converged)
  expect_equal(coef(fits[[2]])[["D.big"]] * 1e7, coef(fits[[1]])[["D.small"]], tolerance = 1e-4)
  expect_equal(sqrt(vcov(fits[[2]])[["D.big", "D.big"]]) * 1e7,
               sqrt(vcov(fits[[1]])[["D.small", "D.small"]]), tolerance = 1e-3)
  expect_equal(predict(fits[[2]])$density, predict(fits[[1]])$density, tolerance = 1e-4)
  # the covariate was not left at its start
  expect_gt(abs(coef(fits[[1]])[["D.small"]]), 0.05)
})

test_that("a start at which the data are impossible gives way to the data's start, with a message", {
  s <- small_survey()
  sessions <- list(list(mask = s$mask, data = s$detections))
  # the log-likelihood at the given start, and whether the fit falls back
  cases <- list(list(-Inf, TRUE), list(-1.1e11, TRUE), list(-250, FALSE))
  for (case in cases) {
    loglik <- function(b) if (b[["sigma"]] == 1) case[[1]] else -200
    check <- quote(ravelkin:::checked_start(c(sigma = 1), c(sigma = 1e-6), loglik,
                                            function() c(sigma = 3), sessions, 1))
    if (case[[2]]) expect_message(got <- eval(check), "starting from the values the data suggest")
    else expect_silent(got <- eval(check))
    expect_identical(got[["sigma"]], if (case[[2]]) 3 else 1, info = case[[1]])
  }
  # a fit from such a start: test-fit-checks.R
})

test_that("long fits say so up front, small ones stay quiet", {
  withr::local_options(ravelkin.long_fit_seconds = 60)
  s <- small_survey()
  sessions <- list(list(mask = s$mask, data = s$detections))
  # seconds per evaluation, then the message (NA: none)
  cases <- list(list(0.01, NA),
                list(2, "this fit may take about [0-9]+ minutes \\([0-9]+ mask points, 1 detectors with 4 vertices; one likelihood evaluation took 2 s"))
  for (case in cases) {
    announce <- quote(ravelkin:::announce_fit_time(case[[1]], sessions, free = 2, coefficients = 3))
    if (is.na(case[[2]])) expect_silent(eval(announce))
    else expect_message(eval(announce), case[[2]])
  }
})

test_that("progress at the console is one line, which suppressMessages() silences", {
  progress <- ravelkin:::progress_line()
  expect_message(progress("likelihood evaluation 3"), "^\rfit_density: likelihood evaluation 3$")
  expect_silent(suppressMessages(progress("likelihood evaluation 4")))
  # scripts and tests stay silent
  expect_silent(ravelkin:::evaluation_progress(10)("likelihood evaluation 1"))
})
