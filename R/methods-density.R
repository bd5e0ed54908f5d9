# Density from a fitted model, which every method builds on: the fit's
# sessions and what they share, the density model's frame over a session's
# mask and its design rows at new places, density with its delta-method
# interval at design rows, over cells, per class of a factor, and a
# session's density estimate. The log scale carries the uncertainty:
# standard errors are the estimate times the standard error of its log,
# intervals those of the log scale exponentiated.

# An estimate with the standard error of its log: its standard error by the
# delta method and the interval of the log scale, exponentiated.
log_scale_interval <- function(estimate, logSE, level) {
  q <- stats::qnorm(0.5 + level / 2)
  list(estimate = estimate, SE = estimate * logSE,
       lcl = estimate * exp(-q * logSE), ucl = estimate * exp(q * logSE))
}

# A fit is a list of sessions (`fit$sessions`, see new_ravelkin_fit), each
# with its name, detections, mask, design, setup and effective areas; a
# single survey is one session without a name. Methods work session by
# session, each session's predictions from its own mask and design.

# A fit saved before every fit kept its sessions had a single survey's
# data at its top and no sessions; it is refused by name rather than
# failing somewhere inside a method.
check_fit_sessions <- function(fit, fun) {
  if (!is.list(fit$sessions) || length(fit$sessions) == 0L)
    stop(fun, ": this fit was made by an earlier version of ravelkin, which ",
         "stored fits in another layout; refit it with fit_density().", call. = FALSE)
  invisible(fit)
}

# Whether the fit's detections came from survey_sessions(): then its
# sessions are named, predictions carry a `session` column and simulations
# are sessions again.
named_sessions <- function(fit) !is.null(fit$sessions[[1]]$name)

# The session a method shows, given by name or number: a figure or table of
# one session's mask and animals cannot mix several. Errors name the
# sessions there are, so the user can pick one.
fit_session <- function(fit, session, fun) {
  parts <- fit$sessions
  names <- vapply(parts, function(part) part$name %||% NA_character_, "")
  at <- if (is.numeric(session) && length(session) == 1L && !is.na(session) &&
            session == round(session) && session >= 1 && session <= length(parts)) {
    as.integer(session)
  } else if (is.character(session) && length(session) == 1L && !is.na(session)) {
    match(session, names)
  } else NA_integer_
  if (is.na(at))
    stop(fun, ": `session` must ",
         if (named_sessions(fit))
           sprintf("name one of the fit's sessions (%s) or give its number, 1 to %d",
                   paste0("\"", names, "\"", collapse = ", "), length(parts))
         else "be 1: the fit is of a single survey, whose session has no name",
         ", not ", deparse1(session), ".", call. = FALSE)
  parts[[at]]
}

# What every session's design shares: the coefficients' names, the
# formulas, the parameters' terms and the columns of the density design.
# (Each session's own rows, levels and mask design are in its design.)
shared_design <- function(fit) fit$sessions[[1]]$design

# The coordinate system a session's predictions are made in: its mask's,
# else its detectors'.
session_crs <- function(part) part$mask$crs %||% part$data$detectors$crs

# Central-difference gradient of a scalar function of the coefficients, in
# the coefficients named.
numeric_gradient <- function(f, beta, which) {
  steps <- gradient_steps(which)
  out <- stats::setNames(numeric(length(beta)), names(beta))
  for (j in seq_along(which)) {
    h <- replace(numeric(length(beta)), match(which[j], names(beta)), steps[j])
    out[[which[j]]] <- (f(beta + h) - f(beta - h)) / (2 * steps[j])
  }
  out
}

