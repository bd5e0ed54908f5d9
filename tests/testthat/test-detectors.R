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
})

test_that("bad geometry and effort are refused with the element and the fault", {
  bowtie <- cbind(c(0, 100, 100, 0), c(0, 100, 0, 60))
  cases <- list(
    list(list(polygons = list(a = rbind(square, c(NA, 1)))), "vertex 5 has a missing"),
    list(list(polygons = list(a = square[1:2, ])), "at least three vertices"),
    list(list(polygons = list(a = cbind(c(0, 1, 2), c(0, 1, 2)))), "positive area"),
    list(list(polygons = list(a = bowtie)), "element 1 \\(a\\).*crosses or touches itself"),
    list(list(transects = list(line[1, , drop = FALSE])), "two distinct vertices"),
    list(list(polygons = square), "list of coordinate matrices"),
    list(list(polygons = list(a = square, a = square)), "unique; repeated: a"),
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
  fromFile <- survey_detectors(read, lines)
  fromMatrices <- survey_detectors(list(sq = square, ell = ell + 300), list(line))
  expect_identical(fromFile$names, c("sq", "ell", "transect1"))
  expect_equal(fromFile$pieces, fromMatrices$pieces, ignore_attr = TRUE)

  multi <- sf::st_sfc(sf::st_multipolygon(list(list(rbind(square, square[1, ])),
                                               list(rbind(square, square[1, ]) + 500))),
                      crs = 32633)
  d <- survey_detectors(multi)
  expect_length(d$parts[[1]], 2L)

  holed <- sf::st_sfc(sf::st_polygon(list(ell, cbind(c(20, 40, 40, 20, 20), c(20, 20, 40, 40, 20)))),
                      crs = 32633)
  expect_error(survey_detectors(holed), "has a hole")
  expect_error(survey_detectors(sf::st_transform(areas, 4326)), "longitude/latitude; project it first")
  expect_error(survey_detectors(lines), "LINESTRING; expected POLYGON or MULTIPOLYGON")
  expect_error(survey_detectors(areas, sf::st_transform(lines, 32632)),
               "different coordinate reference systems")
})
