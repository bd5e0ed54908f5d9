# Covariates of mask points: read from a table, from polygons or from a
# raster, each at the right place, in the detectors' coordinate system, and
# refused (or the points dropped) where they are missing.

origin <- c(500000, 4000000)
utm <- 32611

# One 200 m square search area in UTM zone 11N; the mask is a 25 m grid
# from 100 m outside it, so its points lie on multiples of 25 from the
# origin.
covariate_detectors <- function() {
  square <- sweep(cbind(c(0, 200, 200, 0, 0), c(0, 0, 200, 200, 0)), 2, origin, "+")
  survey_detectors(sf::st_sf(name = "a", geometry = sf::st_sfc(sf::st_polygon(list(square)),
                                                              crs = utm)),
                   usage = matrix(1, 1, 4))
}

# Sand west of x = 90 and south of y = 160, scrub elsewhere: the edges lie
# between grid lines, so no mask point is on a boundary.
soil_layer <- function(crs = utm) {
  box <- function(x, y) sf::st_polygon(list(sweep(cbind(x[c(1, 2, 2, 1, 1)], y[c(1, 1, 2, 2, 1)]),
                                                  2, origin, "+")))
  layer <- sf::st_sf(habitat = c("sand", "scrub", "scrub"),
                     geometry = sf::st_sfc(box(c(-200, 90), c(-200, 160)),
                                           box(c(90, 400), c(-200, 400)),
                                           box(c(-200, 90), c(160, 400)), crs = utm))
  if (crs != utm) layer <- sf::st_transform(layer, crs)
  layer
}

# A raster with cells centred on the mask points, holding a value that
# differs from each neighbour's, so a read off by one cell shows.
elevation_raster <- function() {
  r <- terra::rast(xmin = origin[1] - 212.5, xmax = origin[1] + 412.5,
                   ymin = origin[2] - 212.5, ymax = origin[2] + 412.5,
                   resolution = 25, crs = sf::st_crs(utm)$wkt)
  xy <- terra::xyFromCell(r, seq_len(terra::ncell(r)))
  terra::values(r) <- elevation_at(xy)
  names(r) <- "elevation"
  r
}
elevation_at <- function(xy) {
  (xy[, 1] - origin[1]) / 25 + 0.37 * ((xy[, 2] - origin[2]) / 25)^2 / 10
}
habitat_at <- function(xy) {
  ifelse(xy[, 1] - origin[1] < 90 & xy[, 2] - origin[2] < 160, "sand", "scrub")
}

test_that("a covariate from an sf layer and from a raster gives the same fit as from a data frame", {
  skip_if_not_installed("sf")
  skip_if_not_installed("terra")
  skip_on_cran()
  dets <- covariate_detectors()
  plain <- survey_mask(dets, buffer = 100, spacing = 25)
  xy <- plain$points
  table <- data.frame(habitat = habitat_at(xy), elevation = elevation_at(xy))
  fromTable <- survey_mask(dets, buffer = 100, spacing = 25, covariates = table)
  fromLayers <- survey_mask(dets, buffer = 100, spacing = 25,
                            covariates = list(soil_layer(), elevation_raster()))
  expect_equal(fromLayers$covariates, table)
  expect_identical(fromLayers$points, plain$points)
  truth <- c("D.(Intercept)" = log(2), "D.habitatscrub" = 0.8,
             "lambda0.(Intercept)" = log(0.8), "sigma.(Intercept)" = log(30))
  obs <- simulate_survey(dets, fromTable, model = list(D ~ habitat), coefficients = truth,
                         seed = 3)
  fits <- lapply(list(fromTable, fromLayers), function(mask)
    fit_density(obs, mask, model = list(D ~ habitat + elevation), nthreads = 1))
  expect_equal(coef(fits[[2]]), coef(fits[[1]]))
  expect_equal(logLik(fits[[2]]), logLik(fits[[1]]))
  expect_named(coef(fits[[1]]), c("D.(Intercept)", "D.habitatscrub", "D.elevation",
                                  "lambda0.(Intercept)", "sigma.(Intercept)"))
})

