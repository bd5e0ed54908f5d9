# Predictions of a fitted model: density at the mask points or at new
# places, density per class of a factor, the expected or realised number of
# animals in a region, and the effective sampling area. Every prediction is
# a function of a mask (or points laid like it), the density design over
# it and the coefficients with their covariance, so that a model of several
# sessions can make them session by session.

#' Predictions from a fitted density model
#'
#' Density (animals per hectare) is predicted on the log scale, where it is
#' linear in the coefficients, and taken back with the delta method:
#' standard errors are density times the standard error of the log density,
#' and the intervals are those of the log scale, exponentiated.
#'
#' @section Beyond the mask:
#' The fit knows density only where its mask is. A prediction elsewhere
#' carries the fitted model beyond the data: a trend in `x` grows without
#' bound, a covariate beyond the range it took on the mask follows a line
#' the data never saw. `predict()` therefore warns when places of
#' `newdata` lie off the mask's cells or have covariates beyond their range
#' on the mask, and says with a message how much of a `region` lies beyond
#' the mask. There, the region is covered by points of its own on the
#' mask's grid (the same spacing and alignment), whose covariates are read
#' from the layers the mask's covariates came from (an `sf` polygon layer
#' or a `terra::SpatRaster` given to [survey_mask()]) or from `covariates`;
#' covariates given as a data frame hold values only at the mask points.
#' The standard error of N is then the delta-method error of the sum over
#' all the region's cells.
#'
#' @section Expected and realised N:
#' The expected number (`realised = FALSE`) is the integral of density over
#' the region: the mean number of activity centres that a population drawn
#' afresh from the fitted model would have there. Its standard error
#' includes the Poisson variation of such a population.
#'
#' The realised number (`realised = TRUE`) is the number in the one
#' population that was surveyed: the animals detected with centres in the
#' region plus the expected number of undetected ones,
#' sum_i pi_i + integral over the region of D(x) (1 - p.(x)) dx, where pi_i
#' is the probability that detected animal i is centred in the region
#' (its activity-centre probabilities over the mask cells in the region, see
#' [activity_centres()]) and p.(x) the probability that an animal centred
#' at x is detected at all. Its variance has three parts: the delta-method
#' variance of sum_i pi_i + integral D (1 - p.) in all coefficients (the
#' estimation error), the expected undetected number itself (undetected
#' animals form a Poisson process of density D (1 - p.) independent of the
#' detected ones, so their number varies about its expectation by that
#' much), and sum_i pi_i (1 - pi_i) (where each detected animal is centred
#' is known only as a probability). Where detection is thorough the
#' realised number is known more precisely than the expected one, since the
#' detected animals are counted rather than modelled; it is the number to
#' report for the surveyed population, and the expected one for the
#' process that produced it. Detected animals are placed on the mask only,
#' so the region's part beyond the mask holds expected undetected animals.
#' The interval is that of the log scale, as for the expected number.
#'
#' @param object A `ravelkin_fit` from [fit_density()].
#' @param type What to predict: `"density"` (animals per hectare at each
#'   mask point, at each place of `newdata`, or per class with `by`), `"N"`
#'   (the number of animals with centres in the mask, or in `region`: the
#'   sum over cells of density times cell area) or `"esa"` (effective
#'   sampling area in hectares: the area over which the survey detects
#'   animals as if perfectly, whatever the density model).
#' @param region For `type = "N"`: an area. A coordinate matrix of a polygon
#'   or an `sf` layer of polygons covers the mask cells whose points lie
#'   inside it and, where it reaches beyond the mask, cells of its own (see
#'   Beyond the mask). A `ravelkin_mask` counts the cells of the fit's mask
#'   at its points (the fit's own mask gives the whole mask). Lines and
#'   points are refused: they hold no area; buffer them first. An `sf`
#'   region in another coordinate reference system than the detectors is
#'   transformed to theirs, with a message. For other types `region` is
#'   ignored, with a message.
#' @param level Confidence level of the intervals.
#' @param newdata For `type = "density"`: where to predict instead of the
#'   mask points. A data frame with columns `x` and `y` (in the detectors'
#'   coordinates, metres) and the covariates the density model uses; an `sf`
#'   layer of points with those covariates as attributes; or a
#'   `terra::SpatRaster` whose layers are the covariates (density is
#'   predicted at every cell centre). Spatial layers in another coordinate
#'   reference system than the detectors are transformed to theirs, with a
#'   message. The trend-surface terms `x` and `y` are centred and scaled as
#'   they were for the fit's mask; factor covariates must use the mask's
#'   levels. Places with a missing covariate get `NA`. Places off the mask,
#'   or with covariates beyond their range on the mask, draw a warning.
#' @param by For `type = "density"`: the name of a factor covariate of the
#'   density model. Density is given once per level, with every other term
#'   at its mean over the mask (weighted by cell area): no coordinates
#'   needed.
#' @param realised For `type = "N"`: `TRUE` for the realised number of
#'   animals in the surveyed population (see Expected and realised N)
#'   rather than the expected number. Needs a full-likelihood fit.
#' @param covariates For `type = "N"` with a region reaching beyond the
#'   mask: the layers to read the density model's covariates from there (an
#'   `sf` polygon layer, a `terra::SpatRaster` or a list of these), in place
#'   of those the mask was built from.
#' @param ... Unused.
#' @return For `type = "density"`: at the mask points (or the points of a
#'   data frame `newdata`), a data frame of class `ravelkin_density` with
#'   columns `x`, `y`, `density`, `SE`, `lcl` and `ucl`, whose `print()`
#'   summarises it; for an `sf` `newdata`, the same layer with those four
#'   columns added; for a `SpatRaster`, a raster with layers `density`, `SE`,
#'   `lcl` and `ucl`; with `by`, one row per level, the level in a column
#'   named as the covariate. A constant density gives the same row
#'   everywhere. For `"N"` and `"esa"`: a one-row data frame with `type`,
#'   `estimate`, `SE`, `lcl` and `ucl`; a realised N adds `detected` (the
#'   detected animals attributed to the region, sum_i pi_i) and
#'   `undetected` (the expected undetected ones).
#' @seealso [density_surface()] for the surface as an `sf` layer or a
#'   raster, `plot(fit, what = "density")` for its map, and
#'   [model_average()] for predictions averaged over models.
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          usage = matrix(1, 1, 4))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 2)
#' fit <- fit_density(obs, mask, nthreads = 1)
#' predict(fit)
#' predict(fit, type = "N")
#' square <- cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))
#' predict(fit, type = "N", region = square)
#' predict(fit, type = "N", region = square, realised = TRUE)
#' # a management area twice the mask's width: density extrapolated beyond it
#' predict(fit, type = "N", region = cbind(c(-500, 700, 700, -500), c(-150, -150, 350, 350)))
#' predict(fit, type = "esa")
#' # a density that falls from west to east
#' trend <- fit_density(obs, mask, model = list(D ~ x), start = fit, nthreads = 1)
#' predict(trend, newdata = data.frame(x = c(0, 100, 200), y = 100))
#' # density per habitat class
#' habitat <- data.frame(habitat = ifelse(mask$points[, 2] > 100, "scrub", "sand"))
#' classes <- fit_density(obs, as_survey_mask(mask, covariates = habitat),
#'                        model = list(D ~ habitat), start = fit, nthreads = 1)
#' predict(classes, by = "habitat")
#' @export
predict.ravelkin_fit <- function(object, type = c("density", "N", "esa"),
                                 region = NULL, level = 0.95, newdata = NULL,
                                 by = NULL, realised = FALSE, covariates = NULL, ...) {
  # predict(fit, places) as glm takes it: the second argument is newdata
  if (!is.null(type) && !is.character(type) && is.null(newdata)) {
    newdata <- type
    type <- "density"
  }
  type <- match.arg(type)
  check_level(level, "predict")
  if (!isTRUE(realised) && !isFALSE(realised))
    stop("predict: `realised` must be TRUE or FALSE.", call. = FALSE)
  if (realised && type != "N")
    stop("predict: `realised` is a number of animals; give type = \"N\".", call. = FALSE)
  if (!is.null(by) && (type != "density" || !is.null(newdata)))
    stop("predict: `by` gives density per class of a covariate over the mask; use it ",
         "with type = \"density\" and without `newdata`.", call. = FALSE)
  if (!is.null(covariates) && type != "N")
    stop("predict: `covariates` are read where a `region` reaches beyond the mask; ",
         "give them with type = \"N\" (for density at new places, give them in ",
         "`newdata`).", call. = FALSE)
  check_fit_sessions(object, "predict")
  # one set of predictions per session, from its own mask and design;
  # those of survey_sessions() are told apart by a `session` column
  one <- function(part)
    predict_session(object, part, type = type, region = region, level = level,
                    newdata = newdata, by = by, realised = realised, covariates = covariates)
  if (!named_sessions(object)) return(one(object$sessions[[1]]))
  do.call(rbind, lapply(object$sessions, function(part) cbind(session = part$name, one(part))))
}

