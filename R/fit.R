# Maximum likelihood fit of density and detection parameters.

#' Fit density to a survey's detections
#'
#' Estimates the density of activity centres (animals per hectare) and the
#' detection parameters by maximum likelihood, from the detections of area
#' searches and transects with the recorded position of every detection.
#'
#' The model: activity centres form a Poisson process of constant density D
#' over the mask; an animal centred at distance r from a point of a detector
#' is detected there at rate proportional to the hazard h(r), and the number
#' of detections at a detector on an occasion is Poisson with mean
#' effort x lambda0 x (the share of the hazard kernel lying on the detector).
#' Detection functions, with their parameters:
#' \describe{
#'   \item{`"hn"`}{half-normal, h(r) = lambda0 exp(-r^2 / (2 sigma^2));}
#'   \item{`"hr"`}{hazard rate, h(r) = lambda0 (1 - exp(-(r / sigma)^-z));}
#'   \item{`"ex"`}{negative exponential, h(r) = lambda0 exp(-r / sigma).}
#' }
#' The likelihood is maximised over log lambda0, log sigma (and log z) with
#' D profiled out; standard errors come from the Hessian of the full
#' likelihood in log D, log lambda0, log sigma (, log z).
#'
#' Every search area is integrated as the sum of its vertical trapezoids
#' (the area cut by a vertical line through each vertex), on which the
#' routines' integrand is smooth: for irregular areas that is hundreds of
#' times faster, and far more accurate, than integrating a discontinuous
#' function over the bounding box. The pair of a detector and a mask point
#' is skipped when the hazard there is provably below 1e-30 lambda0: the
#' detector's area (or length) times the kernel at its nearest point,
#' divided by the normalising integral, is below that (half-normal and
#' exponential functions; the hazard-rate tail is too heavy to skip).
#'
#' @param detections A `ravelkin_detections` object from [survey_detections()].
#' @param mask A `ravelkin_mask` from [survey_mask()], or a matrix or data
#'   frame of mask points (see [as_survey_mask()]).
#' @param detectfn Detection function: `"hn"`, `"hr"` or `"ex"`.
#' @param start Optional named starting values on the natural scale, e.g.
#'   `c(lambda0 = 0.5, sigma = 40)`, or an earlier fit whose estimates of the
#'   shared parameters to start from (a hazard-rate fit started from a
#'   half-normal one, say); missing ones are guessed from the data.
#' @param nthreads Threads for the routines; by default
#'   `RcppParallel::defaultNumThreads()`. Results do not depend on it.
#' @param ... Settings for [stats::optim()]'s `control` list, such as
#'   `maxit` or `reltol`.
#' @param verbose If `TRUE`, print one line per likelihood evaluation.
#' @param workers Number of chunks each likelihood evaluation is split into,
#'   run as futures on the workers of the current [future::plan()]. By
#'   default one per worker when a parallel plan is set, and none (all work
#'   in this session, with threads) otherwise. See "Parallel evaluation".
#' @return An object of class `ravelkin_fit`, with methods [print()],
#'   [summary()], [coef()], [vcov()], [confint()], [logLik()], [nobs()],
#'   [predict()], [plot()] and [simulate()]; [AIC()] and [BIC()] work too.
#' @section Parallel evaluation:
#'   The package says what can run in parallel; the user's [future::plan()]
#'   says where. Under a parallel plan (`multisession`, `cluster`, or a batch
#'   scheduler through `future.batchtools`) each likelihood evaluation splits
#'   the mask points into chunks whose detector integrals (the bulk of the
#'   work) run as futures; the hazards are joined in mask order and the
#'   history probabilities are computed in this session with `nthreads`
#'   threads. Every hazard is computed on its own, so the fit is identical
#'   whatever the plan, the number of workers or chunks, and `nthreads`. A
#'   chunk's data go to a worker once per fit; after that each evaluation
#'   sends only the parameters. Each worker uses `nthreads` threads (by
#'   default 1 under a parallel plan); give `nthreads` so that workers times
#'   threads fits the cores of each machine.
#'
#'   Progress is reported through \pkg{progressr}: wrap the call in
#'   `progressr::with_progress()` (or set `progressr::handlers(global =
#'   TRUE)`) to see one step per likelihood evaluation. `verbose = TRUE`
#'   prints a line per evaluation instead.
#' @examples
#' dets <- survey_detectors(
#'   polygons = list(a = cbind(c(0, 300, 300, 150, 150, 0), c(0, 0, 300, 300, 120, 120))),
#'   transects = list(t = cbind(c(0, 150, 300), c(420, 470, 420))),
#'   usage = matrix(1, 2, 3))
#' mask <- survey_mask(dets, buffer = 200, spacing = 30)
#' obs <- simulate_survey(dets, mask, density = 2, lambda0 = 1, sigma = 40, seed = 1)
#' fit <- fit_density(obs, mask, nthreads = 2)
#' summary(fit)
#' @export
fit_density <- function(detections, mask, detectfn = "hn", model = NULL,
                        likelihood = c("full", "conditional"), animals = NULL,
                        occasions = NULL, start = NULL, nthreads = NULL,
                        control = list(), verbose = FALSE, workers = NULL) {
  call <- match.call()
  check_class(detections, "ravelkin_detections", "fit_density", "detections",
              "survey_detections()")
  mask <- as_survey_mask(mask)
  check_detectfn(detectfn, "fit_density")
  likelihood <- match.arg(likelihood)
  if (detections$histories$n == 0L)
    stop("fit_density: there are no detections to fit.", call. = FALSE)
  control <- fit_control(control)
  chunks <- check_workers(workers)
  nthreads <- thread_count(nthreads, distributed = !is.null(chunks))
  design <- model_design(detections, mask, detectfn, model, animals, occasions,
                         likelihood)
  setup <- model_setup(detections, mask, design, nthreads)
  check_mask_covers(detections$detectors, setup$distance, mask$spacing)
  beta0 <- start_coefficients(design, detections, detectfn, start)
  free <- free_coefficients(design)
  evaluate <- model_evaluator(setup, chunks, verbose)
  # the log-likelihood at beta; with profile = TRUE the density intercept
  # of a full likelihood takes its maximising value instead of beta's
  loglik <- function(beta, profile = FALSE) {
    intercept <- if (!profile && "D.(Intercept)" %in% names(beta)) beta[["D.(Intercept)"]] else NA
    value <- model_loglik(evaluate$components(beta), likelihood, intercept)
    if (is.finite(value)) value else -.Machine$double.xmax
  }
  objective <- function(b) -loglik(replace(beta0, free, b), profile = TRUE)
  steps <- gradient_steps(free)
  gradient <- function(b) {
    vapply(seq_along(b), function(j) {
      h <- replace(numeric(length(b)), j, steps[j])
      (objective(b + h) - objective(b - h)) / (2 * steps[j])
    }, 0)
  }
  if (verbose) cat("Maximising the likelihood over", paste(free, collapse = ", "), "\n")
  optimum <- stats::nlminb(beta0[free], objective, gradient,
                           control = list(eval.max = control$maxit,
                                          iter.max = control$maxit,
                                          rel.tol = control$reltol,
                                          x.tol = control$xtol))
  beta <- replace(beta0, free, optimum$par)
  found <- evaluate$components(beta)
  if (likelihood == "full") beta[["D.(Intercept)"]] <- log(found$n / found$esa)
  hessian <- -numeric_hessian(loglik, beta, control$hessianStep)
  evaluate$done()
  covariance <- invert_hessian(hessian)
  value <- loglik(beta)
  converged <- optimum$convergence == 0L && is.finite(value) && all(is.finite(beta))
  if (!converged)
    warning(sprintf("fit_density: the optimiser stopped before converging (%s); the estimates may not be the maximum. Try other `start` values or a larger `control$maxit`.",
                    optimum$message), call. = FALSE)
  structure(list(
    call = call, detectfn = detectfn, model = design$formulas,
    likelihood = likelihood, type = design$type,
    coefficients = beta, vcov = covariance, hessian = hessian, loglik = value,
    n = found$n, detections = nrow(detections$data),
    esa = if (likelihood == "full") found$esa else NA_real_,
    animalEsa = if (likelihood == "conditional") found$esa,
    converged = converged, convergence = optimum$convergence,
    message = optimum$message, evaluations = evaluate$count(),
    integrals = evaluate$integrals(),
    start = beta0, nthreads = nthreads,
    data = detections, mask = mask, design = design, setup = setup),
    class = "ravelkin_fit")
}