test_that("layers in another coordinate system are transformed to the detectors', with a message", {
  skip_if_not_installed("sf")
  skip_if_not_installed("terra")
  dets <- covariate_detectors()
  xy <- survey_mask(dets, buffer = 100, spacing = 25)$points
  expect_message(mask <- survey_mask(dets, buffer = 100, spacing = 25,
                                     covariates = soil_layer(3857)),
                 "`covariates` is in WGS 84 / Pseudo-Mercator.*transformed")
  expect_identical(mask$covariates$habitat, habitat_at(xy))
  # a constant raster in longitude/latitude covering the survey generously:
  # read without projection, every mask point would fall off it
  wide <- terra::rast(xmin = -117.5, xmax = -116.5, ymin = 35.6, ymax = 36.6,
                      resolution = 0.01, crs = "EPSG:4326")
  terra::values(wide) <- 7
  names(wide) <- "cover"
  expect_message(mask <- survey_mask(dets, buffer = 100, spacing = 25, covariates = wide),
                 "`covariates` is in WGS 84.*projected `covariates`.*bilinear")
  expect_equal(mask$covariates$cover, rep(7, nrow(xy)))
})

test_that("missing covariates are refused, naming them, or their points dropped on request", {
  skip_if_not_installed("sf")
  dets <- covariate_detectors()
  # the soil layer without its northern scrub: points north of y = 160 and
  # west of x = 90 lie in no polygon
  partial <- soil_layer()[1:2, ]
  full <- survey_mask(dets, buffer = 100, spacing = 25)
  uncovered <- sum(full$points[, 1] - origin[1] < 90 & full$points[, 2] - origin[2] > 160)
  expect_gt(uncovered, 0)
  expect_error(survey_mask(dets, buffer = 100, spacing = 25, covariates = partial),
               sprintf("survey_mask: covariate `habitat` is missing at %d of %d mask points.*missing = \"drop\"",
                       uncovered, nrow(full$points)))
  expect_message(dropped <- survey_mask(dets, buffer = 100, spacing = 25, covariates = partial,
                                        missing = "drop"),
                 sprintf("dropped %d of %d mask points where a covariate is missing \\(habitat %d\\)",
                         uncovered, nrow(full$points), uncovered))
  expect_identical(nrow(dropped$points), nrow(full$points) - uncovered)
  expect_identical(length(dropped$area), nrow(dropped$points))
  expect_identical(dropped$covariates$habitat, habitat_at(dropped$points))
  # NA in a data frame counts as missing too
  table <- data.frame(cover = replace(seq_len(nrow(full$points)), c(2, 5), NA))
  expect_error(survey_mask(dets, buffer = 100, spacing = 25, covariates = table),
               "covariate `cover` is missing at 2 of")
})

test_that("covariates that cannot be read are refused with the reason", {
  skip_if_not_installed("sf")
  dets <- covariate_detectors()
  n <- nrow(survey_mask(dets, buffer = 100, spacing = 25)$points)
  points <- sf::st_sf(habitat = "sand", geometry = sf::st_sfc(sf::st_point(origin), crs = utm))
  cases <- list(
    list(covariates = data.frame(cover = 1:3),
         error = sprintf("`covariates` has 3 rows but the mask has %d points", n)),
    list(covariates = data.frame(x = seq_len(n)),
         error = "a mask covariate is named `x`, which density formulas use"),
    list(covariates = list(soil_layer(), data.frame(habitat = rep("a", n))),
         error = "covariate `habitat` is given by more than one layer"),
    list(covariates = sf::st_geometry(soil_layer()),
         error = "`covariates` is a geometry without attributes"),
    list(covariates = points, error = "`covariates` must be a layer of polygons \\(it has POINT\\)"),
    list(covariates = "habitat", error = "`covariates` must be a data frame with one row per mask point"))
  for (case in cases)
    expect_error(survey_mask(dets, buffer = 100, spacing = 25, covariates = case$covariates),
                 case$error, info = case$error)
})

test_that("masks show and return their covariates, also when made elsewhere", {
  pts <- data.frame(x = c(0, 50, 50, 100), y = 0)
  expect_message(mask <- as_survey_mask(pts, covariates = data.frame(cover = c(1, 2, 2, 3),
                                                                     soil = c("a", "b", "b", "c"))),
                 "dropped 1 repeated mask point")
  expect_identical(as.data.frame(mask),
                   data.frame(x = c(0, 50, 100), y = 0, area = 0.25, cover = c(1, 2, 3),
                              soil = c("a", "b", "c")))
  expect_output(print(mask), "covariates: cover, soil")
  # covariates added to a mask that has none
  plain <- as_survey_mask(data.frame(x = c(0, 50), y = 0))
  expect_identical(as_survey_mask(plain, covariates = data.frame(cover = 1:2))$covariates,
                   data.frame(cover = 1:2))
  # a class on no mask point is dropped: its coefficient could not be estimated
  soil <- factor(c("sand", "rock"), levels = c("sand", "rock", "water"))
  expect_identical(levels(as_survey_mask(plain, covariates = data.frame(soil = soil))$covariates$soil),
                   c("sand", "rock"))
})
