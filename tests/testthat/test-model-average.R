# Predictions averaged over models by AICc weight, with unconditional
# standard errors, and the averaged surface written as a map.

average_fits <- local({
  fits <- NULL
  function() {
    if (is.null(fits)) {
      dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
                               usage = matrix(1, 1, 4))
      mask <- survey_mask(dets, buffer = 120, spacing = 30)
      obs <- simulate_survey(dets, mask, model = list(D ~ x),
                             coefficients = c(`D.(Intercept)` = log(3), D.x = 0.4,
                                              `lambda0.(Intercept)` = log(0.8),
                                              `sigma.(Intercept)` = log(30)), seed = 2)
      null <- fit_density(obs, mask, nthreads = 1)
      fits <<- list(null = null,
                    trend = fit_density(obs, mask, model = list(D ~ x), start = null, nthreads = 1))
    }
    fits
  }
})

test_that("averages weigh each model's prediction by AICc and add their spread to the SE", {
  skip_on_cran()
  fits <- average_fits()
  weights <- model_table(null = fits$null, trend = fits$trend)
  w <- weights$weight[match(c("null", "trend"), weights$model)]
  for (type in c("density", "N")) {
    column <- if (type == "density") "density" else "estimate"
    each <- lapply(fits, predict, type = type)
    theta <- cbind(each$null[[column]], each$trend[[column]])
    se <- cbind(each$null$SE, each$trend$SE)
    average <- model_average(null = fits$null, trend = fits$trend, type = type)
    expect_s3_class(average, "ravelkin_average")
    bar <- drop(theta %*% w)
    expect_equal(average[[column]], bar, info = type)
    unconditional <- w[1] * sqrt(se[, 1]^2 + (theta[, 1] - bar)^2) +
      w[2] * sqrt(se[, 2]^2 + (theta[, 2] - bar)^2)
    expect_equal(average$SE, unconditional, info = type)
    expect_equal(average$ucl, bar * exp(qnorm(0.975) * unconditional / bar), info = type)
    models <- attr(average, "models")
    expect_equal(models$weight, sort(w, decreasing = TRUE), info = type)
  }
  # the N table carries each model's own estimate, as model-selection
  # tables do, and prints above the average
  N <- model_average(fits$null, fits$trend, type = "N")
  expect_named(attr(N, "models"), c("model", "npar", "logLik", "AICc", "dAICc", "weight",
                                    "estimate", "SE"))
  expect_output(print(N), "Model-averaged number of animals from 2 models.*weight")
  # one model is its own average
  alone <- model_average(fits$trend, type = "N")
  expect_equal(unlist(alone[c("estimate", "SE")]),
               unlist(predict(fits$trend, type = "N")[c("estimate", "SE")]))
})

test_that("the averaged density goes out as a GeoTIFF, and mismatched fits are refused", {
  skip_on_cran()
  skip_if_not_installed("terra")
  fits <- average_fits()
  average <- model_average(fits$null, fits$trend)
  expect_output(print(average), "Model-averaged density.*Density \\(animals/ha\\) at 204 points")
  file <- tempfile(fileext = ".tif")
  on.exit(unlink(file))
  terra::writeRaster(density_surface(average, as = "raster"), file)
  null <- fits$null$sessions[[1]]
  read <- terra::extract(terra::rast(file), null$mask$points)
  expect_equal(read$density, average$density, tolerance = 1e-6)
  expect_equal(read$SE, average$SE, tolerance = 1e-6)
  other <- simulate_survey(null$data$detectors, null$mask, density = 3,
                           lambda0 = 0.8, sigma = 30, seed = 5)
  otherFit <- fit_density(other, null$mask, nthreads = 1)
  wider <- survey_mask(null$data$detectors, buffer = 150, spacing = 30)
  widerFit <- fit_density(null$data, wider, start = fits$null, nthreads = 1)
  cases <- list(
    list(call = quote(model_average(fits$null, otherFit)),
         error = "model_average: fit 2 is not of the same detections"),
    list(call = quote(model_average(fits$null, widerFit)),
         error = "model_average: fit 2 has another mask than the first"),
    list(call = quote(model_average(fits$null, fits$trend, region = cbind(c(0, 1, 1), c(0, 0, 1)))),
         error = "`region` is used only with type = \"N\""),
    list(call = quote(model_average(fits$null, "trend")), error = "`fit 2` must be made by fit_density"),
    list(call = quote(density_surface(model_average(fits$null, fits$trend, type = "N"))),
         error = "a model average of numbers of animals"))
  for (case in cases) expect_error(eval(case$call), case$error, info = case$error)
})