# Optimiser settings, as glm takes them: unknown names are an error.
fit_control <- function(control) {
  defaults <- list(maxit = 500L, reltol = 1e-7, xtol = 1e-6, hessianStep = 0.025)
  if (!is.list(control))
    stop("fit_density: `control` must be a list, e.g. list(maxit = 1000).", call. = FALSE)
  unknown <- setdiff(names(control), names(defaults))
  if (length(unknown) || (length(control) && is.null(names(control))))
    stop("fit_density: unknown setting", plural(length(unknown)), " in `control`: ",
         paste(unknown, collapse = ", "), "; the settings are ",
         paste(names(defaults), collapse = ", "), ".", call. = FALSE)
  utils::modifyList(defaults, control)
}

# The coefficients searched by the optimiser: all but the density intercept
# of a full likelihood, which takes its closed-form maximum at every step.
free_coefficients <- function(design) setdiff(design$coefNames, "D.(Intercept)")

# Steps of the central differences that give the optimiser its gradient.
# The integrals over detectors carry a relative error of up to 1e-6 that
# changes as sigma moves the adaptive subdivision; differences in sigma and
# z need steps large enough that it cannot swamp them. Coefficients of
# lambda0, density and the mixture leave the integrals alone.
gradient_steps <- function(names) {
  ifelse(grepl("^(sigma|z)\\.", names), 2e-3, 1e-5)
}

