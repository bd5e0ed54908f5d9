# Detector sets from coordinates and from sf, and the geometry they refuse.

square <- cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))
line <- cbind(c(0, 100, 200), c(200, 250, 200))

test_that("polygons are closed, split into convex pieces and named", {
  ell <- cbind(c(0, 200, 200, 100, 100, 0), c(0, 0, 200, 200, 100, 100))
  d <- survey_detectors(polygons = list(square, ell = ell), transects = list(line))
  expect_identical(d$names, c("area1", "ell", "transect1"))
  expect_identical(d$kind, c("polygon", "polygon", "transect"))
  expect_equal(d$parts[[1]][[1]][5, ], d$parts[[1]][[1]][1, ])
  expect_length(d$pieces[[1]], 1L)
  expect_length(d$pieces[[2]], 2L)
  expect_equal(d$usage, matrix(1, 3, 1, dimnames = list(d$names, "1")))
  expect_output(print(d), "2 search areas, 1 transect, 1 occasion")
})

test_that("usage rows follow the detector names when given", {
  usage <- rbind(t = c(0, 1), a = c(1, 0))
  d <- survey_detectors(list(a = square), list(t = line), usage = usage)
  expect_equal(unname(d$usage), rbind(c(1, 0), c(0, 1)))
  # rows numbered as R numbers them are taken in detector order
  numbered <- unname(usage)
  rownames(numbered) <- 1:2
  expect_equal(unname(survey_detectors(list(a = square), list(t = line),
                                       usage = numbered)$usage), unname(usage))
})

test_that("usage rows whose names are not each detector's once are refused, naming them", {
  # named rows are never taken by position: effort would go to another detector
  cases <- list(
    list(rbind(t = c(0, 1), b = c(1, 0)), "rows for \"b\", which is not a detector; the detectors are \"a\", \"t\""),
    list(rbind(t = c(0, 1), `a ` = c(1, 0)), "rows for \"a \", which is not a detector"),
    list(rbind(t = c(0, 1), t = c(1, 0)), "more than one row for \"t\""),
    list(rbind(t = c(0, 1)), "no row for \"a\""),
    list(rbind(a = 1, t = 1, x = 1, y = 1), "rows for \"x\", \"y\", which are not detectors"))
  for (case in cases)
    expect_error(survey_detectors(list(a = square), list(t = line), usage = case[[1]]),
                 case[[2]], fixed = FALSE, info = case[[2]])
})

test_that("bad geometry and effort are refused with the element and the fault", {
  bowtie <- cbind(c(0, 100, 100, 0), c(0, 100, 0, 60))
  cases <- list(
    list(list(polygons = list(a = rbind(square, c(NA, 1)))), "vertex 5 has a missing"),
    list(list(polygons = list(a = square[1:2, ])), "at least three vertices"),
    list(list(polygons = list(a = cbind(c(0, 1, 2), c(0, 1, 2)))), "positive area"),
    list(list(polygons = list(a = bowtie)), "element 1 \\(\"a\"\\).*crosses or touches itself"),
    list(list(transects = list(line[1, , drop = FALSE])), "two distinct vertices"),
    list(list(polygons = square), "list of coordinate matrices"),
    list(list(polygons = list(a = square, a = square)), "unique; repeated: \"a\""),
    list(list(polygons = list(square), usage = matrix(1, 2, 1)), "2 rows but there are 1"),
    list(list(polygons = list(square), usage = matrix(-1, 1, 1)), "\\[1, 1\\] is -1"),
    list(list(polygons = list(square), usage = matrix(NA_real_, 1, 2)), "must be finite"),
    list(list(), "at least one search area"))
  for (case in cases)
    expect_error(do.call(survey_detectors, case[[1]]), case[[2]], info = case[[2]])
})

