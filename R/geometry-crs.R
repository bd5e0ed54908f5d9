# Coordinate reference systems and units of sf layers. The model measures in
# metres (sigma in metres, density per hectare), so a survey is modelled in a
# projected system whose unit is the metre, and every layer given later
# (habitat, prediction region, detections, covariates) must be in the
# detectors' system. A layer in other units or another system would not be
# refused by any later check: its coordinates would simply mean something
# else. So each is converted with a message, or refused when it cannot be.

# The system a survey is modelled in, given the first sf layer of its
# detectors: the layer's own if projected in metres, the same projection in
# metres if projected in another unit (US survey feet, say). NULL when the
# layer has no system. Longitude/latitude is refused: which projection suits
# the survey is the user's choice.
survey_crs <- function(x, what, fun) {
  crs <- sf::st_crs(x)
  if (is.na(crs)) return(NULL)
  if (isTRUE(sf::st_is_longlat(crs)))
    stop(fun, ": `", what, "` is in longitude/latitude; project it first to a ",
         "coordinate reference system in metres, e.g. ",
         "sf::st_transform(x, <UTM zone EPSG code>).", call. = FALSE)
  if (is_metre_crs(crs)) crs else metre_crs(crs)
}

# Whether a system's unit is the metre. Systems that state no unit are taken
# as given.
is_metre_crs <- function(crs) {
  unit <- crs$units_gdal
  is.null(unit) || is.na(unit) || tolower(unit) %in% c("metre", "meter", "m")
}

# The same projection with the metre as its unit: proj strings give false
# eastings and northings in metres whatever the unit, so only the unit changes.
metre_crs <- function(crs) {
  proj <- crs$proj4string
  if (is.null(proj) || is.na(proj) || !nzchar(proj))
    stop("the coordinate reference system ", describe_crs(crs), " is not in ",
         "metres and cannot be converted; transform the layers to a projected ",
         "system in metres with sf::st_transform.", call. = FALSE)
  proj <- gsub("\\+(units|to_meter)=\\S+", "", proj)
  sf::st_crs(paste(trimws(gsub("\\s+", " ", proj)), "+units=m"))
}

# "WGS 84 / UTM zone 33N (EPSG:32633)"
describe_crs <- function(crs) {
  name <- crs$Name
  epsg <- crs$epsg
  if (is.null(name) || is.na(name) || name == "unknown") name <- crs$proj4string
  if (!is.null(epsg) && !is.na(epsg)) sprintf("%s (EPSG:%d)", name, epsg) else name
}

# Puts an sf layer in the system `crs` (the detectors'), with a message when
# that means transforming it; without `crs` (detectors given as plain
# coordinates) the layer only has to be in metres. Layers that are not sf,
# or have no system, are taken to be in the detectors' coordinates already.
# `what` names the argument and `fun` the function, for the messages.
match_crs <- function(x, crs, what, fun) {
  if (inherits(x, "SpatRaster")) return(match_raster_crs(x, crs, what, fun))
  if (!inherits(x, c("sf", "sfc"))) return(x)
  need_sf()
  from <- sf::st_crs(x)
  if (is.na(from)) return(x)
  if (is.null(crs) || is.na(crs)) crs <- survey_crs(x, what, fun)
  if (from == crs) return(x)
  if (!isTRUE(sf::st_is_longlat(from)) && !is_metre_crs(from) &&
      metre_crs(from) == crs) {
    message(fun, ": `", what, "` has coordinates in ", from$units_gdal, " (",
            describe_crs(from), "); converted to metres, in the same projection ",
            "(sf::st_transform).")
  } else {
    message(fun, ": `", what, "` is in ", describe_crs(from), ", the detectors in ",
            describe_crs(crs), "; transformed `", what, "` to the detectors' ",
            "coordinate reference system (sf::st_transform).")
  }
  sf::st_transform(x, crs)
}

# The same for a terra raster: compared through sf's reading of its system,
# and projected when it differs. Categorical layers take the nearest cell's
# value (a class cannot be averaged), numeric ones are interpolated.
match_raster_crs <- function(x, crs, what, fun) {
  need_terra()
  need_sf()
  wkt <- terra::crs(x)
  if (!nzchar(wkt)) return(x)
  from <- sf::st_crs(wkt)
  if (is.na(from)) return(x)
  if (is.null(crs) || is.na(crs)) crs <- survey_crs(from, what, fun)
  if (from == crs) return(x)
  categorical <- any(terra::is.factor(x))
  method <- if (categorical) "near" else "bilinear"
  message(fun, ": `", what, "` is in ", describe_crs(from), ", the detectors in ",
          describe_crs(crs), "; projected `", what, "` to the detectors' ",
          "coordinate reference system (terra::project, method \"", method, "\").")
  terra::project(x, crs$wkt, method = method)
}

# Whether two systems differ, as sf compares them. sf's comparison of "crs"
# objects is a method that exists only once sf is loaded, which a future's
# worker refitting a survey (gof(), a design study) need not have done:
# there base R's comparison would fail on the list a "crs" object is.
crs_differ <- function(a, b) {
  need_sf()
  a != b
}

# A mask must be in its detectors' coordinate system where both say which:
# its points would otherwise be read as places they are not.
same_crs_mask <- function(mask, detectors, what, fun) {
  crs <- detectors$crs
  if (!is.null(mask$crs) && !is.null(crs) && crs_differ(mask$crs, crs))
    stop(fun, ": ", what, " is in ", describe_crs(mask$crs), ", the detectors in ",
         describe_crs(crs), "; make the mask from these detectors ",
         "(survey_mask(detectors, ...)) or give its points in the detectors' system.",
         call. = FALSE)
  mask
}
