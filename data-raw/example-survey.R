# Makes the example survey shipped in inst/extdata/: the layers and tables a
# field team would bring to an analysis, simulated from a fixed seed with the
# package's own functions, and the true values they were drawn from.
#
#   R_LIBS=.lib Rscript data-raw/example-survey.R     # from the package root
#
# What it writes (coordinates in metres, WGS 84 / UTM zone 32N, EPSG:32632):
#   survey.gpkg      layers "search_areas" (6 plots, one in two parts, names
#                    in `plot_id`), "transects" (3 lines, names in
#                    `transect_id`), "habitat" (patches with a `habitat`
#                    category) and "reserve" (the area to report N for)
#   detections.csv   one row per detection: animal, date, site, x, y
#   effort.csv       one row per site and date: site, date, effort
#   truth.csv        the values the survey was simulated from
#
# The population is inhomogeneous: density depends on the habitat category.
# Activity centres are drawn stratum by stratum (a mask restricted to each
# habitat, fine enough that its cells follow the patch boundaries), each
# with simulate_survey() at that habitat's density; the union of independent
# Poisson processes is the inhomogeneous process. Transect positions then get
# GPS error, as walked lines do; positions in search areas are kept inside
# their plot (a position outside a plot means a wrong plot, not GPS error).
library(ravelkin)
library(sf)

seed <- 20250602L
crs <- 32632L
origin <- c(611000, 5162000)   # south-west corner of the study region
region_size <- c(2200, 1450)   # metres east and north

truth <- list(
  density = c(woodland = 4, scrub = 2, grassland = 0.5),   # animals per hectare
  lambda0 = 0.5,      # expected detections per standard search of an animal's whole range
  sigma = 35,         # metres, half-normal spatial scale
  gps_sd = 4,         # metres, per coordinate, on transects
  dates = as.Date(c("2025-06-02", "2025-06-03", "2025-06-05", "2025-06-06", "2025-06-09")))

set.seed(seed)

# An irregular, simple polygon around (cx, cy): vertices at increasing angles,
# radii varying smoothly with some jitter. Not closed, counterclockwise.
blob <- function(cx, cy, radius, vertices) {
  gaps <- runif(vertices, 0.5, 1.5)
  angle <- 2 * pi * cumsum(gaps) / sum(gaps) + runif(1, 0, 2 * pi)
  phase <- runif(2, 0, 2 * pi)
  wave <- 0.18 * cos(2 * angle + phase[1]) + 0.12 * cos(3 * angle + phase[2])
  r <- radius * (1 + wave + runif(vertices, -0.12, 0.12))
  cbind(x = round(cx + r * cos(angle), 1), y = round(cy + r * sin(angle), 1))
}
close_ring <- function(m) rbind(m, m[1, ])
shift <- function(m) sweep(m, 2, origin, "+")

# Search areas on a jittered 3 x 2 layout over the middle of the region;
# P05 is two patches of the same meadow on either side of a stream. Few
# vertices each: a GPS track simplified to what outlines the plot.
centres <- expand.grid(x = c(560, 1000, 1440), y = c(560, 920))
centres$x <- centres$x + runif(6, -60, 60)
centres$y <- centres$y + runif(6, -50, 50)
plot_id <- sprintf("P%02d", 1:6)
area_geometry <- lapply(1:6, function(i) {
  if (plot_id[i] == "P05") {
    a <- blob(centres$x[i] - 65, centres$y[i], 55, 5)
    b <- blob(centres$x[i] + 65, centres$y[i] + 10, 50, 5)
    return(st_multipolygon(list(list(close_ring(shift(a))), list(close_ring(shift(b))))))
  }
  st_polygon(list(close_ring(shift(blob(centres$x[i], centres$y[i],
                                        runif(1, 80, 120), sample(6:8, 1))))))
})
search_areas <- st_sf(plot_id = plot_id,
                      searched_by = rep(c("team A", "team B"), 3),
                      geometry = st_sfc(area_geometry, crs = crs))

# Transects: one along the southern edge, one between the two rows of plots
# and one up the east side, each a few straight legs of a walked route.
transect_lines <- list(
  T1 = cbind(x = c(380, 700, 1010, 1330, 1640), y = c(340, 370, 330, 360, 340)),
  T2 = cbind(x = c(400, 720, 1050, 1380, 1650), y = c(740, 730, 760, 740, 750)),
  T3 = cbind(x = c(1800, 1790, 1820, 1800), y = c(420, 660, 900, 1130)))
transects <- st_sf(transect_id = names(transect_lines),
                   geometry = st_sfc(lapply(transect_lines, function(m)
                     st_linestring(round(shift(m), 1))), crs = crs))

# Habitat: a tessellation of the region into patches whose category follows
# a west-to-east gradient (woodland, then scrub, then grassland) with some
# patches out of line, as habitat maps are.
region <- st_sfc(st_polygon(list(close_ring(shift(cbind(
  c(0, region_size[1], region_size[1], 0), c(0, 0, region_size[2], region_size[2])))))),
  crs = crs)
seeds <- st_multipoint(shift(cbind(runif(28, 0, region_size[1]), runif(28, 0, region_size[2]))))
cells <- st_collection_extract(st_sfc(st_voronoi(seeds, st_geometry(region)[[1]]), crs = crs),
                               "POLYGON")
