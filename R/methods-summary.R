# What a fitted density model offers, in the manner of glm: estimates on the
# log scale with their covariance, the maximised log-likelihood for model
# comparison, and predictions on the natural scale.


#' Methods for fitted density models
#'
#' `coef()` and `vcov()` give the estimates and their covariance on the
#' scale they were fitted on: one coefficient per term of each parameter's
#' model, named parameter.term (`D.(Intercept)`, `lambda0.(Intercept)`,
#' `sigma.(Intercept)`, `lambda0.b`, ... and, for `"hr"`, `z.(Intercept)`),
#' all on the log scale, with `pmix`, the share of the second latent class,
#' on the logit scale in models with `h2`; `confint()` gives Wald intervals
#' on that scale (take `exp()` of an intercept's for the natural scale). `summary()` gives the estimates on the natural
#' scale with standard errors (delta method) and intervals (95% by default)
#' back-transformed from the log scale. Density that follows covariates is
#' given as its mean over the mask and, for each factor of the density model
#' (`D ~ habitat`), once per level with the other terms at their mask means
#' (as `predict(fit, by = "habitat")` gives it). For a fit of several
#' sessions, `summary()` gives their masks (points and hectares) and their
#' effective sampling areas summed over the sessions. A fit that
#' `fit_density()` found doubtful prints its warnings with it. `logLik()` carries `df` (the number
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
  check_fit_sessions(x, "print")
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
  check_fit_sessions(object, "summary")
  # the masks and effective sampling areas of all sessions together: a
  # constant density's area is the fit's own, summed over sessions; under a
  # density model each session's is taken with density flat
  parts <- object$sessions
  esa <- if (density_is_constant(object)) object$esa
         else sum(vapply(parts, function(part) survey_esa(object, part), 0))
  structure(list(
    call = object$call, detectfn = object$detectfn, level = level,
    estimates = estimate_table(object, level), coefficients = coef_table(object),
    n = object$n, detections = object$detections,
    loglik = object$loglik, df = length(object$coefficients),
    AIC = stats::AIC(object), esa = esa,
    mask = c(points = sum(vapply(parts, function(part) nrow(part$mask$points), 1L)),
             hectares = sum(vapply(parts, function(part) sum(part$mask$area), 0))),
    sessions = length(parts),
    converged = object$converged, convergence = object$convergence,
    evaluations = object$evaluations, doubts = object$doubts),
    class = "summary.ravelkin_fit")
}

#' @export
print.summary.ravelkin_fit <- function(x, ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Detection function: %s\n", x$detectfn))
  cat(sprintf("Animals detected: %d, detections: %d\n", x$n, x$detections))
  sessions <- x$sessions %||% 1L
  cat(sprintf("Mask: %s%d points, %.4g ha; effective sampling area %.4g ha\n\n",
              if (sessions > 1L) sprintf("%d sessions, ", sessions) else "",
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