# predict() for one session of a fit, from the session's mask and design
# and the fit's coefficients.
predict_session <- function(object, part, type, region, level, newdata, by, realised,
                            covariates) {
  if (!is.null(region) && type != "N") {
    message("predict: `region` is used only with type = \"N\" (the number of ",
            "animals in it); ",
            if (type == "esa") "the effective sampling area belongs to the whole survey"
            else if (density_is_constant(object)) "density is the same everywhere in this model"
            else "the density surface covers every mask point",
            ", so `region` is ignored.")
    region <- NULL
  }
  if (!is.null(newdata) && type != "density")
    stop("predict: `newdata` is used only with type = \"density\"; ",
         if (type == "N") "the number of animals is summed over mask cells: give `region` instead."
         else "the effective sampling area belongs to the whole survey.", call. = FALSE)
  if (type == "esa") {
    if (object$likelihood == "conditional")
      stop("predict: a conditional fit has an effective sampling area per animal; ",
           "see `fit$animalEsa`.", call. = FALSE)
    # the area belongs to the survey, not to where animals are: under a
    # density model it is taken with density flat (the fit's own `esa`
    # weights cells by relative density); its uncertainty comes from the
    # detection (and mixture) coefficients
    beta <- flat_density(object)
    esa <- function(b) model_components(part$setup, b)$esa
    estimate <- survey_esa(object, part)
    which <- setdiff(names(beta), colnames(part$design$maskDesign))
    gradient <- numeric_gradient(esa, beta, which)
    logSE <- sqrt(drop(gradient %*% vcov(object) %*% gradient)) / estimate
    return(data.frame(type = type, log_scale_interval(estimate, logSE, level)))
  }
  if (type == "N") {
    if (realised && object$likelihood != "full")
      stop("predict: the realised number needs the density of undetected animals, ",
           "which a conditional fit does not model; refit with likelihood = \"full\".",
           call. = FALSE)
    cover <- region_cover(part$mask, check_region(region), session_crs(part))
    cells <- region_cells(object, part, cover, covariates)
    if (realised) return(cbind(type = "realised N", realised_number(object, part, cells, level)))
    return(cbind(type = "N", number_in_cells(object, part, cells, level)))
  }
  if (!is.null(by)) return(density_by(object, part, by, level))
  if (is.null(newdata)) {
    surface <- density_at(object, part, part$design$maskDesign, level)
    return(density_table(part$mask$points, surface, level))
  }
  predict_places(object, part, newdata, level)
}

