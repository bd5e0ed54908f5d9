# Predictions of a fitted model: density at the mask points or at new
# places, the expected number of animals in a region, the effective
# sampling area, and the density surface as a layer for a GIS. Every
# prediction is a function of a mask, the density design over it and the
# coefficients with their covariance, so that a model of several sessions
# can make them session by session.

#' Predictions from a fitted density model
#'
#' Density (animals per hectare) is predicted on the log scale, where it is
#' linear in the coefficients, and taken back with the delta method:
#' standard errors are density times the standard error of the log density,
#' and the intervals are those of the log scale, exponentiated.
#'
#' @param object A `ravelkin_fit` from [fit_density()].
#' @param type What to predict: `"density"` (animals per hectare at each
#'   mask point, or at each place of `newdata`), `"N"` (expected number of
#'   animals with centres in the mask, or in `region`: the sum over the mask
#'   cells of density times cell area) or `"esa"` (effective sampling area
#'   in hectares: the area over which the survey detects animals as if
#'   perfectly, whatever the density model).
#' @param region For `type = "N"`: a coordinate matrix of a polygon or an
#'   `sf` polygon object; the mask cells whose points lie inside it are
#'   counted. A `ravelkin_mask` counts the cells of the fit's mask at its
#'   points (the fit's own mask gives the whole mask). An `sf` region in another coordinate reference system than the
#'   detectors is transformed to theirs, with a message. A region with no
#'   mask point inside is refused, and one reaching well beyond the mask
#'   gets a message: animals are counted only where the mask is. For other
#'   types `region` is ignored, with a message.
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
#'   levels. Places with a missing covariate get `NA`.
#' @param ... Unused.
#' @return For `type = "density"`: at the mask points (or the points of a
#'   data frame `newdata`), a data frame of class `ravelkin_density` with
#'   columns `x`, `y`, `density`, `SE`, `lcl` and `ucl`, whose `print()`
#'   summarises it; for an `sf` `newdata`, the same layer with those four
#'   columns added; for a `SpatRaster`, a raster with layers `density`, `SE`,
#'   `lcl` and `ucl`. A constant density gives the same row everywhere.
#'   For `"N"` and `"esa"`: a one-row data frame with `type`, `estimate`,
#'   `SE`, `lcl` and `ucl`.
#' @seealso [density_surface()] for the surface as an `sf` layer or a
#'   raster, and `plot(fit, what = "density")` for its map.
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          usage = matrix(1, 1, 4))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 2)
#' fit <- fit_density(obs, mask, nthreads = 1)
#' predict(fit)
#' predict(fit, type = "N")
#' predict(fit, type = "N", region = cbind(c(0, 100, 100, 0), c(0, 0, 100, 100)))
#' predict(fit, type = "esa")
#' # a density that falls from west to east
#' trend <- fit_density(obs, mask, model = list(D ~ x), start = fit, nthreads = 1)
#' predict(trend, newdata = data.frame(x = c(0, 100, 200), y = 100))
#' @export
predict.ravelkin_fit <- function(object, type = c("density", "N", "esa"),
                                 region = NULL, level = 0.95, newdata = NULL, ...) {
  # predict(fit, places) as glm takes it: the second argument is newdata
  if (!is.null(type) && !is.character(type) && is.null(newdata)) {
    newdata <- type
    type <- "density"
  }
  type <- match.arg(type)
  check_level(level, "predict")
  if (!is.null(object$sessions)) {
    # one set of predictions per session, from its own mask and design
    return(do.call(rbind, lapply(object$sessions, function(part) {
      out <- predict(session_view(object, part), type = type, region = region,
                     level = level, newdata = newdata)
      cbind(session = part$name, out)
    })))
  }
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
  q <- stats::qnorm(0.5 + level / 2)
  if (type == "esa") {
    if (object$likelihood == "conditional")
      stop("predict: a conditional fit has an effective sampling area per animal; ",
           "see `fit$animalEsa`.", call. = FALSE)
    # the area belongs to the survey, not to where animals are: under a
    # density model it is taken with density flat (the fit's own `esa`
    # weights cells by relative density); its uncertainty comes from the
    # detection (and mixture) coefficients
    beta <- flat_density(object)
    esa <- function(b) model_components(object$setup, b)$esa
    estimate <- survey_esa(object)
    which <- setdiff(names(beta), colnames(object$design$maskDesign))
    gradient <- numeric_gradient(esa, beta, which)
    logSE <- sqrt(drop(gradient %*% vcov(object) %*% gradient)) / estimate
    return(data.frame(type = type, estimate = estimate, SE = estimate * logSE,
                      lcl = estimate * exp(-q * logSE), ucl = estimate * exp(q * logSE)))
  }
  if (type == "N") {
    inside <- region_cells(object$mask, region, fit_crs(object))
    return(cbind(type = "N", number_in_cells(object, inside, level)))
  }
  if (is.null(newdata)) {
    surface <- density_at(object, object$design$maskDesign, level)
    return(density_table(object$mask$points, surface, level))
  }
  predict_places(object, newdata, level)
}

