# Density that varies over the mask: recovery of a simulated gradient, the
# surface and its limits, numbers in regions, predictions at new places and
# the map taken out to sf and terra.

utm <- 32611
corner <- c(500000, 4000000)

# Two search areas and a transect in UTM zone 11N, searched on 4 occasions.
maps_detectors <- function() {
  ring <- function(x, y) sf::st_polygon(list(sweep(cbind(c(x, x[1]), c(y, y[1])), 2, corner, "+")))
  areas <- sf::st_sf(name = c("notched", "quad"), geometry = sf::st_sfc(
    ring(c(0, 260, 300, 180, 120, 20), c(0, 20, 200, 140, 230, 180)),
    ring(c(420, 560, 540, 400), c(10, 40, 170, 150)), crs = utm))
  walk <- sf::st_sf(name = "walk", geometry = sf::st_sfc(sf::st_linestring(
    sweep(cbind(c(0, 150, 300, 450), c(380, 430, 380, 430)), 2, corner, "+")), crs = utm))
  survey_detectors(areas, walk, usage = matrix(1, 3, 4))
}

maps_truth <- c("D.(Intercept)" = log(2), "D.x" = 0.6, "D.habitatscrub" = -0.7,
                "lambda0.(Intercept)" = log(0.8), "sigma.(Intercept)" = log(40))

# Scrub east of x = 310 (between grid lines of the mask).
maps_habitat <- function(points) ifelse(points[, 1] - corner[1] > 310, "scrub", "sand")

# One fit of D ~ x + habitat shared by the tests below.
maps_fit <- local({
  fit <- NULL
  function() {
    if (is.null(fit)) {
      dets <- maps_detectors()
      plain <- survey_mask(dets, buffer = 160, spacing = 40)
      mask <- survey_mask(dets, buffer = 160, spacing = 40,
                          covariates = data.frame(habitat = maps_habitat(plain$points)))
      obs <- simulate_survey(dets, mask, model = list(D ~ x + habitat),
                             coefficients = maps_truth, seed = 4)
      fit <<- fit_density(obs, mask, model = list(D ~ x + habitat), nthreads = 2)
    }
    fit
  }
})

test_that("a density gradient simulated on an inhomogeneous process is recovered", {
  skip_on_cran()
  # each estimate within 3 standard errors of the truth (probability 0.997
  # for a normal estimate); a gradient ignored by the simulation or by the
  # likelihood, or x scaled differently in the two, moves D.x far beyond
  truth <- maps_truth[c("D.(Intercept)", "D.x", "lambda0.(Intercept)", "sigma.(Intercept)")]
  dets <- maps_detectors()
  mask <- survey_mask(dets, buffer = 160, spacing = 40)
  for (seed in 1:2) {
    obs <- simulate_survey(dets, mask, model = list(D ~ x), coefficients = truth, seed = seed)
    fit <- fit_density(obs, mask, model = list(D ~ x), nthreads = 2)
    z <- (coef(fit)[names(truth)] - truth) / sqrt(diag(vcov(fit)))[names(truth)]
    expect_true(fit$converged, info = paste("seed", seed))
    expect_true(all(abs(z) < 3), info = paste("seed", seed, "estimates",
      toString(signif(coef(fit), 4)), "z", toString(round(z, 2))))
  }
})