test_that("sf search areas and transects, also read back from a GeoPackage", {
  skip_if_not_installed("sf")
  ell <- cbind(c(0, 200, 200, 100, 100, 0, 0), c(0, 0, 200, 200, 100, 100, 0))
  areas <- sf::st_sf(name = c("sq", "ell"),
                     geometry = sf::st_sfc(sf::st_polygon(list(rbind(square, square[1, ]))),
                                           sf::st_polygon(list(ell + 300)),
                                           crs = 32633))
  lines <- sf::st_sfc(sf::st_linestring(line), crs = 32633)
  file <- tempfile(fileext = ".gpkg")
  sf::st_write(areas, file, quiet = TRUE)
  read <- sf::st_read(file, quiet = TRUE)
  expect_message(fromFile <- survey_detectors(read, lines),
                 "`transects` has no names; called them \"transect1\"")
  fromMatrices <- survey_detectors(list(sq = square, ell = ell + 300), list(line))
  expect_identical(fromFile$names, c("sq", "ell", "transect1"))
  expect_equal(fromFile$pieces, fromMatrices$pieces, ignore_attr = TRUE)

  multi <- sf::st_sfc(sf::st_multipolygon(list(list(rbind(square, square[1, ])),
                                               list(rbind(square, square[1, ]) + 500))),
                      crs = 32633)
  d <- suppressMessages(survey_detectors(multi))
  expect_length(d$parts[[1]], 2L)

  holed <- sf::st_sfc(sf::st_polygon(list(ell, cbind(c(20, 40, 40, 20, 20), c(20, 20, 40, 40, 20)))),
                      crs = 32633)
  expect_error(survey_detectors(holed), "has a hole")
  expect_error(survey_detectors(sf::st_transform(areas, 4326)), "longitude/latitude; project it first")
  expect_error(survey_detectors(lines), "LINESTRING; expected POLYGON or MULTIPOLYGON")
  expect_message(expect_message(
    other <- survey_detectors(areas, sf::st_transform(lines, 32632)),
    "`transects` is in WGS 84 / UTM zone 32N.*transformed"), "no names")
  expect_equal(other$parts[[3]], fromFile$parts[[3]], tolerance = 1e-6)
})

test_that("a multipolygon's overlapping parts are merged, so the overlap counts once", {
  skip_if_not_installed("sf")
  closed <- rbind(square, square[1, ])
  multi <- function(...) sf::st_sf(name = "m", geometry = sf::st_sfc(
    sf::st_multipolygon(lapply(list(...), function(p) list(p))), crs = 32633))
  area <- function(d) sum(vapply(d$pieces[[1]], function(p)
    abs(ravelkin:::polygon_signed_area(p)), 0))
  # parts, the message (NA: none), the area searched and the parts kept
  cases <- list(
    list(multi(closed, closed + 50), "parts 1 and 2 overlap; merged them", 17500, 1L),
    list(multi(closed, closed + 500), NA, 20000, 2L),
    list(multi(closed, closed + cbind(100, rep(0, 5))), NA, 20000, 2L),   # sharing an edge
    list(multi(closed, (closed - 50) / 5 + 50), "parts 1 and 2 overlap", 10000, 1L),  # one inside
    list(multi(closed, closed + 50, closed + 500), "parts 1 and 2 overlap", 27500, 2L))
  for (case in cases) {
    label <- paste(case[[3]], case[[2]])
    if (is.na(case[[2]])) expect_silent(d <- survey_detectors(case[[1]]))
    else expect_message(d <- survey_detectors(case[[1]]), case[[2]], info = label)
    expect_equal(area(d), case[[3]], info = label)
    expect_length(d$parts[[1]], case[[4]])
  }
})

test_that("the detector table counts vertices as drawn and writes sizes in full", {
  angles <- seq(0, 2 * pi, length.out = 17)[-17]
  circle <- cbind(1e3 * cos(angles), 1e3 * sin(angles))
  d <- survey_detectors(list(round = circle + 5e6), list(long = cbind(c(0, 12345.6), 5e6)))
  table <- ravelkin:::detector_table(d)
  expect_identical(table$vertices, c(16L, 2L))
  expect_identical(table$size, c("306 ha", "12350 m"))
  expect_false(any(grepl("e\\+", capture.output(print(d)))))
})