# A fit of several sessions seen as a fit of one of them: its detections,
# mask, design and effective areas, with the shared coefficients.
session_view <- function(fit, part) {
  fit[c("data", "mask", "design", "setup", "n", "esa", "animalEsa")] <-
    list(part$data, part$mask, part$design, part$setup, part$n, part$esa, part$animalEsa)
  fit["sessions"] <- list(NULL)
  fit
}

# The coefficients with every density term but the intercept at 0.
flat_density <- function(fit) {
  beta <- coef(fit)
  beta[setdiff(colnames(fit$design$maskDesign), "D.(Intercept)")] <- 0
  beta
}

# The survey's effective sampling area (hectares): the sum over cells of
# area times the probability of detection, whatever the density model.
survey_esa <- function(fit) {
  if (fit$likelihood == "conditional") return(NA_real_)
  if (density_is_constant(fit)) return(fit$esa)
  model_components(fit$setup, flat_density(fit))$esa
}

# The coordinate system predictions are made in: the mask's, else the
# detectors'.
fit_crs <- function(fit) fit$mask$crs %||% fit$data$detectors$crs

density_is_constant <- function(fit) {
  is.null(fit$design$maskDesign) || ncol(fit$design$maskDesign) == 1L
}

# Density with its delta-method standard error and interval at the rows of
# a density design matrix X (columns named as the D coefficients). A
# conditional fit has no density coefficients: its derived density holds
# everywhere.
density_at <- function(fit, X, level) {
  if (fit$likelihood == "conditional") {
    d <- density_estimate(fit, level)
    n <- nrow(X)
    return(data.frame(density = rep(d$estimate, n), SE = rep(d$SE, n),
                      lcl = rep(d$lcl, n), ucl = rep(d$ucl, n)))
  }
  coefficients <- density_coefficients(fit, colnames(X))
  log_linear_surface(X, coefficients$beta, coefficients$V, level)
}

# The expected number of animals with centres in the mask cells `inside`.
number_in_cells <- function(fit, inside, level) {
  area <- fit$mask$area[inside]
  if (fit$likelihood == "conditional") {
    q <- stats::qnorm(0.5 + level / 2)
    d <- density_estimate(fit, level)
    estimate <- d$estimate * sum(area)
    logSE <- d$SE / d$estimate
    return(data.frame(estimate = estimate, SE = estimate * logSE,
                      lcl = estimate * exp(-q * logSE), ucl = estimate * exp(q * logSE)))
  }
  X <- fit$design$maskDesign[inside, , drop = FALSE]
  coefficients <- density_coefficients(fit, colnames(X))
  log_linear_total(X, area, coefficients$beta, coefficients$V, level)
}

# The density coefficients and their covariance, found by position in
# coef() (the covariance shares its order, whether or not it is named).
density_coefficients <- function(fit, columns) {
  at <- match(columns, names(coef(fit)))
  list(beta = coef(fit)[at], V = vcov(fit)[at, at, drop = FALSE])
}

