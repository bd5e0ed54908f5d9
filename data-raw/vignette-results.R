# Makes the results that the vignette "Density from area searches and
# transects" reads instead of computing them while it builds: the
# hazard-rate fit (seconds on 2 cores) and the goodness-of-fit bootstrap of
# the habitat model (19 refits). Each repeats the vignette's own steps, so
# that the shipped results are those its code gives.
#
#   R_LIBS=.lib Rscript data-raw/vignette-results.R     # from the package root
#
# Writes inst/extdata/vignette-hr-fit.rds and inst/extdata/vignette-gof.rds.
# Rerun it when the example survey, the vignette's models or the fitted
# object's layout change.
library(ravelkin)
library(sf)
library(future)

folder <- file.path("inst", "extdata")
survey_file <- file.path(folder, "survey.gpkg")
areas <- st_read(survey_file, "search_areas", quiet = TRUE)
lines <- st_read(survey_file, "transects", quiet = TRUE)
habitat <- st_read(survey_file, "habitat", quiet = TRUE)
effort <- read.csv(file.path(folder, "effort.csv"))
usage <- data.frame(detector = effort$site, occasion = as.Date(effort$date),
                    effort = effort$effort)
detectors <- survey_detectors(polygons = areas, transects = lines, usage = usage,
                              type = "count",
                              names = c(polygons = "plot_id", transects = "transect_id"))
field <- read.csv(file.path(folder, "detections.csv"))
obs <- survey_detections(data.frame(animal = field$animal, occasion = field$date,
                                    detector = field$site, x = field$x, y = field$y),
                         detectors)
mask <- survey_mask(detectors, buffer = 150, spacing = 30)
coarse <- survey_mask(detectors, buffer = 150, spacing = 45)
hn <- fit_density(obs, mask, detectfn = "hn")
hn_coarse <- fit_density(obs, coarse, detectfn = "hn", start = hn)

# the hazard-rate model, as in the section on detection functions
hr_coarse <- fit_density(obs, coarse, detectfn = "hr", start = hn_coarse)
saveRDS(hr_coarse, file.path(folder, "vignette-hr-fit.rds"), compress = "xz")

# the goodness-of-fit check of the habitat model
mask_habitat <- survey_mask(detectors, buffer = 150, spacing = 30,
                            covariates = habitat["habitat"])
by_habitat <- fit_density(obs, mask_habitat, model = list(D ~ habitat), start = hn)
plan(multisession, workers = 2)
check <- gof(by_habitat, nsim = 19, seed = 2026)
plan(sequential)
saveRDS(check, file.path(folder, "vignette-gof.rds"), compress = "xz")
