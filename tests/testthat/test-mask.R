# Habitat masks: which grid points are kept, their cell areas, and masks
# made elsewhere.

dets <- survey_detectors(polygons = list(a = cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))),
                         transects = list(t = cbind(c(300, 500), c(0, 0))))

test_that("points within the buffer of a detector are kept, with their cell area", {
  mask <- survey_mask(dets, buffer = 60, spacing = 20)
  d <- ravelkin:::detector_distances(dets, mask$points)
  expect_true(all(apply(d, 2, min) <= 60))
  grid <- as.matrix(expand.grid(x = seq(-60, 560, 20), y = seq(-60, 160, 20)))
  all <- apply(ravelkin:::detector_distances(dets, grid), 2, min)
  expect_identical(nrow(mask$points), sum(all <= 60))
  expect_equal(mask$area, rep(0.04, nrow(mask$points)))
  expect_output(print(mask), "spacing 20 m, buffer 60 m")
})

test_that("a habitat polygon, as matrix or sf, clips the mask", {
  habitat <- cbind(c(-100, 200, 200, -100), c(-100, -100, 200, 200))
  clipped <- survey_mask(dets, buffer = 60, spacing = 20, habitat = habitat)
  expect_true(all(clipped$points[, 1] < 200))
  skip_if_not_installed("sf")
  sfHabitat <- sf::st_sfc(sf::st_polygon(list(rbind(habitat, habitat[1, ]))))
  expect_equal(survey_mask(dets, 60, 20, habitat = sfHabitat)$points, clipped$points)
})

test_that("user-made masks keep their areas or take the grid spacing", {
  pts <- expand.grid(x = seq(0, 100, 25), y = seq(0, 50, 25))
  expect_equal(as_survey_mask(pts)$area, rep(0.0625, 15))
  expect_equal(as_survey_mask(cbind(pts$x, pts$y), spacing = 10)$area, rep(0.01, 15))
  expect_equal(as_survey_mask(data.frame(pts, area = 2))$area, rep(2, 15))
})

test_that("bad mask arguments are refused", {
  cases <- list(
    list(quote(survey_mask(dets, buffer = -1, spacing = 10)), "`buffer` must be a single non-negative"),
    list(quote(survey_mask(dets, buffer = 10, spacing = 0)), "`spacing` must be a single positive"),
    list(quote(survey_mask(list(), 10, 10)), "`detectors` must be made by survey_detectors"),
    list(quote(survey_mask(dets, 10, 10, habitat = cbind(c(1e4, 1e4 + 1, 1e4), c(0, 0, 1)))), "no grid point"),
    list(quote(as_survey_mask(cbind(c(0, NA), c(0, 1)))), "mask point 2 has a missing"),
    list(quote(as_survey_mask(data.frame(x = 1:2, y = 1:2, area = c(1, 0)))), "`area` of mask point 2"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = case[[2]])
})