# Hessian of f at beta from central differences of f with step h: diagonal
# from three values, off-diagonal terms from four corners.
numeric_hessian <- function(f, beta, h) {
  q <- length(beta)
  unit <- function(j) replace(numeric(q), j, h)
  centre <- f(beta)
  out <- matrix(0, q, q, dimnames = list(names(beta), names(beta)))
  plus <- vapply(seq_len(q), function(j) f(beta + unit(j)), 0)
  minus <- vapply(seq_len(q), function(j) f(beta - unit(j)), 0)
  for (i in seq_len(q)) {
    out[i, i] <- (plus[i] - 2 * centre + minus[i]) / h^2
    for (j in seq_len(i - 1L)) {
      out[i, j] <- out[j, i] <- (f(beta + unit(i) + unit(j)) - f(beta + unit(i) - unit(j)) -
                                   f(beta - unit(i) + unit(j)) + f(beta - unit(i) - unit(j))) /
        (4 * h^2)
    }
  }
  out
}

# Every detector must lie within the mask's reach: an animal detected far
# outside the mask cannot be placed on it.
check_mask_covers <- function(detectors, distance, spacing) {
  nearest <- apply(distance, 1, min)
  far <- which(nearest > 1.5 * spacing)
  if (length(far))
    stop("fit_density: the mask has no point near detector ",
         detectors$names[far[1]], " (nearest ",
         format(nearest[far[1]], digits = 4), " m away); build the mask from ",
         "the same detectors with survey_mask().", call. = FALSE)
}

