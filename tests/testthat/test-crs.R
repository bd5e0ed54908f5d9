# Coordinate systems and units: every sf layer ends up in the detectors'
# system, in metres, with a message, or is refused; none is read as if its
# coordinates were the detectors' own.

skip_if_not_installed("sf")

# A 133.4 m square plot (1.7796 ha) and a transect in southern California,
# in UTM zone 11N (metres).
origin <- c(380000, 3800000)
plot_utm <- sf::st_sf(name = "plot", geometry = sf::st_sfc(sf::st_polygon(list(
  sweep(cbind(c(0, 133.4, 133.4, 0, 0), c(0, 0, 133.4, 133.4, 0)), 2, origin, "+"))),
  crs = 32611))
line_utm <- sf::st_sf(name = "walk", geometry = sf::st_sfc(sf::st_linestring(
  sweep(cbind(c(250, 650), c(40, 40)), 2, origin, "+")), crs = 32611))
dets_utm <- survey_detectors(plot_utm, line_utm)

test_that("a projected layer in feet is converted to metres, not read as metres", {
  # the same plot drawn in US survey feet (EPSG:2229): 437.66 ft a side
  ftus <- 1200 / 3937
  side <- 133.4 / ftus
  plot_ft <- sf::st_sf(name = "plot", geometry = sf::st_sfc(sf::st_polygon(list(
    cbind(c(0, side, side, 0, 0), c(0, 0, side, side, 0)) + 6.5e6)), crs = 2229))
  expect_message(d <- survey_detectors(plot_ft),
                 "coordinates in US survey foot.*converted to metres")
  expect_equal(abs(ravelkin:::polygon_signed_area(d$parts[[1]][[1]])), 133.4^2,
               tolerance = 1e-6)
  expect_match(capture.output(print(d))[3], "1.78 ha")
  expect_true(ravelkin:::is_metre_crs(d$crs))
  # a mask built on it is in metres too: its area is close to the plot's
  mask <- survey_mask(d, buffer = 0, spacing = 1)
  expect_equal(sum(mask$area), 1.78, tolerance = 0.02)
})

test_that("each later layer is transformed to the detectors' system with a message", {
  mask <- survey_mask(dets_utm, buffer = 100, spacing = 20)
  hab_utm <- sf::st_sfc(sf::st_polygon(list(sweep(
    cbind(c(-30, 510, 510, -30, -30), c(-30, -30, 150, 150, -30)), 2, origin, "+"))),
    crs = 32611)
  observed <- data.frame(animal = 1:3, occasion = 1, detector = c("plot", "walk", "walk"),
                         x = origin[1] + c(60, 300, 610), y = origin[2] + c(70, 40, 40))
  points_utm <- sf::st_as_sf(observed, coords = c("x", "y"), crs = 32611)
  # the call that reads a layer in system `crs`, the system to try, and the
  # message it must give; the result must equal the layer's read in UTM
  cases <- list(
    list(what = "habitat in Web Mercator", crs = 3857,
         run = function(crs) survey_mask(dets_utm, 100, 20,
                                         habitat = sf::st_transform(hab_utm, crs))$points,
         message = "`habitat` is in WGS 84 / Pseudo-Mercator.*transformed"),
    list(what = "habitat in longitude/latitude", crs = 4326,
         run = function(crs) survey_mask(dets_utm, 100, 20,
                                         habitat = sf::st_transform(hab_utm, crs))$points,
         message = "`habitat` is in WGS 84 \\(EPSG:4326\\).*transformed"),
    list(what = "detections in Web Mercator", crs = 3857,
         run = function(crs) as.data.frame(survey_detections(
           sf::st_transform(points_utm, crs), dets_utm))[c("x", "y")],
         message = "`data` is in WGS 84 / Pseudo-Mercator.*transformed"),
    list(what = "transects in another UTM zone", crs = 32610,
         run = function(crs) survey_detectors(plot_utm, sf::st_transform(line_utm, crs))$parts,
         message = "`transects` is in WGS 84 / UTM zone 10N.*transformed"))
  for (case in cases) {
    expect_message(got <- case$run(case$crs), case$message, info = case$what)
    want <- case$run(32611)
    expect_equal(got, want, tolerance = 1e-6, info = case$what)
  }
  # the habitat did clip the mask
  expect_lt(nrow(survey_mask(dets_utm, 100, 20, habitat = hab_utm)$points),
            nrow(mask$points))
})

test_that("detectors in longitude/latitude are refused, naming sf::st_transform", {
  expect_error(survey_detectors(sf::st_transform(plot_utm, 4326)),
               "longitude/latitude; project it first.*sf::st_transform")
  # without detectors in a system, a later layer must be in metres itself
  square <- cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))
  plain <- survey_detectors(list(a = square))
  expect_error(survey_detections(sf::st_as_sf(data.frame(animal = 1, occasion = 1,
                                                         detector = "a", x = 1, y = 1),
                                              coords = c("x", "y"), crs = 4326), plain),
               "survey_detections: `data` is in longitude/latitude")
})