# The expected number of animals with centres in a region's cells (see
# region_cells) of a session.
number_in_cells <- function(fit, part, cells, level) {
  area <- cells$area
  if (fit$likelihood == "conditional") {
    d <- density_estimate(fit, part, level)
    estimate <- d$estimate * sum(area)
    return(data.frame(log_scale_interval(estimate, d$SE / d$estimate, level)))
  }
  coefficients <- density_coefficients(fit, colnames(cells$X))
  log_linear_total(cells$X, area, coefficients$beta, coefficients$V, level)
}

# The cells a region covers: the session's mask cells inside it and the
# points of its own beyond the mask (see region_cover), each with its
# point, area and density design row; `onMask` indexes the mask cells.
# Density beyond the mask is extrapolated, which a message says, with how
# much area.
region_cells <- function(fit, part, cover, covariates = NULL) {
  mask <- part$mask
  X <- part$design$maskDesign[cover$inside, , drop = FALSE]
  cells <- list(points = mask$points[cover$inside, , drop = FALSE],
                area = mask$area[cover$inside], X = X, onMask = which(cover$inside))
  beyond <- cover$beyond
  if (nrow(beyond) == 0L) return(cells)
  values <- beyond_covariates(fit, part, beyond, covariates)
  # a conditional fit's density is one derived number, the same everywhere
  extra <- if (fit$likelihood == "conditional")
    matrix(1, nrow(beyond), ncol(X), dimnames = list(NULL, colnames(X)))
    else new_density_design(fit, part, beyond, values)
  area <- rep(cover$cellArea, nrow(beyond))
  total <- sum(cells$area) + sum(area)
  notes <- covariate_range_notes(fit, part, values)
  message(sprintf(paste0("predict: `region` reaches beyond the mask over %s ha (%s%% of ",
                         "the %s ha of cells that cover it); density there is extrapolated from the fitted model ",
                         "at %d point%s on the mask's grid%s."),
                  plain_number(sum(area), 4), plain_number(100 * sum(area) / total, 3),
                  plain_number(total, 4), nrow(beyond), plural(nrow(beyond)),
                  if (length(notes)) paste0(", where ", paste(notes, collapse = "; ")) else ""))
  list(points = rbind(cells$points, beyond), area = c(cells$area, area),
       X = rbind(X, extra), onMask = cells$onMask)
}

