# Natural-scale estimates of a fitted model: the detection parameters at
# each of their distinct values, density (fitted, or derived from a
# conditional likelihood), the effective sampling area, and the class
# proportion; with delta-method standard errors and intervals from the log
# (or logit) scale.

estimate_table <- function(fit, level = 0.95) {
  beta <- coef(fit)
  V <- vcov(fit)
  q <- stats::qnorm(0.5 + level / 2)
  rows <- list()
  add <- function(parameter, label, x, link = "log") {
    eta <- sum(x * beta[names(x)])
    sd <- sqrt(drop(t(x) %*% V[names(x), names(x), drop = FALSE] %*% x))
    inverse <- if (link == "log") exp else stats::plogis
    estimate <- inverse(eta)
    slope <- if (link == "log") estimate else estimate * (1 - estimate)
    rows[[length(rows) + 1L]] <<- data.frame(
      parameter = parameter, level = label, unit = units_of[[parameter]],
      estimate = estimate, SE = slope * sd,
      lcl = inverse(eta - q * sd), ucl = inverse(eta + q * sd))
  }
  for (part in fit$sessions) {
    density <- density_estimate(fit, part, level)
    label <- if (is.null(part$name)) density$level else
      paste0("session ", part$name, if (density$level != "") paste0(", ", density$level))
    rows[[length(rows) + 1L]] <- data.frame(
      parameter = "D", level = label, unit = units_of[["D"]],
      estimate = density$estimate, SE = density$SE, lcl = density$lcl, ucl = density$ucl)
    # density per class of each factor, the other terms at their mask means
    for (v in density_factors(fit, part)) {
      byLevel <- density_by(fit, part, v, level)
      rows[[length(rows) + 1L]] <- data.frame(
        parameter = "D", level = paste0(if (!is.null(part$name)) paste0("session ", part$name, ", "),
                                        v, " = ", byLevel[[v]]),
        unit = units_of[["D"]], estimate = byLevel$density, SE = byLevel$SE,
        lcl = byLevel$lcl, ucl = byLevel$ucl)
    }
  }
  for (p in names(shared_design(fit)$levels)) {
    seen <- character(0)
    for (part in fit$sessions) {
      lv <- part$design$levels[[p]]
      for (r in which(!lv$label %in% seen))
        add(p, lv$label[r], stats::setNames(lv$X[r, ], colnames(lv$X)))
      seen <- union(seen, lv$label)
    }
  }
  if ("pmix" %in% names(beta)) add("pmix", "class 2", c(pmix = 1), link = "logit")
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

units_of <- c(D = "animals/ha", lambda0 = "per occasion", sigma = "m", z = "", pmix = "")

#' Model selection for fitted density models
#'
#' `AICc()` is Akaike's criterion with the small-sample correction,
#' AIC + 2k(k + 1) / (n - k - 1), for k coefficients and n detected
#' animals. `model_table()` compares fits of the same detections: one row
#' per fit with its model, the number of coefficients, the log-likelihood,
#' AIC, AICc, the difference in AICc from the best fit and the AICc weight,
#' sorted from the best.
#'
#' @param object,... Fits from [fit_density()]; for `model_table()` any
#'   number, named or not.
#' @return `AICc()`: a number. `model_table()`: a data frame of class
#'   `ravelkin_model_table`.
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          usage = matrix(1, 1, 4))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 2)
#' null <- fit_density(obs, mask, nthreads = 1)
#' learned <- fit_density(obs, mask, model = list(lambda0 ~ b), start = null, nthreads = 1)
#' model_table(null = null, learned = learned)
#' @export
AICc <- function(object, ...) UseMethod("AICc")

#' @rdname AICc
#' @export
AICc.ravelkin_fit <- function(object, ...) {
  k <- length(coef(object))
  n <- nobs(object)
  correction <- if (n - k - 1 > 0) 2 * k * (k + 1) / (n - k - 1) else Inf
  stats::AIC(object) + correction
}

#' @rdname AICc
#' @export
model_table <- function(...) {
  table <- fit_comparison(list(...), "model_table")
  table <- table[order(table$AICc), ]
  rownames(table) <- NULL
  class(table) <- c("ravelkin_model_table", "data.frame")
  table
}

# One row per fit, in the order given: its label, detection function,
# number of coefficients, log-likelihood, AIC, AICc, difference in AICc from
# the best and AICc weight. Fits of other detections (in any session) or
# likelihoods are refused: their criteria do not compare.
fit_comparison <- function(fits, fun) {
  if (length(fits) == 0L) stop(fun, ": give one or more fits.", call. = FALSE)
  labels <- names(fits)
  if (is.null(labels)) labels <- rep("", length(fits))
  for (j in seq_along(fits)) {
    check_class(fits[[j]], "ravelkin_fit", fun, paste0("fit ", j), "fit_density()")
    check_fit_sessions(fits[[j]], fun)
    if (labels[j] == "") labels[j] <- model_label(fits[[j]])
  }
  detections <- function(f) lapply(f$sessions, function(part) part$data$data)
  same <- vapply(fits, function(f) identical(detections(f), detections(fits[[1]])) &&
                   identical(f$likelihood, fits[[1]]$likelihood), TRUE)
  if (!all(same))
    stop(fun, ": fit ", which(!same)[1], " is not of the same detections (or ",
         "the same likelihood) as the first; models compare only on the same data.",
         call. = FALSE)
  table <- data.frame(
    model = labels,
    detectfn = vapply(fits, `[[`, "", "detectfn"),
    npar = vapply(fits, function(f) length(coef(f)), 1L),
    logLik = vapply(fits, function(f) f$loglik, 0),
    AIC = vapply(fits, stats::AIC, 0),
    AICc = vapply(fits, AICc, 0))
  table$dAICc <- table$AICc - min(table$AICc)
  relative <- exp(-table$dAICc / 2)
  table$weight <- relative / sum(relative)
  rownames(table) <- NULL
  table
}

#' @export
print.ravelkin_model_table <- function(x, ...) {
  shown <- as.data.frame(unclass(x))
  for (v in c("logLik", "AIC", "AICc", "dAICc")) shown[[v]] <- round(shown[[v]], 2)
  shown$weight <- round(shown$weight, 3)
  print(shown, row.names = FALSE)
  invisible(x)
}

# "lambda0 ~ b, sigma ~ habitat" for the parameters that are not constant.
model_label <- function(fit) {
  varying <- Filter(function(f) length(all.vars(f)) > 0L, fit$model)
  if (length(varying) == 0L) return("null")
  paste(vapply(names(varying), function(p)
    paste(p, "~", paste(deparse(varying[[p]][[2]]), collapse = "")), ""), collapse = ", ")
}
