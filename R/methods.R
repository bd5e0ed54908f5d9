# What a fitted density model offers, in the manner of glm: estimates on the
# log scale with their covariance, the maximised log-likelihood for model
# comparison, and predictions on the natural scale.


#' Methods for fitted density models
#'
#' `coef()` and `vcov()` give the estimates and their covariance on the log
#' scale, as fitted (`log(D)`, `log(lambda0)`, `log(sigma)` and, for `"hr"`,
#' `log(z)`); `confint()` gives Wald intervals on that scale (take `exp()`
#' for the natural scale). `summary()` gives the estimates on the natural
#' scale with standard errors (delta method) and intervals (95% by default)
#' back-transformed from the log scale. A fit that `fit_density()` found
#' doubtful prints its warnings with it. `logLik()` carries `df` (the number
#' of parameters) and `nobs` (the number of animals detected), so [AIC()]
#' and [BIC()] compare models fitted to the same detections, for example
#' `"hn"` against `"hr"`.
#'
#' @param object,x A `ravelkin_fit` from [fit_density()].
#' @param parm Parameters (names or positions) for `confint()`; by default all.
#' @param level Confidence level, between 0 and 1.
#' @param ... Unused.
#' @return `summary()` returns an object of class `summary.ravelkin_fit`
#'   whose `estimates` element is a data frame.
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          usage = matrix(1, 1, 4))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 2)
#' fit <- fit_density(obs, mask, nthreads = 1)
#' fit
#' coef(fit)
#' confint(fit)
#' AIC(fit)
#' @name ravelkin_fit-methods
NULL

#' @rdname ravelkin_fit-methods
#' @export
print.ravelkin_fit <- function(x, ...) {
  cat(sprintf("Density fit (%s detection function, %s searches%s): %d animals, %d detections\n",
              x$detectfn, x$type,
              if (x$likelihood == "conditional") ", conditional likelihood" else "",
              x$n, x$detections))
  varying <- model_label(x)
  if (varying != "null") cat("Model:", varying, "\n")
  print(format_estimates(estimate_table(x)), row.names = FALSE)
  cat(sprintf("log-likelihood %.3f, AIC %.3f\n", x$loglik, stats::AIC(x)))
  if (!x$converged && x$convergence != 0L)
    cat("WARNING: the optimiser did not converge (code ", x$convergence,
        "); the estimates may not be the maximum.\n", sep = "")
  print_doubts(x$doubts)
  invisible(x)
}

print_doubts <- function(doubts) {
  for (d in doubts) cat(strwrap(paste("WARNING:", d), exdent = 2), sep = "\n")
}

#' @rdname ravelkin_fit-methods
#' @export
summary.ravelkin_fit <- function(object, level = 0.95, ...) {
  check_level(level, "summary")
  structure(list(
    call = object$call, detectfn = object$detectfn, level = level,
    estimates = estimate_table(object, level), coefficients = coef_table(object),
    n = object$n, detections = object$detections,
    loglik = object$loglik, df = length(object$coefficients),
    AIC = stats::AIC(object), esa = object$esa,
    mask = c(points = nrow(object$mask$points), hectares = sum(object$mask$area)),
    converged = object$converged, convergence = object$convergence,
    evaluations = object$evaluations, doubts = object$doubts),
    class = "summary.ravelkin_fit")
}

#' @export
print.summary.ravelkin_fit <- function(x, ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Detection function: %s\n", x$detectfn))
  cat(sprintf("Animals detected: %d, detections: %d\n", x$n, x$detections))
  cat(sprintf("Mask: %d points, %.4g ha; effective sampling area %.4g ha\n\n",
              x$mask[["points"]], x$mask[["hectares"]], x$esa))
  cat(sprintf("Estimates (%s%% intervals from the log scale):\n",
              format(100 * (x$level %||% 0.95))))
  print(format_estimates(x$estimates), row.names = FALSE)
  cat("\nOn the log scale:\n")
  stats::printCoefmat(x$coefficients, has.Pvalue = FALSE)
  cat(sprintf("\nlog-likelihood %.4f on %d parameters, AIC %.4f\n", x$loglik, x$df, x$AIC))
  cat(if (x$converged) sprintf("Converged after %d likelihood evaluations.\n", x$evaluations)
      else if (x$convergence != 0L)
        sprintf("NOT CONVERGED (optimiser code %d): the estimates may not be the maximum.\n",
                x$convergence)
      else "NOT CONVERGED: the estimates are not a maximum.\n")
  print_doubts(x$doubts)
  invisible(x)
}

#' @rdname ravelkin_fit-methods
#' @export
coef.ravelkin_fit <- function(object, ...) object$coefficients

#' @rdname ravelkin_fit-methods
#' @export
vcov.ravelkin_fit <- function(object, ...) object$vcov

#' @rdname ravelkin_fit-methods
#' @export
confint.ravelkin_fit <- function(object, parm, level = 0.95, ...) {
  beta <- coef(object)
  check_level(level, "confint")
  parm <- if (missing(parm)) names(beta) else parameter_names(parm, names(beta))
  se <- sqrt(diag(vcov(object)))[parm]
  q <- stats::qnorm(0.5 + c(-1, 1) * level / 2)
  out <- cbind(beta[parm] + q[1] * se, beta[parm] + q[2] * se)
  dimnames(out) <- list(parm, sprintf("%.3g %%", 100 * (0.5 + c(-1, 1) * level / 2)))
  out
}