# The density model's covariates at points beyond a session's mask, read
# from `covariates` or else from the spatial layers the mask's covariates
# came from (a table of covariates holds values at the mask points only).
beyond_covariates <- function(fit, part, points, covariates = NULL) {
  needed <- setdiff(all.vars(fit$model$D %||% (~ 1)), c("x", "y", "session"))
  out <- data.frame(row.names = seq_len(nrow(points)))
  if (length(needed) == 0L || fit$likelihood == "conditional") return(out)
  given <- !is.null(covariates)
  spatial <- function(l) inherits(l, c("sf", "SpatRaster"))
  layers <- if (!given) part$mask$covariateLayers
            else if (spatial(covariates)) list(covariates)
            else if (is.list(covariates) && !is.data.frame(covariates) &&
                     length(covariates) && all(vapply(covariates, spatial, TRUE))) covariates
            else stop("predict: `covariates` must be an sf polygon layer or a terra ",
                      "SpatRaster (or a list of these) covering the region beyond the ",
                      "mask; a table has no places to read from.", call. = FALSE)
  what <- function(j) if (given && length(layers) > 1L) sprintf("covariates[[%d]]", j)
                      else "covariates"
  for (j in seq_along(layers)) {
    layer <- layers[[j]]
    if (inherits(layer, "PackedSpatRaster")) layer <- terra::unwrap(layer)
    # the mask's own layers were put in the detectors' system when it was
    # built, with a message then
    read <- function() covariates_at(layer, points, session_crs(part), what(j), "predict")
    table <- if (given) read() else suppressMessages(read())
    for (v in intersect(names(table), needed)) out[[v]] <- table[[v]]
  }
  absent <- setdiff(needed, names(out))
  if (length(absent))
    stop("predict: `region` reaches beyond the mask, where the model for D needs ",
         paste0("`", absent, "`", collapse = ", "), "; ",
         if (given) "`covariates` does not have it. "
         else "the mask's covariates were given as a table, which holds values only at the mask points. ",
         "Give `covariates =` an sf polygon layer or a terra SpatRaster (or a list of ",
         "these) with ", if (length(absent) > 1L) "them" else "it",
         " over the whole region, or a region within the mask.", call. = FALSE)
  missing <- vapply(out[needed], function(v) sum(is.na(v)), 0)
  if (any(missing > 0))
    stop(sprintf(paste0("predict: covariate `%s` is missing at %d of the %d points of ",
                        "`region` beyond the mask; give layers that cover the whole ",
                        "region (`covariates =`), or a smaller region."),
                 needed[missing > 0][1], missing[missing > 0][1], nrow(points)), call. = FALSE)
  out
}

# Sentences on numeric covariates of the density model that leave the
# range they took on the session's mask, where predictions extrapolate the
# fitted relationship.
covariate_range_notes <- function(fit, part, values) {
  needed <- intersect(all.vars(fit$model$D %||% (~ 1)), names(values))
  notes <- character(0)
  for (v in needed) {
    on <- part$mask$covariates[[v]]
    at <- values[[v]]
    if (!is.numeric(on) || !is.numeric(at) || all(is.na(at))) next
    fitted <- range(on, na.rm = TRUE)
    new <- range(at, na.rm = TRUE)
    if (new[1] < fitted[1] || new[2] > fitted[2])
      notes <- c(notes, sprintf("covariate `%s` ranges from %s to %s, beyond its range on the mask (%s to %s)",
                                v, plain_number(new[1], 4), plain_number(new[2], 4),
                                plain_number(fitted[1], 4), plain_number(fitted[2], 4)))
  }
  notes
}

