# The mask grid laid out only around the detectors: the same points as the
# whole-extent grid, without its cost when detectors are far apart.

test_that("survey_mask gives the points of the whole-extent grid", {
  # The whole-extent grid as it used to be built, filtered by distance.
  extent_grid <- function(dets, buffer, spacing) {
    v <- do.call(rbind, unlist(dets$parts, recursive = FALSE))
    grid <- as.matrix(expand.grid(x = seq(min(v[, 1]) - buffer, max(v[, 1]) + buffer, by = spacing),
                                  y = seq(min(v[, 2]) - buffer, max(v[, 2]) + buffer, by = spacing)))
    grid[apply(detector_distances(dets, grid), 2, min) <= buffer, , drop = FALSE]
  }
  dets <- survey_detectors(
    list(square = rectangle(0.37, 100.37, 0.37, 100.37),
         ell = cbind(c(200, 400, 400, 300, 300, 200), c(0, 0, 80, 80, 200, 200))),
    list(north = cbind(c(0, 200, 400, 650), c(300, 350, 300, 910))))
  for (case in list(c(0, 7), c(30, 25), c(77.7, 33.3))) {
    expect_identical(unname(survey_mask(dets, case[1], case[2])$points),
                     unname(extent_grid(dets, case[1], case[2])),
                     label = paste(case, collapse = " "))
  }
})

test_that("survey_mask lays out cells only near detectors far apart", {
  # Two 200 m squares 100 km apart at 1 m spacing: the whole extent would be
  # 5e9 cells; the mask is that of each square alone.
  a <- rectangle(0, 200, 0, 200)
  b <- rectangle(1e5, 1e5 + 200, 5e4, 5e4 + 200)
  dets <- survey_detectors(list(a = a, b = b))
  mask <- survey_mask(dets, buffer = 100, spacing = 1)
  alone <- lapply(list(a, b), function(p) survey_mask(survey_detectors(list(p)), 100, 1)$points)
  expect_identical(unname(mask$points), unname(do.call(rbind, alone)))
  expect_error(survey_mask(dets, buffer = 100, spacing = 0.01), "around detector a")
})
