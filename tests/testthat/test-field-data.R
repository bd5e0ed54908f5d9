# Data as a field team keeps them: GPS positions off the walked line, effort
# in a spreadsheet, names in a GIS column of any name, occasions as dates.

meadow <- cbind(c(0, 120, 120, 0), c(0, 0, 90, 90))
# an L-shaped route: east along y = 0, then north along x = 600
route <- cbind(c(200, 600, 600), c(0, 0, 300))
field_detectors <- function(usage = matrix(1, 2, 3))
  survey_detectors(list(meadow = meadow), list(route = route), usage = usage)

test_that("GPS positions off a transect are moved onto it, with one summary message", {
  dets <- field_detectors()
  set.seed(3)
  along <- runif(40, 200, 600)
  error <- rnorm(40, 0, 5)
  gps <- data.frame(animal = seq_len(40), occasion = 1, detector = "route",
                    x = along, y = error)
  # beyond the end of the route, and past the corner: nearest is the vertex
  gps <- rbind(gps, data.frame(animal = 41:42, occasion = 2, detector = "route",
                               x = c(190, 605), y = c(-4, -3)))
  off <- c(abs(error), sqrt(10^2 + 4^2), sqrt(5^2 + 3^2))
  expected <- sprintf("moved 42 positions off their transect to its nearest point \\(farthest %s m, median %s m\\)",
                      signif(max(off), 3), signif(median(off), 3))
  expect_message(obs <- survey_detections(gps, dets), expected)
  d <- as.data.frame(obs)[order(as.data.frame(obs)$animal), ]
  expect_equal(d$x, c(along, 200, 600))
  expect_equal(d$y, rep(0, 42))
  # positions on the line, or inside a search area, stay and say nothing
  exact <- data.frame(animal = 1:2, occasion = 1, detector = c("route", "meadow"),
                      x = c(600, 60), y = c(120, 45))
  expect_silent(obs <- survey_detections(exact, dets))
  expect_equal(as.data.frame(obs)[c("x", "y")], exact[c("x", "y")], ignore_attr = TRUE)
})

test_that("tolerances are set by kind of detector, and refusals say what would pass", {
  dets <- field_detectors()
  rows <- data.frame(animal = 1:2, occasion = 1, detector = c("meadow", "route"),
                     x = c(122, 400), y = c(45, 40))
  # tolerance, then the error (NA: accepted; the moved positions' message)
  cases <- list(
    list(c(area = 1, transect = 30), "c\\(area = 2.1, transect = 41\\)` would accept these 2 rows"),
    list(30, "row 2: .*c\\(transect = 41\\)` would accept it"),
    list(50, NA),
    list(c(transect = 50), "row 1: .*c\\(area = 2.1\\)` would accept it"),
    list(c(area = 5), "row 2: .*c\\(transect = 41\\)` would accept it"),
    list(c(area = 5, transect = 39), "row 2: .*c\\(transect = 41\\)` would accept it"),
    list(c(area = 1.9, transect = 39), "rows 1, 2"),
    list(c(area = 2, transect = 40), NA),                      # a tolerance is inclusive
    list(c(area = 2.1, transect = 41), NA),
    list(c(lines = 50), "`tolerance` must be one non-negative number"),
    list(-1, "`tolerance` must be one"),
    list(c(1, 2), "`tolerance` must be one"))
  for (case in cases) {
    label <- paste(names(case[[1]]), case[[1]], collapse = " ")
    if (is.na(case[[2]])) {
      expect_message(survey_detections(rows, dets, tolerance = case[[1]]),
                     "moved 1 position off its transect to its nearest point \\(farthest 40 m, median 40 m\\); and 1 position outside its search area to its nearest edge \\(farthest 2 m",
                     info = label)
    } else {
      expect_error(survey_detections(rows, dets, tolerance = case[[1]]), case[[2]], info = label)
    }
  }
})

test_that("effort read from a spreadsheet, wide or long, is matched by detector name", {
  want <- rbind(meadow = c(1, 0, 1), route = c(0, 2, 1))
  csv <- function(lines) {
    file <- tempfile(fileext = ".csv")
    writeLines(lines, file)
    utils::read.csv(file, check.names = FALSE)
  }
  wide <- csv(c("detector,2024-05-01,2024-05-02,2024-05-03",
                "route,0,2,1", "meadow,1,0,1"))
  wide_site <- csv(c("site,day1,day2,day3", "route,0,2,1", "meadow,1,0,1"))
  long <- csv(c("detector,occasion,effort", "meadow,1,1", "meadow,2,0", "meadow,3,1",
                "route,3,1", "route,2,2", "route,1,0"))
  long_dates <- transform(csv(c("detector,occasion,effort", "meadow,2024-05-01,1",
                                "meadow,2024-05-03,1", "route,2024-05-02,2",
                                "route,2024-05-03,1")), occasion = as.Date(occasion))
  # table, the occasion labels kept, and the message (NA: none)
  cases <- list(
    list(wide, c("2024-05-01", "2024-05-02", "2024-05-03"), NA),
    list(wide_site, c("day1", "day2", "day3"), NA),
    list(long, NULL, NA),
    list(long_dates, c("2024-05-01", "2024-05-02", "2024-05-03"),
         "leaves out 2 detector-occasion pairs; their effort is 0"),
    list(data.frame(occ1 = c(1, 0), occ2 = c(0, 2), occ3 = 1, row.names = c("meadow", "route")),
         c("occ1", "occ2", "occ3"), NA))
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    if (is.na(case[[3]])) expect_silent(d <- field_detectors(case[[1]]))
    else expect_message(d <- field_detectors(case[[1]]), case[[3]], info = i)
    expect_equal(unname(d$usage), unname(want), info = i)
    expect_identical(d$occasions, case[[2]], info = i)
  }
  set <- function(table, column, value) { table[[column]] <- value; table }
  faults <- list(
    list(set(wide, "detector", c("route", "medow")), "rows for \"medow\", which is not a detector"),
    list(set(wide, "2024-05-02", c("0", "2")), "column \"2024-05-02\" is not numeric"),
    list(rbind(long, long[1, ]), "detector \"meadow\" on occasion 1 more than once \\(row 7\\)"),
    list(set(long, "detector", "route "), "rows for \"route \", which is not a detector"),
    list(set(long, "occasion", 1.5), "row 1: `occasion` must be a whole number"),
    list(set(long, "occasion", "first"), "must be numbers 1, 2, ..., dates"))
  for (fault in faults)
    expect_error(field_detectors(fault[[1]]), fault[[2]], info = fault[[2]])
})