# exp(X beta) at each row of X, with the standard error of the log scale
# sqrt(x' V x) carried back by the delta method and the interval of the
# log scale exponentiated. Only X, beta and V enter, so a model of several
# sessions can call it with each session's mask design.
log_linear_surface <- function(X, beta, V, level) {
  q <- stats::qnorm(0.5 + level / 2)
  eta <- drop(X %*% beta)
  sd <- sqrt(pmax(0, rowSums((X %*% V) * X)))
  density <- exp(eta)
  data.frame(density = density, SE = density * sd,
             lcl = exp(eta - q * sd), ucl = exp(eta + q * sd))
}

# The sum over cells of area x exp(X beta), with the delta-method standard
# error from its gradient, X' (area x density), and the interval of the
# log scale.
log_linear_total <- function(X, area, beta, V, level) {
  q <- stats::qnorm(0.5 + level / 2)
  cells <- area * exp(drop(X %*% beta))
  estimate <- sum(cells)
  gradient <- colSums(X * cells)
  logSE <- sqrt(drop(gradient %*% V %*% gradient)) / estimate
  data.frame(estimate = estimate, SE = estimate * logSE,
             lcl = estimate * exp(-q * logSE), ucl = estimate * exp(q * logSE))
}

density_table <- function(points, surface, level) {
  out <- cbind(data.frame(x = points[, 1], y = points[, 2]), surface)
  rownames(out) <- NULL
  structure(out, class = c("ravelkin_density", "data.frame"), level = level)
}

#' @export
print.ravelkin_density <- function(x, n = 6L, ...) {
  # columns taken out of the table print as any data frame
  if (!all(c("density", "SE", "lcl", "ucl") %in% names(x))) return(NextMethod())
  level <- attr(x, "level") %||% 0.95
  shown <- as.data.frame(unclass(x))
  rows <- nrow(shown)
  cat(sprintf("Density (animals/ha) at %d point%s, with SE and %g%% intervals from the log scale\n",
              rows, plural(rows), 100 * level))
  if (rows == 0L) return(invisible(x))
  d <- shown$density[is.finite(shown$density)]
  if (length(d) && diff(range(d)) <= 1e-12 * max(abs(d))) {
    cat(sprintf("  the same everywhere: %s (SE %s, %s to %s)\n",
                format(signif(d[1], 4)), format(signif(shown$SE[1], 4)),
                format(signif(shown$lcl[1], 4)), format(signif(shown$ucl[1], 4))))
  } else if (length(d)) {
    cat("  density:\n")
    print(signif(stats::quantile(d, c(0, 0.25, 0.5, 0.75, 1)), 4))
  }
  if (any(!is.finite(shown$density)))
    cat(sprintf("  %d point%s without a prediction (a missing covariate)\n",
                sum(!is.finite(shown$density)), plural(sum(!is.finite(shown$density)))))
  for (column in c("density", "SE", "lcl", "ucl"))
    shown[[column]] <- signif(shown[[column]], 4)
  print(utils::head(shown, n))
  if (rows > n) cat(sprintf("... %d more rows\n", rows - n))
  invisible(x)
}

