# What a fitted density model offers, in the manner of glm: estimates on the
# log scale with their covariance, the maximised log-likelihood for model
# comparison, and predictions on the natural scale.


#' Methods for fitted density models
#'
#' `coef()` and `vcov()` give the estimates and their covariance on the log
#' scale, as fitted (`log(D)`, `log(lambda0)`, `log(sigma)` and, for `"hr"`,
#' `log(z)`); `confint()` gives Wald intervals on that scale (take `exp()`
#' for the natural scale). `summary()` gives the estimates on the natural
#' scale with standard errors (delta method) and 95% intervals
#' back-transformed from the log scale. `logLik()` carries `df` (the number
#' of parameters) and `nobs` (the number of animals detected), so [AIC()]
#' and [BIC()] compare models fitted to the same detections, for example
#' `"hn"` against `"hr"`.
#'
#' @param object,x A `ravelkin_fit` from [fit_density()].
#' @param parm Parameters (names or positions) for `confint()`; by default all.
#' @param level Confidence level.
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
  if (!x$converged)
    cat("WARNING: the optimiser did not converge (code ", x$convergence,
        "); the estimates may not be the maximum.\n", sep = "")
  invisible(x)
}

#' @rdname ravelkin_fit-methods
#' @export
summary.ravelkin_fit <- function(object, ...) {
  structure(list(
    call = object$call, detectfn = object$detectfn,
    estimates = estimate_table(object), coefficients = coef_table(object),
    n = object$n, detections = object$detections,
    loglik = object$loglik, df = length(object$coefficients),
    AIC = stats::AIC(object), esa = survey_esa(object),
    mask = c(points = nrow(object$mask$points), hectares = sum(object$mask$area)),
    converged = object$converged, convergence = object$convergence,
    evaluations = object$evaluations),
    class = "summary.ravelkin_fit")
}

#' @export
print.summary.ravelkin_fit <- function(x, ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Detection function: %s\n", x$detectfn))
  cat(sprintf("Animals detected: %d, detections: %d\n", x$n, x$detections))
  cat(sprintf("Mask: %d points, %.4g ha; effective sampling area %.4g ha\n\n",
              x$mask[["points"]], x$mask[["hectares"]], x$esa))
  cat("Estimates (95% intervals from the log scale):\n")
  print(format_estimates(x$estimates), row.names = FALSE)
  cat("\nOn the log scale:\n")
  stats::printCoefmat(x$coefficients, has.Pvalue = FALSE)
  cat(sprintf("\nlog-likelihood %.4f on %d parameters, AIC %.4f\n", x$loglik, x$df, x$AIC))
  cat(if (x$converged) sprintf("Converged after %d likelihood evaluations.\n", x$evaluations)
      else sprintf("NOT CONVERGED (optimiser code %d): the estimates may not be the maximum.\n",
                   x$convergence))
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
  if (missing(parm)) parm <- names(beta)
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