test_that("the density surface and numbers in regions follow the coefficients by the delta method", {
  skip_on_cran()
  fit <- maps_fit()
  session <- fit$sessions[[1]]
  mask <- session$mask
  surface <- predict(fit, type = "density")
  expect_s3_class(surface, "ravelkin_density")
  expect_named(surface, c("x", "y", "density", "SE", "lcl", "ucl"))
  expect_equal(as.matrix(surface[c("x", "y")]), mask$points, ignore_attr = TRUE)
  # where the scaled x is 0 on sand, density is exp(intercept) with the
  # intercept's own interval
  centre <- data.frame(x = mean(mask$points[, 1]), y = corner[2], habitat = "sand")
  atCentre <- predict(fit, newdata = centre)
  expect_equal(atCentre$density, exp(coef(fit)[["D.(Intercept)"]]))
  expect_equal(c(atCentre$lcl, atCentre$ucl), exp(confint(fit)["D.(Intercept)", ]),
               ignore_attr = TRUE)
  # N over the whole mask, or over a region holding all of it, is the sum of
  # the surface times the cell areas
  total <- sum(surface$density * mask$area)
  # the mask's cells as one polygon: a region that is all mask
  cells <- sf::st_union(sf::st_buffer(sf::st_as_sf(as.data.frame(mask$points),
                                                   coords = c("x", "y"), crs = utm),
                                      mask$spacing / 2, endCapStyle = "SQUARE"))
  expect_equal(predict(fit, type = "N")$estimate, total)
  expect_equal(predict(fit, type = "N", region = mask), predict(fit, type = "N"))
  expect_equal(predict(fit, type = "N", region = cells)$estimate, total)
  west <- cbind(corner[1] + c(-1000, 205, 205, -1000, -1000),
                corner[2] + c(-1000, -1000, 1000, 1000, -1000))
  west <- sf::st_intersection(sf::st_sfc(sf::st_polygon(list(west)), crs = utm), cells)
  inWest <- mask$points[, 1] < corner[1] + 205
  N <- predict(fit, type = "N", region = west)
  expect_equal(N$estimate, sum((surface$density * mask$area)[inWest]))
  westMask <- as_survey_mask(mask$points[inWest, ], spacing = mask$spacing)
  expect_equal(predict(fit, type = "N", region = westMask), N)
  # its SE from the gradient of N in the D coefficients, here by differences
  D <- colnames(session$design$maskDesign)
  N_of <- function(b) sum((mask$area * exp(drop(session$design$maskDesign %*% b)))[inWest])
  gradient <- vapply(seq_along(D), function(j) {
    h <- replace(numeric(length(D)), j, 1e-6)
    (N_of(coef(fit)[D] + h) - N_of(coef(fit)[D] - h)) / 2e-6
  }, 0)
  expect_equal(N$SE, sqrt(drop(gradient %*% vcov(fit)[D, D] %*% gradient)), tolerance = 1e-6)
  # the mean density of summaries is N over the mask's area
  expect_equal(summary(fit)$estimates$estimate[1], total / sum(mask$area))
  expect_output(print(fit), "D +mask mean")
  expect_output(print(surface), paste0("at ", nrow(mask$points), " points.*more rows"))
  # a constant density gives the same row everywhere
  null <- fit_density(session$data, mask, start = fit, nthreads = 2)
  flat <- predict(null)
  expect_equal(unique(flat$density), exp(coef(null)[[1]]))
  expect_equal(unique(flat$lcl), exp(confint(null)[1, 1]), ignore_attr = TRUE)
  expect_output(print(flat), "the same everywhere")
  # the effective sampling area is the survey's: that of a flat density at
  # the fit's detection coefficients, not weighted by where animals are
  detection <- c("lambda0.(Intercept)", "sigma.(Intercept)")
  flatEsa <- ravelkin:::model_components(null$sessions[[1]]$setup,
                                         replace(coef(null), detection,
                                                 coef(fit)[detection]))$esa
  expect_equal(predict(fit, type = "esa")$estimate, flatEsa)
  expect_equal(summary(fit)$esa, flatEsa)
  expect_equal(predict(null, type = "N")$SE,
               exp(coef(null)[[1]]) * sum(mask$area) * sqrt(vcov(null)[1, 1]))
})