# Predictions at new places: points of a data frame, of an sf layer, or the
# cells of a raster, each answered in its own kind.
predict_places <- function(fit, newdata, level) {
  crs <- fit_crs(fit)
  if (inherits(newdata, "SpatRaster")) {
    need_terra()
    raster <- match_crs(newdata, crs, "newdata", "predict")
    cells <- seq_len(terra::ncell(raster))
    points <- terra::xyFromCell(raster, cells)
    # a raster without values serves as a grid for trend surfaces
    values <- if (terra::hasValues(raster)) as.data.frame(raster, na.rm = FALSE)
              else data.frame(row.names = cells)
    surface <- density_at(fit, new_density_design(fit, points, values), level)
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
    surface <- density_at(fit, new_density_design(fit, points, sf::st_drop_geometry(layer)),
                          level)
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
  surface <- density_at(fit, new_density_design(fit, points, covariates), level)
  density_table(points, surface, level)
}

# The density design at new points: coordinates scaled as the fit's mask
# was, and the terms of the mask's model frame, so that factor levels and
# data-dependent terms (poly(), scale()) mean what they meant in the fit.
new_density_design <- function(fit, points, covariates) {
  X <- fit$design$maskDesign
  if (fit$likelihood == "conditional")
    return(matrix(numeric(0), nrow(points), 0L))
  formula <- fit$model$D %||% (~ 1)
  scaled <- mask_xy_scaled(fit$mask, points)
  data <- data.frame(x = scaled[, 1], y = scaled[, 2])
  for (v in setdiff(names(covariates), c("x", "y"))) data[[v]] <- covariates[[v]]
  unknown <- setdiff(all.vars(formula), names(data))
  if (length(unknown))
    stop("predict: the model for D uses ", paste0("`", unknown, "`", collapse = ", "),
         ", which `newdata` does not have; give ",
         if (length(unknown) > 1L) "them" else "it", " as ",
         "a column (data frame), an attribute (sf) or a layer (raster).", call. = FALSE)
  maskData <- data.frame(mask_xy_scaled(fit$mask))
  names(maskData) <- c("x", "y")
  for (v in names(fit$mask$covariates)) maskData[[v]] <- fit$mask$covariates[[v]]
  frame <- stats::model.frame(formula, maskData)
  terms <- stats::terms(frame)
  newFrame <- tryCatch(
    stats::model.frame(terms, data, xlev = stats::.getXlevels(terms, frame),
                       na.action = stats::na.pass),
    error = function(e) stop("predict: `newdata` does not fit the model for D: ",
                             conditionMessage(e), " (factor covariates take the ",
                             "levels they have on the mask).", call. = FALSE))
  Xnew <- stats::model.matrix(terms, newFrame)
  colnames(Xnew) <- paste0("D.", colnames(Xnew))
  if (!identical(colnames(Xnew), colnames(X)))
    stop("predict: the density design at `newdata` has columns ",
         paste(colnames(Xnew), collapse = ", "), " where the fit has ",
         paste(colnames(X), collapse = ", "), ".", call. = FALSE)
  Xnew
}

#' Density surface of a fit, for maps and GIS
#'
#' The fitted density at every mask point, with its standard error and
#' interval (see [predict.ravelkin_fit()]), as a data frame, an `sf` point
#' layer or a `terra::SpatRaster` with one cell per mask point, in the
#' detectors' coordinate reference system. The `sf` layer is ready for
#' [sf::st_write()], the raster for [terra::writeRaster()] (a GeoTIFF, say).
#'
#' @param fit A `ravelkin_fit` from [fit_density()].
#' @param as `"data.frame"`, `"sf"` (points) or `"raster"` (needs a mask on
#'   a regular grid, as [survey_mask()] makes; cells off the mask are `NA`).
#' @param level Confidence level of the intervals.
#' @return A `ravelkin_density` data frame, an `sf` layer or a `SpatRaster`,
#'   each with `density`, `SE`, `lcl` and `ucl` (animals per hectare).
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          usage = matrix(1, 1, 4))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, model = list(D ~ x),
#'                        coefficients = c("D.(Intercept)" = log(3), "D.x" = 0.5,
#'                                         "lambda0.(Intercept)" = log(0.8),
#'                                         "sigma.(Intercept)" = log(30)), seed = 2)
#' fit <- fit_density(obs, mask, model = list(D ~ x), nthreads = 1)
#' density_surface(fit)
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   map <- density_surface(fit, as = "raster")
#'   file <- tempfile(fileext = ".tif")
#'   terra::writeRaster(map, file)
#'   terra::rast(file)
#' }
#' @export
density_surface <- function(fit, as = c("data.frame", "sf", "raster"), level = 0.95) {
  check_class(fit, "ravelkin_fit", "density_surface", "fit", "fit_density()")
  as <- match.arg(as)
  surface <- predict(fit, type = "density", level = level)
  crs <- fit_crs(fit)
  if (as == "data.frame") return(surface)
  if (as == "sf") {
    need_sf()
    return(sf::st_as_sf(as.data.frame(unclass(surface)), coords = c("x", "y"),
                        crs = if (is.null(crs)) NA else crs))
  }
  need_terra()
  table <- as.data.frame(unclass(surface))
  refuse <- function(why)
    stop("density_surface: the mask points are not a regular grid of square ",
         "cells of side ", plain_number(fit$mask$spacing, 6), " m, so they make no ",
         "raster (", why, "); take the surface as = \"sf\" instead.", call. = FALSE)
  raster <- tryCatch(
    terra::rast(table[c("x", "y", "density", "SE", "lcl", "ucl")], type = "xyz",
                crs = if (is.null(crs) || is.na(crs)) "" else crs$wkt),
    error = function(e) refuse(conditionMessage(e)))
  # terra lays points off a common grid on a finer one; one cell per mask
  # point, of the mask's cell size, is what the map must show
  if (any(abs(terra::res(raster) - fit$mask$spacing) > 1e-6 * fit$mask$spacing))
    refuse(sprintf("they fall on a grid of %s by %s m",
                   plain_number(terra::res(raster)[1], 6), plain_number(terra::res(raster)[2], 6)))
  raster
}

