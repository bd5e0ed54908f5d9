# Fits of detector types and detection models through the exported
# functions: recovery of the truth, refusals of what cannot be fitted, and
# model selection.

model_design_fixture <- function(type, occasions = 4) {
  areas <- list(
    notched = cbind(c(0, 260, 300, 180, 120, 20), c(0, 20, 200, 140, 230, 180)),
    quad = cbind(c(420, 560, 540, 400), c(10, 40, 170, 150)))
  lines <- list(walk = cbind(c(0, 150, 300, 450), c(380, 430, 380, 430)))
  survey_detectors(areas, lines, usage = matrix(1, 3, occasions), type = type,
                   covariates = data.frame(habitat = c("scrub", "grass", "grass")))
}

within_3_se <- function(fit, truth, info) {
  z <- (coef(fit)[names(truth)] - truth) / sqrt(diag(vcov(fit)))[names(truth)]
  expect_true(fit$converged, info = info)
  expect_true(all(abs(z) < 3), info = paste(info, "estimates",
    toString(signif(coef(fit), 4)), "z", toString(round(z, 2))))
}

test_that("fits of every detector type and of detection models recover the truth", {
  skip_on_cran()
  # Estimates on the log scale are close to normal with the Hessian's
  # standard errors; each lies within 3 of them with probability 0.997. A
  # wrong detection probability for a type (a Poisson count in place of a
  # binary record, competing hazards left out) moves them far beyond.
  base <- c("D.(Intercept)" = log(3), "lambda0.(Intercept)" = log(0.8),
            "sigma.(Intercept)" = log(40))
  cases <- list(
    list(type = "count", model = list(), truth = base),
    list(type = "binary", model = list(), truth = base),
    list(type = "exclusive", model = list(), truth = base),
    list(type = "binary", model = list(lambda0 ~ b),
         truth = c(base, "lambda0.b" = log(0.4))),
    list(type = "count", model = list(lambda0 ~ habitat),
         truth = c(base, "lambda0.habitatscrub" = log(2))))
  for (case in cases) for (seed in 1:2) {
    dets <- model_design_fixture(case$type)
    mask <- survey_mask(dets, buffer = 160, spacing = 40)
    obs <- simulate_survey(dets, mask, model = case$model, coefficients = case$truth,
                           seed = seed)
    fit <- fit_density(obs, mask, model = case$model, nthreads = 2)
    within_3_se(fit, case$truth, paste(case$type, deparse(case$model), seed))
  }
})

test_that("two latent classes are recovered and fits are the same on any number of threads", {
  skip_on_cran()
  truth <- c("D.(Intercept)" = log(6), "lambda0.(Intercept)" = log(1.5),
             "lambda0.h2" = log(0.2), "sigma.(Intercept)" = log(40), pmix = 0)
  dets <- model_design_fixture("count", occasions = 5)
  mask <- survey_mask(dets, buffer = 160, spacing = 40)
  obs <- simulate_survey(dets, mask, model = list(lambda0 ~ h2), coefficients = truth,
                         seed = 5)
  one <- fit_density(obs, mask, model = list(lambda0 ~ h2), nthreads = 1)
  within_3_se(one, truth, "h2")
  two <- fit_density(obs, mask, model = list(lambda0 ~ h2), nthreads = 2)
  expect_identical(coef(one), coef(two))
  expect_identical(vcov(one), vcov(two))
  expect_true(any(summary(one)$estimates$parameter == "pmix"))
})

test_that("a conditional null fit equals the full one, and covariates of animals enter it", {
  skip_on_cran()
  s <- test_survey(seed = 2, spacing = 40)
  full <- fit_density(s$detections, s$mask, nthreads = 2)
  conditional <- fit_density(s$detections, s$mask, likelihood = "conditional", nthreads = 2)
  # the full likelihood profiled over D is the conditional one plus a
  # constant, so the detection estimates and n / esa agree
  expect_equal(coef(conditional), coef(full)[-1], tolerance = 1e-4)
  expect_equal(predict(conditional)$density, predict(full)$density, tolerance = 1e-4)
  animals <- data.frame(animal = s$detections$histories$animals,
                        sex = rep(c("f", "m"), length.out = s$detections$histories$n))
  sex <- fit_density(s$detections, s$mask, model = list(sigma ~ sex),
                     likelihood = "conditional", animals = animals, start = conditional,
                     nthreads = 2)
  expect_named(coef(sex), c("lambda0.(Intercept)", "sigma.(Intercept)", "sigma.sexm"))
  expect_true(all(is.finite(predict(sex)$SE)))
})