#' @rdname ravelkin_fit-methods
#' @export
logLik.ravelkin_fit <- function(object, ...) {
  structure(object$loglik, df = length(object$coefficients), nobs = object$n,
            class = "logLik")
}

#' @rdname ravelkin_fit-methods
#' @export
nobs.ravelkin_fit <- function(object, ...) object$n

# The names of the parameters `parm` picks (names or positions), refusing
# what picks none, as an NA row would hide the mistake.
parameter_names <- function(parm, names) {
  picked <- if (is.numeric(parm)) {
    if (all(is.finite(parm) & parm == round(parm) & parm >= 1 & parm <= length(names)))
      names[parm]
  } else if (is.character(parm) && !anyNA(parm)) {
    # "D" stands for "D.(Intercept)", as the natural-scale tables name it
    full <- ifelse(parm %in% names, parm, paste0(parm, ".(Intercept)"))
    if (all(full %in% names)) full
  }
  if (is.null(picked) || length(parm) == 0L)
    stop("confint: `parm` must name parameters of the fit (",
         paste0("\"", names, "\"", collapse = ", "), ") or give their positions 1 to ",
         length(names), ", not ", deparse1(parm), ".", call. = FALSE)
  picked
}

check_level <- function(level, fun) {
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) ||
      level <= 0 || level >= 1)
    stop(fun, ": `level` must be a single number between 0 and 1 (e.g. 0.95), not ",
         deparse1(level), ".", call. = FALSE)
}

coef_table <- function(fit) {
  se <- sqrt(diag(vcov(fit)))
  cbind(Estimate = coef(fit), `Std. Error` = se)
}

format_estimates <- function(table) {
  for (column in c("estimate", "SE", "lcl", "ucl"))
    table[[column]] <- signif(table[[column]], 4)
  if (all(table$level == "")) table$level <- NULL
  table
}

#' Predictions from a fitted density model
#'
#' @param object A `ravelkin_fit` from [fit_density()].
#' @param type What to predict: `"density"` (animals per hectare), `"N"`
#'   (expected number of animals with centres in the mask, or in `region`)
#'   or `"esa"` (effective sampling area in hectares: the area over which
#'   the survey detects animals as if perfectly).
#' @param region For `type = "N"`: a coordinate matrix of a polygon or an
#'   `sf` polygon object; the mask cells whose points lie inside it are
#'   counted. An `sf` region in another coordinate reference system than the
#'   detectors is transformed to theirs, with a message. A region with no
#'   mask point inside is refused, and one reaching well beyond the mask
#'   gets a message: animals are counted only where the mask is. Density is
#'   the same everywhere in this model, so for other types `region` is
#'   ignored, with a message.
#' @param level Confidence level of the interval.
#' @param ... Unused.
#' @return A one-row data frame with `estimate`, `SE`, `lcl` and `ucl`
#'   (intervals from the log scale).
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          usage = matrix(1, 1, 4))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 2)
#' fit <- fit_density(obs, mask, nthreads = 1)
#' predict(fit)
#' predict(fit, type = "N")
#' predict(fit, type = "esa")
#' @export
predict.ravelkin_fit <- function(object, type = c("density", "N", "esa"),
                                 region = NULL, level = 0.95, ...) {
  type <- match.arg(type)
  check_level(level, "predict")
  if (!is.null(region) && type != "N") {
    message("predict: `region` is used only with type = \"N\" (the number of ",
            "animals in it); ", if (type == "density") "density is the same everywhere in this model"
            else "the effective sampling area belongs to the whole survey",
            ", so `region` is ignored.")
    region <- NULL
  }
  q <- stats::qnorm(0.5 + level / 2)
  if (type == "esa") {
    if (object$likelihood == "conditional")
      stop("predict: a conditional fit has an effective sampling area per animal; ",
           "see `fit$animalEsa`.", call. = FALSE)
    # its uncertainty comes from the detection (and mixture) coefficients
    beta <- coef(object)
    esa <- function(b) model_components(object$setup, b)$esa
    estimate <- object$esa
    which <- setdiff(names(beta), colnames(object$design$maskDesign))
    gradient <- numeric_gradient(esa, beta, which)
    logSE <- sqrt(drop(gradient %*% vcov(object) %*% gradient)) / estimate
  } else {
    density <- density_estimate(object, level)
    area <- if (type == "density") 1
            else region_area(object$mask, region,
                             object$mask$crs %||% object$data$detectors$crs)
    estimate <- density$estimate * area
    logSE <- density$SE / density$estimate
  }
  data.frame(type = type, estimate = estimate, SE = estimate * logSE,
             lcl = estimate * exp(-q * logSE), ucl = estimate * exp(q * logSE))
}

# Hectares of mask inside a region (the whole mask without one), the region
# first put in the detectors' coordinate system `crs`. Only mask cells
# count, so a region with no mask point inside is an error (its N would be
# 0), and one whose area clearly exceeds the cells inside it gets a message.
region_area <- function(mask, region, crs = mask$crs) {
  if (is.null(region)) return(sum(mask$area))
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
  area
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