test_that("new places given as a table, an sf layer or a raster get the same predictions", {
  skip_if_not_installed("sf")
  skip_if_not_installed("terra")
  skip_on_cran()
  fit <- maps_fit()
  mask <- fit$sessions[[1]]$mask
  surface <- predict(fit)
  # the mask's own points, given as new data, reproduce the surface: x is
  # scaled with the fit's mask, not with the new points
  rows <- c(3, 40, 41, nrow(mask$points))
  given <- data.frame(x = mask$points[rows, 1], y = mask$points[rows, 2],
                      habitat = mask$covariates$habitat[rows])
  expect_equal(as.data.frame(unclass(predict(fit, newdata = given))),
               as.data.frame(unclass(surface[rows, ])), ignore_attr = TRUE)
  # only one level present in the new data still means that level
  scrub <- given[given$habitat == "scrub", ]
  expect_gt(nrow(scrub), 0)
  expect_equal(predict(fit, newdata = scrub)$density,
               surface$density[rows][given$habitat == "scrub"])
  layer <- sf::st_as_sf(given, coords = c("x", "y"), crs = utm)
  expect_message(asSf <- predict(fit, newdata = sf::st_transform(layer, 3857)),
                 "`newdata` is in WGS 84 / Pseudo-Mercator.*transformed")
  expect_s3_class(asSf, "sf")
  expect_equal(asSf$density, surface$density[rows], tolerance = 1e-6)
  # a raster whose cells are centred on mask points, habitat as 0/1 levels
  r <- terra::rast(xmin = corner[1] - 20, xmax = corner[1] + 380, ymin = corner[2] - 20,
                   ymax = corner[2] + 100, resolution = 40, crs = sf::st_crs(utm)$wkt)
  xy <- terra::xyFromCell(r, seq_len(terra::ncell(r)))
  terra::values(r) <- maps_habitat(xy) == "scrub"
  r <- terra::as.factor(r)
  levels(r) <- data.frame(value = 0:1, habitat = c("sand", "scrub"))
  map <- predict(fit, newdata = r)
  expect_s4_class(map, "SpatRaster")
  expect_named(map, c("density", "SE", "lcl", "ucl"))
  onMask <- match(paste(xy[, 1], xy[, 2]), paste(mask$points[, 1], mask$points[, 2]))
  expect_gt(sum(!is.na(onMask)), 10)
  expect_equal(terra::values(map)[!is.na(onMask), "density"],
               surface$density[onMask[!is.na(onMask)]])
  cases <- list(
    list(newdata = given[c("x", "y")], error = "the model for D uses `habitat`, which `newdata` does not have"),
    list(newdata = transform(given, habitat = "rock"), error = "does not fit the model for D.*rock"),
    list(newdata = given["habitat"], error = "`newdata` must be a data frame with columns x and y"),
    list(newdata = sf::st_buffer(layer, 5), error = "`newdata` must be a layer of points"))
  for (case in cases)
    expect_error(predict(fit, newdata = case$newdata), case$error, info = case$error)
  expect_error(predict(fit, type = "N", newdata = given), "give `region` instead")
})

test_that("the surface goes out as sf points and a GeoTIFF, and onto a map", {
  skip_if_not_installed("sf")
  skip_if_not_installed("terra")
  skip_on_cran()
  fit <- maps_fit()
  surface <- predict(fit)
  points <- density_surface(fit, as = "sf")
  expect_identical(sf::st_crs(points), sf::st_crs(utm))
  mask <- fit$sessions[[1]]$mask
  expect_equal(sf::st_coordinates(points), mask$points, ignore_attr = TRUE)
  expect_equal(points$SE, surface$SE)
  file <- tempfile(fileext = ".tif")
  on.exit(unlink(file))
  terra::writeRaster(density_surface(fit, as = "raster"), file)
  back <- terra::rast(file)
  expect_identical(names(back), c("density", "SE", "lcl", "ucl"))
  expect_true(sf::st_crs(terra::crs(back)) == sf::st_crs(utm))
  expect_equal(terra::res(back), c(40, 40))
  read <- terra::extract(back, mask$points)
  # the GeoTIFF holds single-precision numbers
  expect_equal(read$density, surface$density, tolerance = 1e-6)
  expect_equal(read$ucl, surface$ucl, tolerance = 1e-6)
  # cells of the bounding grid off the mask hold no value
  expect_equal(sum(!is.na(terra::values(back)[, "density"])), nrow(mask$points))
  irregular <- fit
  irregular$sessions[[1]]$mask <- as_survey_mask(data.frame(x = c(0, 10, 35), y = c(0, 7, 3)),
                                                 spacing = 10)
  irregular$sessions[[1]]$design$maskDesign <- fit$sessions[[1]]$design$maskDesign[1:3, ]
  expect_error(density_surface(irregular, as = "raster"),
               "not a regular grid of square cells of side 10 m.*as = \"sf\"")
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(unlink(file), add = TRUE)
  expect_silent(plot(fit, what = "density"))
  expect_silent(plot(fit, animal = 1))
  grDevices::dev.off()
})