cells <- st_intersection(cells, region)
east <- (st_coordinates(st_centroid(cells))[, 1] - origin[1]) / region_size[1]
score <- east + rnorm(length(east), 0, 0.1)
category <- cut(score, c(-Inf, 0.4, 0.7, Inf), labels = names(truth$density))

habitat <- st_sf(patch = seq_along(cells), habitat = as.character(category),
                 geometry = cells)

# The management unit the survey reports to: the plots' surroundings.
reserve_outline <- cbind(c(420, 1000, 1620, 1640, 1100, 430),
                         c(440, 420, 460, 1020, 1050, 1000))
reserve <- st_sf(unit = "reserve",
                 geometry = st_sfc(st_polygon(list(close_ring(shift(reserve_outline)))),
                                   crs = crs))

# Effort per site and date: a standard search is 1. Plot P03 was flooded on
# the third date; the transects were first walked on the second date, and T2
# twice on the fourth.
sites <- c(plot_id, names(transect_lines))
usage <- matrix(1, length(sites), length(truth$dates), dimnames = list(sites, NULL))
usage["P03", 3] <- 0   # flooded
usage[c("T1", "T2", "T3"), 1] <- 0
usage["T2", 4] <- 2

detectors <- survey_detectors(
  polygons = st_sf(name = plot_id, geometry = st_geometry(search_areas)),
  transects = st_sf(name = names(transect_lines), geometry = st_geometry(transects)),
  usage = usage)

# One population per habitat category, each over a fine mask of that
# habitat wide enough (300 m, over 8 sigma) that no animal beyond it could be
# detected.
strata <- lapply(seq_along(truth$density), function(j) {
  category <- names(truth$density)[j]
  mask <- survey_mask(detectors, buffer = 300, spacing = 5,
                      habitat = habitat[habitat$habitat == category, ])
  sim <- simulate_survey(detectors, mask, density = truth$density[[j]],
                         lambda0 = truth$lambda0, sigma = truth$sigma, seed = seed + j)
  d <- as.data.frame(sim)
  d$animal <- paste(category, d$animal)
  list(detections = d, centres = nrow(sim$simulation$centres),
       hectares = sum(mask$area))
})
detections <- do.call(rbind, lapply(strata, `[[`, "detections"))

# Field identifiers in the order animals were first caught; GPS error on
# transect positions; dates instead of occasion numbers; coordinates as the
# GPS gives them (0.1 m).
detections <- detections[order(detections$occasion, detections$detector,
                               detections$x), ]
first <- unique(detections$animal)
detections$animal <- sprintf("M%03d", match(detections$animal, first))
on_line <- detections$detector %in% names(transect_lines)
detections$x[on_line] <- detections$x[on_line] + rnorm(sum(on_line), 0, truth$gps_sd)
detections$y[on_line] <- detections$y[on_line] + rnorm(sum(on_line), 0, truth$gps_sd)
field <- data.frame(animal = detections$animal,
                    date = format(truth$dates[detections$occasion]),
                    site = as.character(detections$detector),
                    x = round(detections$x, 1), y = round(detections$y, 1))
field <- field[order(field$date, field$site, field$animal), ]

effort <- data.frame(site = rep(sites, times = length(truth$dates)),
                     date = rep(format(truth$dates), each = length(sites)),
                     effort = as.vector(usage))

# True expected number of animals in the reserve: density times area of
# each habitat within it.
st_agr(habitat) <- "constant"
in_reserve <- st_intersection(habitat, st_geometry(reserve))
reserve_N <- sum(truth$density[in_reserve$habitat] * as.numeric(st_area(in_reserve)) / 1e4)
truth_table <- data.frame(
  parameter = c(paste0("D_", names(truth$density)), "lambda0", "sigma", "gps_sd",
                "N_reserve_expected", "animals_simulated", "animals_detected"),
  value = c(truth$density, truth$lambda0, truth$sigma, truth$gps_sd,
            round(reserve_N, 1), sum(vapply(strata, `[[`, 0, "centres")),
            length(unique(field$animal))),
  unit = c(rep("animals per ha", 3), "detections per standard search",
           "m", "m per coordinate", "animals", "animals within 300 m of a site",
           "animals"),
  detectfn = "hn")

out <- file.path("inst", "extdata")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
gpkg <- file.path(out, "survey.gpkg")
unlink(gpkg)
st_write(search_areas, gpkg, "search_areas", quiet = TRUE)
st_write(transects, gpkg, "transects", quiet = TRUE, append = TRUE)
st_write(habitat, gpkg, "habitat", quiet = TRUE, append = TRUE)
st_write(reserve, gpkg, "reserve", quiet = TRUE, append = TRUE)
write.csv(field, file.path(out, "detections.csv"), row.names = FALSE)
write.csv(effort, file.path(out, "effort.csv"), row.names = FALSE)
write.csv(truth_table, file.path(out, "truth.csv"), row.names = FALSE)

print(detectors)
cat(sprintf("%d detections of %d animals; %d animals simulated\n", nrow(field),
            length(unique(field$animal)), truth_table$value[8]))
print(table(field$site))
print(file.size(list.files(out, full.names = TRUE)))
