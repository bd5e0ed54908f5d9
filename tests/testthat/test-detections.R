# Detection tables: every fault reported with its row, and the capture
# layout the history routines read.

dets <- survey_detectors(
  polygons = list(a = cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))),
  transects = list(t = cbind(c(300, 500), c(0, 0))),
  usage = rbind(c(1, 1, 0), c(0, 1, 1)))
good <- data.frame(animal = c("x", "x", "y", "y", "x"), occasion = c(1, 2, 2, 3, 2),
                   detector = c("a", "a", "t", "t", 2), x = c(10, 50, 350, 420, 301),
                   y = c(10, 90, 0.5, -0.2, 0))

test_that("a valid table gives the counts and positions of each cell", {
  expect_message(obs <- survey_detections(good, dets),
                 "moved 2 positions off their transect to its nearest point \\(farthest 0.5 m, median 0.35 m\\)")
  h <- obs$histories
  expect_identical(h$n, 2L)
  expect_identical(h$animals, c("x", "y"))
  counts <- array(h$captures, c(2, 3, 2))     # animal x occasion x detector
  expect_identical(counts[1, , 1], c(1L, 1L, 0L))
  expect_identical(counts[1, , 2], c(0L, 1L, 0L))
  expect_identical(counts[2, , 2], c(0L, 1L, 1L))
  # each cell points at its own recorded positions
  start <- array(h$positionStart, c(2, 3, 2))
  # recorded 0.2 m off the transect, placed on it
  expect_equal(unname(h$positions[start[2, 3, 2] + 1, ]), c(420, 0))
  expect_equal(unname(h$positions[start[1, 2, 1] + 1, ]), c(50, 90))
  expect_output(print(obs), "5 of 2 animals on 3 occasions at 2 detectors")
})

test_that("each fault of a table is reported with its rows", {
  with <- function(row, ...) { d <- good; d[row, names(list(...))] <- list(...); d }
  cases <- list(
    list(good[, -5], "lacks the column \"y\"; its columns are \"animal\", \"occasion\", \"detector\", \"x\""),
    list(with(2, x = NA), "row 2: `x` is missing or not finite"),
    list(with(3, animal = NA), "row 3: `animal` is missing"),
    list(with(1, occasion = 1.5), "row 1: `occasion` must be a whole number"),
    list(with(4, occasion = 4), "row 4: occasion beyond the 3 occasions of `usage` \\(4\\)"),
    list(transform(good, detector = c("a", "a", "t", "t", "b")), "row 5: unknown detector; the detectors are \"a\", \"t\" \\(\"b\"\\)"),
    list(transform(good, detector = c(1, 1, 2, 2, 3)), "row 5: `detector` must be a number from 1 to 2"),
    list(with(1, occasion = 3), "row 1: the detector was not used on that occasion.*\"a\" on occasion 3"),
    list(with(2, x = 103), "row 2: the position lies farther from its detector than `tolerance` allows \\(area 1 m, transect 30 m\\); `tolerance = c\\(area = 3.1\\)` would accept it.*\\(3 m from \"a\"\\)"),
    list(with(3, y = 50), "row 3: .*`tolerance = c\\(transect = 51\\)` would accept it.*\\(50 m from \"t\"\\)"),
    list(with(c(1, 2), x = 300), "rows 1, 2: .*`tolerance = c\\(area = 210\\)` would accept these 2 rows"),
    list(local({ d <- with(2, x = 103); d$y[3] <- 50; d }), "rows 2, 3: .*`tolerance = c\\(area = 3.1, transect = 51\\)`"),
    list(list(1), "must be a data frame"))
  for (case in cases)
    expect_error(suppressMessages(survey_detections(case[[1]], dets)), case[[2]],
                 info = case[[2]])

})

test_that("an sf table of points gives its coordinates", {
  skip_if_not_installed("sf")
  points <- sf::st_as_sf(good, coords = c("x", "y"), crs = 32633)
  expect_equal(suppressMessages(survey_detections(points, dets))$histories,
               suppressMessages(survey_detections(good, dets))$histories)
})
