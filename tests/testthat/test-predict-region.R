# Numbers of animals in regions that must be areas and may reach beyond the
# mask, warnings where predictions extrapolate, and density per class of a
# factor.

# A fitted density model of one survey reduced to what predict() reads,
# with the density design built as a fit builds it, and the frame (terms,
# factor levels) it was built with.
design_fit <- function(mask, formula, beta, detectors) {
  X <- ravelkin:::density_design(formula, mask)
  detection <- c(`lambda0.(Intercept)` = 0, `sigma.(Intercept)` = log(30))
  coefficients <- c(beta[colnames(X)], detection)
  V <- diag(0.01, length(coefficients))
  dimnames(V) <- list(names(coefficients), names(coefficients))
  design <- list(maskDesign = ravelkin:::bare_design(X),
                 xyScale = ravelkin:::xy_scale(mask$points),
                 frames = list(D = attr(X, "frame")))
  structure(list(coefficients = coefficients, vcov = V, likelihood = "full",
                 model = list(D = formula),
                 sessions = list(list(name = NULL, data = list(detectors = detectors),
                                      mask = mask, design = design))),
            class = "ravelkin_fit")
}

region_detectors <- function()
  survey_detectors(polygons = list(a = cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))),
                   usage = matrix(1, 1, 4))

# Scrub east of x = 75 (between grid lines), over far more than the mask.
habitat_layer <- function() {
  box <- function(x0, x1) sf::st_polygon(list(cbind(c(x0, x1, x1, x0, x0),
                                                    c(-2000, -2000, 2000, 2000, -2000))))
  sf::st_sf(habitat = c("sand", "scrub"), geometry = sf::st_sfc(box(-2000, 75), box(75, 2000)))
}

test_that("a region must be an area", {
  skip_if_not_installed("sf")
  dets <- region_detectors()
  fit <- design_fit(survey_mask(dets, buffer = 60, spacing = 20), ~ 1, c(`D.(Intercept)` = 0), dets)
  cases <- list(
    list(region = sf::st_sfc(sf::st_linestring(cbind(c(0, 100), c(0, 100)))),
         error = "`region` must be an area.*it has LINESTRING.*st_buffer"),
    list(region = sf::st_sfc(sf::st_point(c(50, 50))), error = "it has POINT"),
    list(region = sf::st_sfc(sf::st_multipoint(cbind(c(0, 50, 90), c(0, 60, 10)))),
         error = "it has MULTIPOINT"),
    list(region = c(50, 50), error = "not a vector \\(a single point\\?\\)"),
    list(region = cbind(c(0, 100, 0), c(0, 100, 0)), error = "2 distinct vertices.*no area"),
    list(region = "north", error = "not a character"),
    list(region = cbind(c(1, 2, 2), c(1, 1, 2)), error = "smaller than a mask cell"))
  for (case in cases)
    expect_error(predict(fit, type = "N", region = case$region), case$error, info = case$error)
})

test_that("N over a region beyond the mask adds its own cells, with covariates from the mask's layers", {
  skip_if_not_installed("sf")
  skip_if_not_installed("terra")
  dets <- region_detectors()
  layer <- habitat_layer()
  mask <- survey_mask(dets, buffer = 60, spacing = 20, covariates = layer)
  beta <- c(`D.(Intercept)` = log(2), D.habitatscrub = -1)
  fit <- design_fit(mask, ~ habitat, beta, dets)
  # cell edges of the mask's grid lie at -70 + 20 k; a region of whole
  # cells reaching 200 m east and 100 m south of the mask
  region <- cbind(c(-70, 370, 370, -70), c(-270, -270, 170, 170))
  centres <- expand.grid(x = seq(-60, 360, 20), y = seq(-260, 160, 20))
  density <- exp(beta[[1]] + beta[[2]] * (centres$x > 75))
  beyond <- nrow(centres) - nrow(mask$points)
  expect_message(N <- predict(fit, type = "N", region = region),
                 sprintf("reaches beyond the mask over %s ha .* at %d points", 
                         format(beyond * 0.04), beyond))
  expect_equal(N$estimate, sum(density) * 0.04)
  # the delta-method error over all of the region's cells
  X <- cbind(1, centres$x > 75)
  gradient <- colSums(X * density * 0.04)
  expect_equal(N$SE, sqrt(drop(gradient %*% vcov(fit)[1:2, 1:2] %*% gradient)))
  # a mask of a table of covariates cannot be extended: the layer is given
  # to predict instead, and gives the same number
  tabled <- as_survey_mask(survey_mask(dets, buffer = 60, spacing = 20),
                           covariates = as.data.frame(mask)["habitat"])
  tableFit <- design_fit(tabled, ~ habitat, beta, dets)
  expect_error(predict(tableFit, type = "N", region = region),
               "needs `habitat`; the mask's covariates were given as a table.*`covariates =`")
  expect_equal(suppressMessages(predict(tableFit, type = "N", region = region,
                                        covariates = layer)), N)
  cases <- list(
    list(covariates = as.data.frame(mask)["habitat"], error = "a table has no places to read from"),
    list(covariates = layer[layer$habitat == "sand", ], error = "`habitat` is missing at 280 of the 360 points of `region` beyond the mask"),
    list(covariates = sf::st_sf(soil = "clay", geometry = sf::st_geometry(layer)[1]),
         error = "`covariates` does not have it"))
  for (case in cases)
    expect_error(suppressMessages(predict(tableFit, type = "N", region = region,
                                          covariates = case$covariates)),
                 case$error, info = case$error)
  # a raster layer kept with the mask survives saving it; its covariate
  # beyond the range it took on the mask is named
  grid <- terra::rast(xmin = -2010, xmax = 2010, ymin = -2010, ymax = 2010, resolution = 20)
  terra::values(grid) <- terra::xFromCell(grid, seq_len(terra::ncell(grid)))
  names(grid) <- "east"
  rasterMask <- survey_mask(dets, buffer = 60, spacing = 20, covariates = grid)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(design_fit(rasterMask, ~ east, c(`D.(Intercept)` = 0, D.east = 0.001), dets), file)
  eastFit <- readRDS(file)
  expect_message(east <- predict(eastFit, type = "N", region = region),
                 "covariate `east` ranges from -60 to 360, beyond its range on the mask \\(-60 to 160\\)")
  expect_equal(east$estimate, sum(exp(0.001 * centres$x)) * 0.04, tolerance = 1e-6)
})