# Mask cells whose points lie inside a region (every cell without one), the
# region first put in the detectors' coordinate system `crs`. Only mask
# cells count, so a region with no mask point inside is an error (its N
# would be 0), and one whose area clearly exceeds the cells inside it gets
# a message.
region_cells <- function(mask, region, crs = mask$crs) {
  if (is.null(region)) return(rep(TRUE, nrow(mask$points)))
  if (inherits(region, "ravelkin_mask")) return(mask_cells(mask, region))
  region <- match_crs(region, crs, "region", "predict")
  inside <- in_habitat(mask$points, region, "predict: `region`")
  r <- apply(mask$points, 2, range)
  if (!any(inside))
    stop(sprintf(paste0("predict: no mask point lies inside `region`, so it ",
                        "holds no animal of the model; the mask spans x from %s ",
                        "to %s and y from %s to %s. Check the region's ",
                        "coordinates and coordinate system."),
                 plain_number(r[1, 1], 10), plain_number(r[2, 1], 10),
                 plain_number(r[1, 2], 10), plain_number(r[2, 2], 10)), call. = FALSE)
  area <- sum(mask$area[inside])
  size <- region_size(region)
  # cells straddling the boundary make the two differ by up to about half
  # a cell along the whole boundary
  slack <- size[["perimeter"]] * mask$spacing / 1e4
  if (is.finite(slack) && size[["area"]] - area > slack + 0.05 * size[["area"]])
    message(sprintf(paste0("predict: `region` covers %s ha, of which the mask ",
                           "cells inside it cover %s ha; the number counts only ",
                           "animals with centres in the mask."),
                    plain_number(size[["area"]], 4), plain_number(area, 4)))
  inside
}

# The cells of `mask` whose points are points of the mask `region` (the
# fit's own mask, or one cut from it).
mask_cells <- function(mask, region) {
  key <- function(p) paste(as.character(p[, 1]), as.character(p[, 2]))
  inside <- key(mask$points) %in% key(region$points)
  if (!any(inside))
    stop("predict: no point of the mask given as `region` is a point of the fit's ",
         "mask; give a mask cut from the fit's mask, or a polygon.", call. = FALSE)
  outside <- nrow(region$points) - sum(inside)
  if (outside > 0L)
    message(sprintf(paste0("predict: %d of the %d points of the mask given as `region` ",
                           "are not points of the fit's mask; the number counts only ",
                           "animals with centres in the fit's mask."),
                    outside, nrow(region$points)))
  inside
}

# Hectares of mask inside a region (the whole mask without one).
region_area <- function(mask, region, crs = mask$crs) {
  sum(mask$area[region_cells(mask, region, crs)])
}

# Area (hectares) and perimeter (metres) of a region polygon.
region_size <- function(region) {
  if (inherits(region, c("sf", "sfc"))) {
    g <- sf::st_union(sf::st_geometry(region))
    return(c(area = as.numeric(sum(sf::st_area(g))) / 1e4,
             perimeter = as.numeric(sum(sf::st_length(
               sf::st_cast(sf::st_boundary(g), "MULTILINESTRING"))))))
  }
  m <- check_shape(region, "polygon", "predict: `region`")
  c(area = abs(polygon_signed_area(m)) / 1e4, perimeter = sum(segment_lengths(m)))
}
