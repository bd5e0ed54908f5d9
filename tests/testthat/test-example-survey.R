# The example survey in inst/extdata is what the vignette and users start
# from: its layers, effort sheet and detections must keep building a survey
# that passes every check, and agree with the truth recorded beside them.
test_that("the shipped example survey reads back and passes the checks", {
  skip_if_not_installed("sf")
  folder <- system.file("extdata", package = "ravelkin")
  gpkg <- file.path(folder, "survey.gpkg")
  expect_setequal(sf::st_layers(gpkg)$name,
                  c("search_areas", "transects", "habitat", "reserve"))
  areas <- sf::st_read(gpkg, "search_areas", quiet = TRUE)
  lines <- sf::st_read(gpkg, "transects", quiet = TRUE)
  habitat <- sf::st_read(gpkg, "habitat", quiet = TRUE)
  expect_equal(sf::st_crs(areas)$units, "m")
  for (layer in list(lines, habitat)) expect_true(sf::st_crs(layer) == sf::st_crs(areas))
  expect_true(all(sf::st_is_valid(habitat)))

  effort <- read.csv(file.path(folder, "effort.csv"))
  field <- read.csv(file.path(folder, "detections.csv"))
  truth <- read.csv(file.path(folder, "truth.csv"))
  names(areas)[names(areas) == "plot_id"] <- "name"
  names(lines)[names(lines) == "transect_id"] <- "name"
  days <- sort(unique(effort$date))
  usage <- tapply(effort$effort, list(factor(effort$site, c(areas$name, lines$name)),
                                      factor(effort$date, days)), sum)
  expect_false(anyNA(usage))
  detectors <- survey_detectors(polygons = areas, transects = lines, usage = usage)
  expect_equal(dim(detectors$usage), c(9L, 5L))
  expect_equal(lengths(detectors$parts[detectors$names == "P05"]), 2L)

  table <- data.frame(animal = field$animal, occasion = match(field$date, days),
                      detector = field$site, x = field$x, y = field$y)
  expect_false(anyNA(table$occasion))
  # positions in search areas lie in their plot; on transects they carry
  # GPS error of a few metres, never tens
  on_line <- table$detector %in% lines$name
  expect_silent(survey_detections(table[!on_line, ], detectors))
  expect_message(obs <- survey_detections(table, detectors, tolerance = 25),
                 "moved [0-9]+ positions off their transect to its nearest point")
  expect_equal(obs$histories$n,
               truth$value[truth$parameter == "animals_detected"])
})

# The vignette reads a hazard-rate fit and a bootstrap made beforehand
# (data-raw/vignette-results.R). Were the detections or the fitted object
# to change layout, the shipped fit would no longer compare with fits made
# now, and the vignette would fail where it tables them together.
test_that("the vignette's shipped results still work with fits made now", {
  skip_on_cran()
  skip_if_not_installed("sf")
  folder <- system.file("extdata", package = "ravelkin")
  gpkg <- file.path(folder, "survey.gpkg")
  areas <- sf::st_read(gpkg, "search_areas", quiet = TRUE)
  lines <- sf::st_read(gpkg, "transects", quiet = TRUE)
  effort <- read.csv(file.path(folder, "effort.csv"))
  detectors <- survey_detectors(polygons = areas, transects = lines, type = "count",
                                usage = data.frame(detector = effort$site,
                                                   occasion = as.Date(effort$date),
                                                   effort = effort$effort),
                                names = c(polygons = "plot_id", transects = "transect_id"))
  field <- read.csv(file.path(folder, "detections.csv"))
  obs <- suppressMessages(survey_detections(field, detectors, occasion = "date",
                                            detector = "site"))
  hr <- readRDS(file.path(folder, "vignette-hr-fit.rds"))
  expect_s3_class(hr, "ravelkin_fit")
  expect_identical(hr$detectfn, "hr")
  coarse <- survey_mask(detectors, buffer = 150, spacing = 45)
  hn <- fit_density(obs, coarse, nthreads = 2)
  expect_identical(hr$sessions[[1]]$mask$points, coarse$points)
  table <- model_table(hn = hn, hr = hr)
  expect_setequal(table$model, c("hn", "hr"))
  check <- readRDS(file.path(folder, "vignette-gof.rds"))
  expect_s3_class(check, "ravelkin_gof")
  expect_output(print(check), "19 of 19 refits")
})
