# Predictions averaged over models by AICc weight, with unconditional
# standard errors that add the spread of the models' predictions to each
# model's own uncertainty.

#' Model-averaged density and numbers of animals
#'
#' Predicts density (at every mask point) or the number of animals (in the
#' mask or in `region`) from each of several models fitted to the same
#' detections and averages them with the models' AICc weights (see
#' [model_table()]): the estimate is theta_bar = sum_i w_i theta_i, and its
#' unconditional standard error, which adds the spread of the models'
#' estimates to each one's own variance, is
#' sum_i w_i sqrt(SE_i^2 + (theta_i - theta_bar)^2) (Burnham and Anderson's
#' formula). The interval is that of the log scale,
#' theta_bar exp(+- z SE / theta_bar), as for a single fit's predictions, so
#' that it stays positive.
#'
#' @param ... Fits from [fit_density()] of the same detections, named or
#'   not, as [model_table()] takes them; they must share the mask.
#' @param type `"density"` (animals per hectare at every mask point) or
#'   `"N"` (the expected number of animals in the mask or in `region`).
#' @param region For `type = "N"`: an area, as for [predict.ravelkin_fit()];
#'   where it reaches beyond the mask every model's density is extrapolated.
#' @param level Confidence level of the intervals.
#' @return A data frame of class `ravelkin_average`: for `"density"` also a
#'   `ravelkin_density` with columns `x`, `y`, `density`, `SE`
#'   (unconditional), `lcl` and `ucl`, which [density_surface()] takes for
#'   maps and GeoTIFFs; for `"N"` one row with `type`, `estimate`, `SE`,
#'   `lcl` and `ucl`. Its attribute `"models"` is the model selection table,
#'   sorted by AICc (`model`, `npar`, `logLik`, `AICc`, `dAICc`, `weight`,
#'   and for `"N"` each model's own `estimate` and `SE`); printing shows it
#'   above the averaged predictions.
#' @seealso [model_table()] for the weights.
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          usage = matrix(1, 1, 4))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 2)
#' null <- fit_density(obs, mask, nthreads = 1)
#' trend <- fit_density(obs, mask, model = list(D ~ x), start = null, nthreads = 1)
#' model_average(null = null, trend = trend, type = "N")
#' averaged <- model_average(null, trend)
#' averaged
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   file <- tempfile(fileext = ".tif")
#'   terra::writeRaster(density_surface(averaged, as = "raster"), file)
#' }
#' @export
model_average <- function(..., type = c("density", "N"), region = NULL, level = 0.95) {
  fits <- list(...)
  type <- match.arg(type)
  check_level(level, "model_average")
  table <- fit_comparison(fits, "model_average")
  masks <- function(f) lapply(f$sessions, function(part) part$mask$points)
  same <- vapply(fits, function(f) identical(masks(f), masks(fits[[1]])), TRUE)
  if (!all(same))
    stop("model_average: fit ", which(!same)[1], " has another mask than the first; ",
         "averaged predictions need every model's prediction at the same points. ",
         "Refit the models on one mask.", call. = FALSE)
  if (!is.null(region) && type != "N")
    stop("model_average: `region` is used only with type = \"N\".", call. = FALSE)
  # a region beyond the mask draws the same message for every model; the
  # first says it
  predictions <- lapply(seq_along(fits), function(j) {
    run <- function() predict(fits[[j]], type = type, region = region, level = level)
    if (j == 1L) run() else suppressMessages(run())
  })
  column <- if (type == "density") "density" else "estimate"
  estimates <- do.call(cbind, lapply(predictions, `[[`, column))
  SEs <- do.call(cbind, lapply(predictions, `[[`, "SE"))
  weight <- table$weight
  average <- drop(estimates %*% weight)
  se <- drop(sqrt(SEs^2 + (estimates - average)^2) %*% weight)
  interval <- log_scale_interval(average, se / average, level)
  out <- predictions[[1]]
  out[[column]] <- average
  out$SE <- se
  out$lcl <- interval$lcl
  out$ucl <- interval$ucl
  models <- table[c("model", "npar", "logLik", "AICc", "dAICc", "weight")]
  if (type == "N" && nrow(out) == 1L) {
    models$estimate <- estimates[1, ]
    models$SE <- SEs[1, ]
  }
  models <- models[order(models$AICc), ]
  rownames(models) <- NULL
  # the map's coordinate system and cell size are the first session's
  first <- fits[[1]]$sessions[[1]]
  structure(out, class = unique(c("ravelkin_average", class(out))), models = models,
            level = level, crs = session_crs(first), spacing = first$mask$spacing)
}

#' @export
print.ravelkin_average <- function(x, ...) {
  models <- attr(x, "models")
  if (!is.null(models)) {
    cat(sprintf(paste0("Model-averaged %s from %d models by AICc weight, with ",
                       "unconditional SEs and %g%% intervals from the log scale\n"),
                if ("density" %in% names(x)) "density (animals/ha)" else "number of animals",
                nrow(models), 100 * (attr(x, "level") %||% 0.95)))
    shown <- models
    for (v in c("logLik", "AICc", "dAICc")) shown[[v]] <- round(shown[[v]], 2)
    shown$weight <- round(shown$weight, 3)
    for (v in intersect(c("estimate", "SE"), names(shown))) shown[[v]] <- signif(shown[[v]], 4)
    print(shown, row.names = FALSE)
    cat("\n")
  }
  if (inherits(x, "ravelkin_density")) return(NextMethod())
  shown <- x
  attributes(shown) <- attributes(x)[c("names", "row.names")]
  print(as.data.frame(shown), row.names = FALSE)
  invisible(x)
}
