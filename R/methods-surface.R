# The density surface as tables, sf points and rasters: the fitted (or
# model-averaged) density at every mask point with its standard error and
# interval, ready for a GIS.

# A table of density at points, printed as a summary.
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

#' Density surface of a fit, for maps and GIS
#'
#' The fitted density at every mask point, with its standard error and
#' interval (see [predict.ravelkin_fit()]), as a data frame, an `sf` point
#' layer or a `terra::SpatRaster` with one cell per mask point, in the
#' detectors' coordinate reference system. The `sf` layer is ready for
#' [sf::st_write()], the raster for [terra::writeRaster()] (a GeoTIFF, say).
#'
#' @param fit A `ravelkin_fit` from [fit_density()], or the model-averaged
#'   density of several fits from [model_average()].
#' @param as `"data.frame"`, `"sf"` (points) or `"raster"` (needs a mask on
#'   a regular grid, as [survey_mask()] makes; cells off the mask are `NA`).
#' @param level Confidence level of the intervals (a model average keeps
#'   the level it was made with).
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
  as <- match.arg(as)
  if (inherits(fit, "ravelkin_average")) {
    if (!inherits(fit, "ravelkin_density"))
      stop("density_surface: `fit` is a model average of numbers of animals; give ",
           "model_average(..., type = \"density\") for a surface.", call. = FALSE)
    surface <- fit
    crs <- attr(fit, "crs")
    spacing <- attr(fit, "spacing")
  } else {
    check_class(fit, "ravelkin_fit", "density_surface", "fit",
                "fit_density() (or model_average())")
    surface <- predict(fit, type = "density", level = level)
    # the first session's coordinate system and cell size
    first <- fit$sessions[[1]]
    crs <- session_crs(first)
    spacing <- first$mask$spacing
  }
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
         "cells of side ", plain_number(spacing, 6), " m, so they make no ",
         "raster (", why, "); take the surface as = \"sf\" instead.", call. = FALSE)
  raster <- tryCatch(
    terra::rast(table[c("x", "y", "density", "SE", "lcl", "ucl")], type = "xyz",
                crs = if (is.null(crs) || is.na(crs$wkt)) "" else crs$wkt),
    error = function(e) refuse(conditionMessage(e)))
  # terra lays points off a common grid on a finer one; one cell per mask
  # point, of the mask's cell size, is what the map must show
  if (any(abs(terra::res(raster) - spacing) > 1e-6 * spacing))
    refuse(sprintf("they fall on a grid of %s by %s m",
                   plain_number(terra::res(raster)[1], 6), plain_number(terra::res(raster)[2], 6)))
  raster
}

