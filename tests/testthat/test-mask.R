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
  # coordinates off in their last digits are rounding, not a spacing of
  # 1e-13 m, near the origin and at UTM coordinates alike
  off <- pts
  off$x[7] <- off$x[7] * (1 + 1e-15)
  expect_equal(as_survey_mask(off)$spacing, 25)
  utm <- data.frame(x = pts$x + 512345, y = pts$y + 5123456)
  utm$y[4] <- utm$y[4] + 2e-9
  expect_equal(as_survey_mask(utm)$spacing, 25)
})

test_that("a mask table's areas are kept and its repeated points counted once", {
  pts <- cbind(x = c(0, 25, 50, 0), y = c(0, 0, 0, 25))
  area <- c(0.1, 0.2, 0.3, 0.4)
  # input, the message (NA: none), the areas kept and the points kept
  cases <- list(
    list(cbind(pts, area = area), NA, area, 4L),
    list(cbind(area = area, pts), NA, area, 4L),                  # columns by name
    list(data.frame(pts, area = area), NA, area, 4L),
    list(pts, NA, rep(0.0625, 4), 4L),
    list(rbind(pts, pts[2, ]), "dropped 1 repeated mask point \\(row 5\\)", rep(0.0625, 4), 4L),
    list(cbind(rbind(pts, pts[c(2, 3), ]), area = c(area, 9, 9)),
         "dropped 2 repeated mask points \\(rows 5, 6\\)", area, 4L))
  for (case in cases) {
    label <- paste(deparse(case[[1]]), collapse = "")
    if (is.na(case[[2]])) expect_silent(mask <- as_survey_mask(case[[1]]))
    else expect_message(mask <- as_survey_mask(case[[1]]), case[[2]], info = label)
    expect_equal(mask$area, case[[3]], info = label)
    expect_identical(nrow(mask$points), case[[4]], info = label)
  }
  expect_error(as_survey_mask(unname(cbind(pts, area))), "3 unnamed columns; name them")
})

test_that("the mask printout writes UTM coordinates in full", {
  utm <- survey_detectors(polygons = list(a = cbind(c(0, 100, 100, 0) + 512345,
                                                    c(0, 0, 100, 100) + 5123456)))
  out <- capture.output(print(survey_mask(utm, buffer = 50, spacing = 25)))
  expect_match(out[2], "x from 512295 to 512495, y from 5123406 to 5123606", fixed = TRUE)
  big <- as_survey_mask(expand.grid(x = seq(0, 2e5, 1e3), y = seq(0, 1e5, 1e3)))
  expect_match(capture.output(print(big))[1], "20301 points, 2030000 ha, spacing 1000 m",
               fixed = TRUE)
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