# A fitted model of one survey reduced to what predict() reads: log D = 0
# (1 animal/ha), with the frame (terms) of its density design.
fake_fit <- function(mask, detectors) {
  design <- list(maskDesign = matrix(1, nrow(mask$points), 1L,
                                     dimnames = list(NULL, "D.(Intercept)")),
                 frames = list(D = attr(ravelkin:::density_design(~ 1, mask), "frame")))
  structure(list(coefficients = c(`D.(Intercept)` = 0, `lambda0.(Intercept)` = 0,
                                  `sigma.(Intercept)` = log(30)),
                 vcov = diag(0.01, 3), likelihood = "full",
                 sessions = list(list(name = NULL, data = list(detectors = detectors),
                                      mask = mask, design = design))),
            class = "ravelkin_fit")
}

test_that("predict's region is put in the detectors' system, and extrapolated beyond the mask", {
  mask <- survey_mask(dets_utm, buffer = 100, spacing = 20)
  fit <- fake_fit(mask, dets_utm)
  # a region off the grid lines, so that no mask point lies on its boundary
  region <- sf::st_sfc(sf::st_polygon(list(sweep(
    cbind(c(-51, 151, 151, -51, -51), c(-49, -49, 149, 149, -49)), 2, origin, "+"))),
    crs = 32611)
  inside <- predict(fit, type = "N", region = region)$estimate
  expect_equal(inside, sum(mask$area[ravelkin:::in_habitat(mask$points, region)]))
  expect_gt(inside, 3)
  cases <- list(
    list(region = sf::st_transform(region, 3857), type = "N",
         message = "`region` is in WGS 84 / Pseudo-Mercator.*transformed", estimate = inside),
    list(region = region, type = "density",
         message = "`region` is used only with type = \"N\".*same everywhere", estimate = 1),
    # beyond the mask the region is covered by cells of its own (1 animal/ha
    # here): N is its area, to within the cells its boundary cuts
    list(region = big <- sf::st_buffer(region, 300), type = "N",
         message = "`region` reaches beyond the mask over [0-9.]+ ha",
         estimate = as.numeric(sf::st_area(big)) / 1e4, tolerance = 0.02),
    list(region = far <- sf::st_sf(geometry = region + c(5000, 0), crs = 32611), type = "N",
         message = "beyond the mask over 4 ha \\(100% of the 4 ha of cells that cover it\\)", estimate = 4))
  for (case in cases) {
    expect_message(p <- predict(fit, type = case$type, region = case$region),
                   case$message, info = case$message)
    expect_equal(if (case$type == "N") p$estimate else unique(p$density), case$estimate,
                 tolerance = if (is.null(case$tolerance)) 1e-9 else case$tolerance, info = case$message)
  }
  expect_error(predict(fit, type = "N", region = cbind(c(1, 2, 2), c(1, 1, 2))),
               "`region` holds no mask point and no point of the mask's grid.*smaller than a mask cell")
  expect_silent(predict(fit, type = "N", region = region))
})

test_that("a mask in another system than its detectors is refused: fits, sessions, simulations, designs", {
  # the same numbers in the next UTM zone west are places 500 km away
  relabel <- function(layer) sf::st_set_crs(sf::st_set_crs(layer, NA), 32610)
  dets_z10 <- survey_detectors(relabel(plot_utm), relabel(line_utm))
  mask_utm <- survey_mask(dets_utm, buffer = 100, spacing = 40)
  mask_z10 <- survey_mask(dets_z10, buffer = 100, spacing = 40)
  obs <- simulate_survey(dets_utm, mask_utm, density = 3, lambda0 = 0.8, sigma = 30, seed = 1)
  both <- survey_sessions(a = obs, b = obs)
  cases <- list(
    list(quote(fit_density(obs, mask_z10)), "`mask` is in .*32610.*the detectors in .*32611"),
    list(quote(fit_density(both, list(a = mask_utm, b = mask_z10))),
         "the mask of session \"b\" is in .*32610"),
    list(quote(simulate_survey(dets_utm, mask_z10, density = 3, lambda0 = 0.8, sigma = 30)),
         "simulate_survey: `mask` is in .*32610"),
    list(quote(survey_design(list(now = dets_utm, west = dets_z10), mask_utm, density = 3,
                             lambda0 = 0.8, sigma = 30)),
         "survey_design: the mask of design \"west\" is in .*32611.*the detectors in .*32610"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_s3_class(suppressWarnings(fit_density(obs, mask_utm, nthreads = 1)), "ravelkin_fit")
})