# A session's density: exp of the intercept when density is constant; the
# mean over its mask when it follows covariates; the sum of 1 / (each of
# its animals' effective sampling area) under a conditional likelihood,
# whose variance adds the Poisson variation of the number detected to that
# of the detection parameters.
density_estimate <- function(fit, part, level = 0.95) {
  beta <- coef(fit)
  V <- vcov(fit)
  q <- stats::qnorm(0.5 + level / 2)
  if (fit$likelihood == "conditional") {
    value <- function(b) conditional_density(model_components(part$setup, b))
    estimate <- value(beta)
    gradient <- numeric_gradient(value, beta, names(beta))
    variance <- sum(1 / part$animalEsa^2) + drop(gradient %*% V %*% gradient)
    logSE <- sqrt(variance) / estimate
    return(c(list(level = "derived"), log_scale_interval(estimate, logSE, level)))
  }
  X <- part$design$maskDesign
  if (ncol(X) == 1L) {
    # the covariance shares coef()'s order, named or not
    at <- match("D.(Intercept)", names(beta))
    sd <- sqrt(V[at, at])
    estimate <- exp(beta[[at]])
    return(list(level = "", estimate = estimate, SE = estimate * sd,
                lcl = exp(beta[[at]] - q * sd), ucl = exp(beta[[at]] + q * sd)))
  }
  # mean over the mask, weighted by cell area
  area <- part$mask$area
  weights <- area / sum(area)
  density <- exp(drop(X %*% beta[colnames(X)]))
  estimate <- sum(weights * density)
  gradient <- colSums(X * (weights * density))
  logSE <- sqrt(drop(gradient %*% V[colnames(X), colnames(X)] %*% gradient)) / estimate
  c(list(level = "mask mean"), log_scale_interval(estimate, logSE, level))
}

density_is_constant <- function(fit) {
  X <- shared_design(fit)$maskDesign
  is.null(X) || ncol(X) == 1L
}

# The coefficients with every density term but the intercept at 0.
flat_density <- function(fit) {
  beta <- coef(fit)
  beta[setdiff(colnames(shared_design(fit)$maskDesign), "D.(Intercept)")] <- 0
  beta
}

# A session's effective sampling area (hectares): the sum over its cells
# of area times the probability of detection, whatever the density model.
survey_esa <- function(fit, part) {
  if (fit$likelihood == "conditional") return(NA_real_)
  if (density_is_constant(fit)) return(part$esa)
  model_components(part$setup, flat_density(fit))$esa
}

# The density coefficients and their covariance, found by position in
# coef() (the covariance shares its order, whether or not it is named).
density_coefficients <- function(fit, columns) {
  at <- match(columns, names(coef(fit)))
  list(beta = coef(fit)[at], V = vcov(fit)[at, at, drop = FALSE])
}

# Density with its delta-method standard error and interval at the rows of
# a density design matrix X (columns named as the D coefficients). A
# conditional fit has no density coefficients: the session's derived
# density holds everywhere.
density_at <- function(fit, part, X, level) {
  if (fit$likelihood == "conditional") {
    d <- density_estimate(fit, part, level)
    n <- nrow(X)
    return(data.frame(density = rep(d$estimate, n), SE = rep(d$SE, n),
                      lcl = rep(d$lcl, n), ucl = rep(d$ucl, n)))
  }
  coefficients <- density_coefficients(fit, colnames(X))
  log_linear_surface(X, coefficients$beta, coefficients$V, level)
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
  cells <- area * exp(drop(X %*% beta))
  estimate <- sum(cells)
  gradient <- colSums(X * cells)
  logSE <- sqrt(drop(gradient %*% V %*% gradient)) / estimate
  data.frame(log_scale_interval(estimate, logSE, level))
}

# The density model over a session's mask: the data it was built from (x
# and y centred and scaled as in the fit, the mask's covariates, the
# session), its terms and the levels of its factors, so that new places and
# classes mean what they meant in the fit.
density_frame <- function(fit, part) {
  design <- part$design
  scale <- design$xyScale %||% xy_scale(part$mask$points)
  session <- design$session
  # a fit saved before designs kept their frames rebuilds it over its mask
  frame <- design$frames$D %||%
    attr(density_design(fit$model$D %||% (~ 1), part$mask, "predict", session, scale), "frame")
  c(list(data = density_data(part$mask$points, part$mask$covariates, session, scale)),
    frame[c("terms", "xlevels", "contrasts")], list(scale = scale, session = session))
}