test_that("sf names come from any column, and made-up names are announced", {
  skip_if_not_installed("sf")
  areas <- sf::st_sf(site = c("north_meadow ", "south"), id = 1:2,
                     geometry = sf::st_sfc(sf::st_polygon(list(rbind(meadow, meadow[1, ]))),
                                           sf::st_polygon(list(rbind(meadow, meadow[1, ]) + 500)),
                                           crs = 32633))
  lines <- sf::st_sf(route = "ridge", geometry = sf::st_sfc(sf::st_linestring(route),
                                                           crs = 32633))
  d <- survey_detectors(areas, lines, names = c(polygons = "site", transects = "route"))
  expect_identical(d$names, c("north_meadow ", "south", "ridge"))
  expect_identical(survey_detectors(areas, names = "id")$names, c("1", "2"))
  expect_message(d <- survey_detectors(areas),
                 "`polygons` has no names; called them \"area1\", \"area2\". Give the column")
  expect_identical(d$names, c("area1", "area2"))
  expect_error(survey_detectors(areas, names = "name"),
               "`names` gives the column \"name\", which `polygons` does not have; its columns are \"site\", \"id\"")
  # a trailing blank shows in the quoted names of messages
  named <- survey_detectors(areas, names = "site")
  obs <- data.frame(animal = 1, occasion = 1, detector = "north_meadow", x = 5, y = 5)
  expect_error(survey_detections(obs, named),
               "the detectors are \"north_meadow \", \"south\" \\(\"north_meadow\"\\)", fixed = FALSE)
})

test_that("occasions given as dates or ordered factors are mapped, with a message", {
  days <- as.Date(c("2024-05-01", "2024-05-02", "2024-05-03"))
  usage <- matrix(1, 2, 3, dimnames = list(c("meadow", "route"), as.character(days)))
  labelled <- field_detectors(usage)
  plain <- field_detectors()
  row <- function(occasion) data.frame(animal = seq_along(occasion), occasion = occasion,
                                       detector = "meadow", x = 5, y = 5)
  # detectors, occasions, the occasions they must become, the message
  cases <- list(
    list(labelled, days[c(3, 1)], c(3L, 1L), "by the occasions of `usage`: \"2024-05-01\" = 1, \"2024-05-03\" = 3"),
    list(plain, days[c(3, 1, 2)], c(3L, 1L, 2L), "in date order: \"2024-05-01\" = 1"),
    list(plain, factor(c("late", "early"), levels = c("early", "mid", "late"), ordered = TRUE),
         c(3L, 1L), "in the order of its levels: \"early\" = 1, \"late\" = 3"),
    list(labelled, as.character(days[2]), 2L, "by the occasions of `usage`: \"2024-05-02\" = 2"),
    list(plain, c(2, 3), c(2L, 3L), NA),
    # dates as read from a CSV file, effort columns named as read.csv names them
    list(suppressMessages(field_detectors(`colnames<-`(usage, make.names(colnames(usage))))),
         c("2024-05-03", "2024-05-02"), c(3L, 2L),
         "by the occasions of `usage`: \"2024-05-02\" = 2, \"2024-05-03\" = 3"),
    list(plain, c("2024-05-03", "2024-05-01", "2024-05-02"), c(3L, 1L, 2L), "in date order"))
  for (case in cases) {
    label <- paste(format(case[[2]]), collapse = " ")
    if (is.na(case[[4]])) expect_silent(obs <- survey_detections(row(case[[2]]), case[[1]]))
    else expect_message(obs <- survey_detections(row(case[[2]]), case[[1]]), case[[4]],
                        info = label)
    got <- as.data.frame(obs)
    expect_identical(got$occasion[order(got$animal)], case[[3]], info = label)
  }
  faults <- list(
    list(plain, days[1:2], "2 distinct dates but `usage` has 3 occasions"),
    list(plain, factor(c("b", "a")), "must be numbers 1 to 3 .*not factor values such as \"b\", \"a\"; convert it"),
    list(labelled, "2024-06-01", "the occasions of `usage` are \"2024-05-01\", \"2024-05-02\", \"2024-05-03\""))
  for (fault in faults)
    expect_error(survey_detections(row(fault[[2]]), fault[[1]]), fault[[3]], info = fault[[3]])
})