thread_count <- function(nthreads, distributed = FALSE) {
  if (is.null(nthreads))
    return(if (distributed) 1L else as.integer(RcppParallel::defaultNumThreads()))
  if (!is.numeric(nthreads) || length(nthreads) != 1L || !is.finite(nthreads) ||
      nthreads < 1)
    stop("fit_density: `nthreads` must be a single whole number, 1 or more.",
         call. = FALSE)
  as.integer(nthreads)
}

# Starting values: sigma from the spread of animals' repeated detections
# around their own mean position (a half-normal kernel spreads each
# coordinate with sd sigma), lambda0 from a rough rule.
start_values <- function(detections, detectfn, start) {
  params <- detection_parameters(detectfn)
  if (inherits(start, "ravelkin_fit")) {
    start <- exp(coef(start))
    names(start) <- sub("^log\\((.*)\\)$", "\\1", names(start))
    start <- start[intersect(names(start), params)]
  }
  if (!is.null(start)) {
    if (!is.numeric(start) || is.null(names(start)) ||
        !all(names(start) %in% params) || any(!is.finite(start) | start <= 0))
      stop("fit_density: `start` must be a named vector of positive values for ",
           paste(params, collapse = ", "), ".", call. = FALSE)
  }
  d <- detections$data
  spread <- do.call(rbind, lapply(split(d, d$animal), function(a) {
    if (nrow(a) < 2L) return(NULL)
    c(sum((a$x - mean(a$x))^2) + sum((a$y - mean(a$y))^2), 2 * (nrow(a) - 1))
  }))
  sigma <- if (is.null(spread) || sum(spread[, 1]) <= 0) {
    pieces <- unlist(detections$detectors$parts, recursive = FALSE)
    diff(range(do.call(rbind, pieces)[, 1])) / 10
  } else sqrt(sum(spread[, 1]) / sum(spread[, 2]))
  if (detectfn == "ex") sigma <- sigma / sqrt(3)
  guess <- c(lambda0 = 1, sigma = sigma, z = if (detectfn == "hr") 4)
  guess[names(start)] <- start
  guess[params]
}

# Starting coefficients: the intercepts from the data (or from `start`),
# every other coefficient 0 except those that must break the symmetry of
# two latent classes. `start` may be an earlier fit, whose coefficients of
# the same names are taken, or natural-scale values of lambda0, sigma, z.
start_coefficients <- function(design, detections, detectfn, start) {
  beta <- stats::setNames(numeric(length(design$coefNames)), design$coefNames)
  fromFit <- NULL
  if (inherits(start, "ravelkin_fit")) {
    fromFit <- coef(start)
    start <- NULL
  } else if (!is.null(start) && all(names(start) %in% design$coefNames)) {
    fromFit <- start
    start <- NULL
  }
  theta <- start_values(detections, detectfn, start)
  for (p in names(theta)) {
    name <- paste0(p, ".(Intercept)")
    if (name %in% names(beta)) beta[[name]] <- log(theta[[p]])
  }
  if ("lambda0.h2" %in% names(beta)) beta[["lambda0.h2"]] <- -1
  if ("sigma.h2" %in% names(beta)) beta[["sigma.h2"]] <- 0.3
  if (!is.null(fromFit)) {
    shared <- intersect(names(fromFit), names(beta))
    beta[shared] <- fromFit[shared]
  }
  if (!all(is.finite(beta)))
    stop("fit_density: the starting values are not all finite.", call. = FALSE)
  beta
}

invert_hessian <- function(hessian) {
  covariance <- tryCatch(solve(hessian), error = function(e) NULL)
  if (is.null(covariance) || any(!is.finite(diag(covariance))) ||
      any(diag(covariance) < 0)) {
    warning("fit_density: the Hessian at the estimates cannot be inverted; ",
            "standard errors are NA (a parameter may not be identifiable from ",
            "these data).", call. = FALSE)
    covariance <- matrix(NA_real_, nrow(hessian), ncol(hessian),
                         dimnames = dimnames(hessian))
  }
  covariance
}