test_that("predictions at places beyond the mask or the covariates' range draw a warning", {
  dets <- region_detectors()
  plain <- survey_mask(dets, buffer = 60, spacing = 20)
  mask <- as_survey_mask(plain, covariates = data.frame(
    elev = seq(100, 300, length.out = nrow(plain$points))))
  trend <- design_fit(mask, ~ x, c(`D.(Intercept)` = 0, D.x = 1), dets)
  elevation <- design_fit(mask, ~ elev, c(`D.(Intercept)` = 0, D.elev = 0.01), dets)
  flat <- design_fit(mask, ~ 1, c(`D.(Intercept)` = 0), dets)
  cases <- list(
    list(fit = trend, newdata = data.frame(x = c(50, 10050), y = 50),
         warning = "1 of the 2 places lie beyond the mask \\(up to 9890 m from its nearest point\\)"),
    list(fit = elevation, newdata = data.frame(x = c(50, 30), y = 50, elev = c(150, 500)),
         warning = "covariate `elev` ranges from 150 to 500, beyond its range on the mask \\(100 to 300\\)"),
    list(fit = trend, newdata = data.frame(x = c(50, 30), y = c(50, 110)), warning = NA),
    list(fit = flat, newdata = data.frame(x = 1e5, y = 0), warning = NA))
  for (case in cases)
    expect_warning(predict(case$fit, newdata = case$newdata), case$warning,
                   info = deparse1(case$newdata))
})

test_that("density per class of a factor, at the other terms' mask means, in predict and summary", {
  skip_on_cran()
  dets <- region_detectors()
  plain <- survey_mask(dets, buffer = 80, spacing = 20)
  habitat <- data.frame(habitat = ifelse(plain$points[, 1] > 50, "scrub", "sand"))
  mask <- as_survey_mask(plain, covariates = habitat)
  obs <- simulate_survey(dets, mask, model = list(D ~ habitat),
                         coefficients = c(`D.(Intercept)` = log(4), D.habitatscrub = -0.5,
                                          `lambda0.(Intercept)` = 0, `sigma.(Intercept)` = log(30)),
                         seed = 3)
  fit <- fit_density(obs, mask, model = list(D ~ habitat + x), nthreads = 1)
  byHabitat <- predict(fit, by = "habitat")
  expect_named(byHabitat, c("habitat", "density", "SE", "lcl", "ucl"))
  expect_equal(as.character(byHabitat$habitat), c("sand", "scrub"))
  # the scaled x has mean 0 over the mask's equal cells: each class's
  # density is the exponential of its own coefficients
  beta <- coef(fit)
  expect_equal(byHabitat$density, exp(beta[[1]] + c(0, beta[["D.habitatscrub"]])))
  V <- vcov(fit)[1:2, 1:2]
  expect_equal(byHabitat$SE[2], byHabitat$density[2] * sqrt(sum(V)))
  expect_equal(byHabitat$lcl[1], exp(confint(fit)[1, 1]), ignore_attr = TRUE)
  estimates <- summary(fit)$estimates
  rows <- estimates[estimates$parameter == "D", ]
  expect_equal(rows$level, c("mask mean", "habitat = sand", "habitat = scrub"))
  expect_equal(rows$estimate[2:3], byHabitat$density)
  cases <- list(
    list(call = quote(predict(fit, by = "x")), error = "`by` must name a factor covariate.*\"habitat\""),
    list(call = quote(predict(fit, by = "habitat", newdata = data.frame(x = 0, y = 0))),
         error = "without `newdata`"),
    list(call = quote(predict(fit, type = "N", by = "habitat")), error = "with type = \"density\""))
  for (case in cases) expect_error(eval(case$call), case$error, info = case$error)
})