test_that("models that cannot be fitted are refused with a clear message", {
  s <- test_survey(seed = 2, spacing = 40)
  one <- survey_detectors(list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))))
  oneMask <- survey_mask(one, buffer = 100, spacing = 40)
  oneObs <- survey_detections(data.frame(animal = 1:2, occasion = 1, detector = "a",
                                         x = c(50, 60), y = c(50, 70)), one)
  animals <- data.frame(animal = s$detections$histories$animals,
                        weight = c(NA, rnorm(s$detections$histories$n - 1)))
  habitatMask <- as_survey_mask(s$mask, covariates = data.frame(
    habitat = ifelse(s$mask$points[, 1] < 200, "scrub", "grass")))
  cases <- list(
    list(quote(fit_density(oneObs, oneMask, model = list(lambda0 ~ b))),
         "`b` needs at least two occasions"),
    list(quote(fit_density(s$detections, s$mask, model = list(lambda0 ~ rain))),
         "uses `rain`, which is not"),
    # a mask covariate in a detection model: the refusal shows how to give
    # it per detector, with the survey's own detector names
    list(quote(fit_density(s$detections, habitatMask, model = list(sigma ~ habitat))),
         paste0("the model for sigma uses `habitat`, a covariate of the mask points.*",
                "survey_detectors\\(\\.\\.\\., covariates = data.frame\\(detector = ",
                "c\\(\"notched\", \"quad\", \\.\\.\\.\\), habitat = \\.\\.\\.\\)\\)")),
    list(quote(fit_density(s$detections, s$mask, model = list(detection ~ b))),
         "must name one of D, lambda0, sigma"),
    list(quote(fit_density(s$detections, s$mask, model = list(lambda0 ~ b, lambda0 ~ t))),
         "two formulas for lambda0"),
    list(quote(fit_density(s$detections, s$mask, model = list(D ~ x - 1))),
         "needs an intercept"),
    list(quote(fit_density(s$detections, s$mask, model = list(sigma ~ weight),
                           animals = animals)),
         "likelihood = \"conditional\""),
    list(quote(fit_density(s$detections, s$mask, model = list(sigma ~ weight),
                           animals = animals, likelihood = "conditional")),
         "covariate `weight` of the model for sigma is missing"),
    list(quote(fit_density(s$detections, s$mask, occasions = data.frame(rain = 1:2))),
         "one row per occasion"),
    list(quote(fit_density(s$detections, s$mask, control = list(maxiter = 3))),
         "unknown `control` setting `maxiter`"),
    # model.matrix() would drop an offset without a word
    list(quote(fit_density(s$detections, s$mask, model = list(D ~ offset(x / 100)))),
         "the model for D \\(`D ~ offset\\(x/100\\)`\\) has an offset, which is not supported"),
    list(quote(fit_density(s$detections, s$mask, model = list(lambda0 ~ b + offset(T)))),
         "the model for lambda0 .* has an offset"),
    # R's own failures while evaluating a formula, passed on with the model
    list(quote(fit_density(s$detections, s$mask, model = list(lambda0 ~ nosuchfun(b)))),
         paste0("the model for lambda0 \\(`lambda0 ~ nosuchfun\\(b\\)`\\) cannot be ",
                "evaluated: could not find function \"nosuchfun\"")),
    # terms that are not finite where their covariates are
    list(quote(suppressWarnings(fit_density(s$detections, s$mask,
                                            model = list(D ~ log(x - 1e9))))),
         "the term `log\\(x - 1e\\+09\\)` of the model for D .* is not finite \\(NaN\\)"),
    list(quote(fit_density(s$detections, s$mask, model = list(sigma ~ exp(T * 1000)))),
         "the term `exp\\(T \\* 1000\\)` of the model for sigma .* is not finite \\(Inf\\)"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = case[[2]])
  # a covariate given per detector is used even where the mask has one of
  # the same name
  dets <- model_design_fixture("count")
  mask <- survey_mask(dets, buffer = 160, spacing = 40)
  obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 40, seed = 1)
  both <- as_survey_mask(mask, covariates = data.frame(
    habitat = ifelse(mask$points[, 2] < 100, "woodland", "grass")))
  design <- ravelkin:::model_design(obs, both, "hn", list(sigma ~ habitat))
  expect_identical(colnames(design$comboDesign$sigma),
                   c("sigma.(Intercept)", "sigma.habitatscrub"))
})

test_that("binary and exclusive records are checked against their type", {
  square <- cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))
  other <- square + 200
  rows <- data.frame(animal = c(1, 1, 2), occasion = c(1, 1, 1),
                     detector = c("a", "a", "b"), x = c(10, 20, 210), y = c(10, 20, 210))
  for (case in list(
    list(type = "binary", data = rows, message = "rows 1, 2: an animal is recorded more than once at one detector"),
    list(type = "exclusive", data = transform(rows, detector = c("a", "b", "b"),
                                              x = c(10, 220, 210), y = c(10, 220, 210)),
         message = "rows 1, 2: an animal is recorded more than once on one occasion"))) {
    dets <- survey_detectors(list(a = square, b = other), type = case$type)
    expect_error(survey_detections(case$data, dets), case$message, fixed = TRUE,
                 info = case$type)
  }
  expect_error(survey_detectors(list(a = square), type = "trap"), "should be one of")
})

test_that("model_table ranks fits by AICc and agrees with AIC()", {
  skip_on_cran()
  s <- test_survey(seed = 2, spacing = 40)
  null <- fit_density(s$detections, s$mask, nthreads = 2)
  learned <- fit_density(s$detections, s$mask, model = list(lambda0 ~ b), start = null,
                         nthreads = 2)
  table <- model_table(null = null, learned = learned)
  expect_setequal(table$model, c("null", "learned"))
  aic <- AIC(null, learned)
  expect_equal(table$AIC[match(c("null", "learned"), table$model)], aic$AIC)
  k <- c(3, 4); n <- nobs(null)
  expect_equal(table$AICc[match(c("null", "learned"), table$model)],
               aic$AIC + 2 * k * (k + 1) / (n - k - 1))
  expect_equal(sum(table$weight), 1)
  expect_identical(table$dAICc[1], 0)
  expect_true(all(diff(table$AICc) >= 0))
  expect_equal(AICc(learned), table$AICc[table$model == "learned"])
  other <- fit_density(simulate(null, seed = 1)[[1]], s$mask, nthreads = 2)
  expect_error(model_table(null, other), "not of the same detections")
})