# The design matrix of the density model over a data frame of its
# variables, its columns named as the fit's coefficients.
density_model_matrix <- function(frame, data) {
  newFrame <- stats::model.frame(frame$terms, data, xlev = frame$xlevels,
                                 na.action = stats::na.pass)
  X <- stats::model.matrix(frame$terms, newFrame, contrasts.arg = frame$contrasts)
  colnames(X) <- paste0("D.", colnames(X))
  X
}

# The density design at new points: coordinates scaled as the session's
# mask was, and the terms of the mask's model frame, so that factor levels
# and data-dependent terms (poly(), scale()) mean what they meant in the
# fit.
new_density_design <- function(fit, part, points, covariates) {
  X <- part$design$maskDesign
  if (fit$likelihood == "conditional")
    return(matrix(numeric(0), nrow(points), 0L))
  formula <- fit$model$D %||% (~ 1)
  frame <- density_frame(fit, part)
  data <- density_data(points, covariates, frame$session, frame$scale)
  unknown <- setdiff(all.vars(formula), names(data))
  if (length(unknown))
    stop("predict: the model for D uses ", paste0("`", unknown, "`", collapse = ", "),
         ", which `newdata` does not have; give ",
         if (length(unknown) > 1L) "them" else "it", " as ",
         "a column (data frame), an attribute (sf) or a layer (raster).", call. = FALSE)
  Xnew <- tryCatch(density_model_matrix(frame, data),
    error = function(e) stop("predict: `newdata` does not fit the model for D: ",
                             conditionMessage(e), " (factor covariates take the ",
                             "levels they have on the mask).", call. = FALSE))
  if (!identical(colnames(Xnew), colnames(X)))
    stop("predict: the density design at `newdata` has columns ",
         paste(colnames(Xnew), collapse = ", "), " where the fit has ",
         paste(colnames(X), collapse = ", "), ".", call. = FALSE)
  Xnew
}

# The factor covariates of the density model on a session's mask (those
# that can give density per class).
density_factors <- function(fit, part) {
  if (fit$likelihood == "conditional") return(character(0))
  covariates <- part$mask$covariates
  vars <- intersect(all.vars(fit$model$D %||% (~ 1)), names(covariates))
  vars[vapply(covariates[vars], function(v) is.factor(v) || is.character(v), TRUE)]
}

# Density at each level of the factor `by`, every other term at its mean
# over the session's mask (weighted by cell area): the design rows of the
# mask with `by` set to the level, averaged. For terms linear in a
# covariate that is the covariate's mean; an interaction with `by` takes
# the other covariate's mean.
density_by <- function(fit, part, by, level) {
  factors <- density_factors(fit, part)
  if (!is.character(by) || length(by) != 1L || !by %in% factors)
    stop("predict: `by` must name a factor covariate of the model for D (",
         if (length(factors)) paste0("\"", factors, "\"", collapse = ", ")
         else "this model has none", "), not ", deparse1(by), ".", call. = FALSE)
  frame <- density_frame(fit, part)
  levels <- frame$xlevels[[by]]
  weights <- part$mask$area / sum(part$mask$area)
  columns <- colnames(part$design$maskDesign)
  X <- t(vapply(levels, function(value) {
    data <- frame$data
    data[[by]] <- factor(rep(value, nrow(data)), levels = levels)
    colSums(density_model_matrix(frame, data) * weights)
  }, numeric(length(columns))))
  colnames(X) <- columns
  out <- data.frame(factor(levels, levels = levels), density_at(fit, part, X, level))
  names(out)[1] <- by
  rownames(out) <- NULL
  out
}