# Predictions at new places from a session's design: points of a data
# frame, of an sf layer, or the cells of a raster, each answered in its own
# kind, with a warning where they extrapolate.
predict_places <- function(fit, part, newdata, level) {
  crs <- session_crs(part)
  if (inherits(newdata, "SpatRaster")) {
    need_terra()
    raster <- match_crs(newdata, crs, "newdata", "predict")
    cells <- seq_len(terra::ncell(raster))
    points <- terra::xyFromCell(raster, cells)
    # a raster without values serves as a grid for trend surfaces
    values <- if (terra::hasValues(raster)) as.data.frame(raster, na.rm = FALSE)
              else data.frame(row.names = cells)
    surface <- density_at(fit, part, new_density_design(fit, part, points, values), level)
    warn_extrapolation(fit, part, points, values)
    out <- terra::rast(raster, nlyrs = 4L)
    terra::values(out) <- as.matrix(surface)
    names(out) <- names(surface)
    return(out)
  }
  if (inherits(newdata, "sfc")) newdata <- sf::st_sf(geometry = newdata)
  if (inherits(newdata, "sf")) {
    need_sf()
    types <- unique(as.character(sf::st_geometry_type(newdata)))
    if (!identical(types, "POINT"))
      stop("predict: `newdata` must be a layer of points (it has ",
           paste(types, collapse = ", "), "); for polygons take their centroids ",
           "(sf::st_centroid) or count animals in them with type = \"N\" and `region`.",
           call. = FALSE)
    layer <- match_crs(newdata, crs, "newdata", "predict")
    points <- sf::st_coordinates(layer)[, 1:2, drop = FALSE]
    values <- sf::st_drop_geometry(layer)
    surface <- density_at(fit, part, new_density_design(fit, part, points, values), level)
    warn_extrapolation(fit, part, points, values)
    for (column in names(surface)) layer[[column]] <- surface[[column]]
    return(layer)
  }
  if (is.matrix(newdata)) newdata <- as.data.frame(newdata)
  if (!is.data.frame(newdata) || !all(c("x", "y") %in% names(newdata)))
    stop("predict: `newdata` must be a data frame with columns x and y (and the ",
         "covariates of the density model), an sf point layer or a terra SpatRaster.",
         call. = FALSE)
  points <- cbind(as.double(newdata$x), as.double(newdata$y))
  covariates <- newdata[setdiff(names(newdata), c("x", "y"))]
  surface <- density_at(fit, part, new_density_design(fit, part, points, covariates), level)
  warn_extrapolation(fit, part, points, covariates)
  density_table(points, surface, level)
}

# A warning when places of `newdata` lie off the session's mask cells or
# have a covariate beyond its range on the mask: there the fitted model is
# carried beyond the data (a trend in x grows without bound). A constant
# density is the same everywhere and draws none.
warn_extrapolation <- function(fit, part, points, values) {
  if (density_is_constant(fit)) return(invisible())
  mask <- part$mask
  known <- is.finite(points[, 1]) & is.finite(points[, 2])
  off <- which(known)[!on_mask(mask, points[known, , drop = FALSE])]
  notes <- covariate_range_notes(fit, part, values)
  if (length(off) == 0L && length(notes) == 0L) return(invisible())
  parts <- character(0)
  if (length(off)) {
    # the farthest places lie among those farthest from the mask's centre
    centre <- colMeans(mask$points)
    far <- off[utils::head(order(-((points[off, 1] - centre[1])^2 +
                                     (points[off, 2] - centre[2])^2)), 1000L)]
    distance <- max(distance_to_mask(mask, points[far, , drop = FALSE]))
    parts <- sprintf("%d of the %d places lie beyond the mask (up to %s m from its nearest point)",
                     length(off), nrow(points), plain_number(distance, 4))
  }
  warning("predict: `newdata` extrapolates the density model: ",
          paste(c(parts, notes), collapse = "; "),
          ". Density there follows the fitted model beyond the data and may be far ",
          "from the truth.", call. = FALSE)
}

