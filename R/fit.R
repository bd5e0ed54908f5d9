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
#' @param control Optimiser settings, as a named list (as [stats::glm()]
#'   takes them): `maxit` (most iterations, default 500), `reltol` (relative
#'   convergence tolerance, default 1e-7), `abstol`, `trace` and `REPORT`, as
#'   [stats::optim()] reads them. Unknown names are an error.
#' @param verbose If `TRUE`, print one line per likelihood evaluation, with
#'   the detection parameters on the natural scale.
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
#'   TRUE)`) to see one step per likelihood evaluation. Outside interactive
#'   sessions progressr reports nothing unless enabled, e.g. by
#'   `options(progressr.enable = TRUE)`. `verbose = TRUE` prints a line per
#'   evaluation instead.
#' @section Doubtful fits:
#'   Data that cannot identify the parameters (a single detection, no animal
#'   detected twice) and an animal detected at places farther apart than
#'   the mask can explain are errors. After fitting, `fit_density()` warns,
#'   and keeps the warnings in the fit's `doubts` (shown by `print()` and
#'   `summary()`), when the estimates are not finite (then the fit is not
#'   `converged`), when the detection probability at the mask's edge is high
#'   enough that animals centred beyond it would add more than 1% to the
#'   effective sampling area (saying what buffer would do), and when the
#'   mask's spacing exceeds 1.5 times the fitted sigma.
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
fit_density <- function(detections, mask, detectfn = "hn", start = NULL,
                        nthreads = NULL, control = list(), verbose = FALSE,
                        workers = NULL) {
  call <- match.call()
  check_class(detections, "ravelkin_detections", "fit_density", "detections",
              "survey_detections()")
  mask <- as_survey_mask(mask)
  check_detectfn(detectfn, "fit_density")
  if (detections$histories$n == 0L)
    stop("fit_density: there are no detections to fit.", call. = FALSE)
  chunks <- check_workers(workers)
  nthreads <- thread_count(nthreads, distributed = !is.null(chunks))
  setup <- likelihood_setup(detections, mask, detectfn, nthreads)
  check_mask_covers(detections$detectors, setup$distance, mask$spacing)
  check_fit_information(detections, mask, apply(setup$distance, 2, min))
  theta0 <- start_values(detections, detectfn, start)
  control <- fit_control(control)
  if (!isTRUE(verbose) && !isFALSE(verbose))
    stop("fit_density: `verbose` must be TRUE or FALSE.", call. = FALSE)
  # The progressor belongs to this frame, which spans every evaluation: one
  # made in a helper would finish when the helper returned.
  progress <- evaluation_progress(control$maxit + 2L * length(theta0)^2 + 1L)
  evaluate <- likelihood_evaluator(setup, chunks, verbose, progress)
  if (verbose) cat("Maximising the likelihood over",
                   paste0("log ", names(theta0), collapse = ", "), "\n")
  # Nelder-Mead works on log(theta / start), so that its first steps change
  # each parameter by about 10%.
  profile <- function(step) {
    comp <- evaluate$components(exp(log(theta0) + step))
    if (!is.finite(comp$esa) || comp$esa <= 0) return(.Machine$double.xmax)
    value <- -density_loglik(comp$n / comp$esa, comp)
    if (is.finite(value)) value else .Machine$double.xmax
  }
  optimum <- stats::optim(rep(0, length(theta0)), profile, method = "Nelder-Mead",
                          control = control)
  theta <- exp(log(theta0) + optimum$par)
  found <- evaluate$components(theta)
  beta <- c(log(found$n / found$esa), log(theta))
  names(beta) <- paste0("log(", c("D", names(theta0)), ")")
  full <- function(b) -density_loglik(exp(b[1]), evaluate$components(exp(b[-1])))
  # non-finite estimates have no Hessian; check_fitted() says why
  finite <- all(is.finite(beta))
  hessian <- if (finite) negative_loglik_hessian(beta, evaluate$components)
             else matrix(NA_real_, length(beta), length(beta))
  dimnames(hessian) <- list(names(beta), names(beta))
  evaluate$done()
  covariance <- if (finite) invert_hessian(hessian) else hessian

  converged <- optimum$convergence == 0L
  if (!converged)
    warning(sprintf("fit_density: the optimiser stopped before converging (code %d%s); the estimates may not be the maximum. Try other `start` values or a larger `control = list(maxit = )`.",
                    optimum$convergence,
                    if (is.null(optimum$message)) "" else paste(":", optimum$message)),
            call. = FALSE)
  check_fitted(structure(list(
    call = call, detectfn = detectfn, coefficients = beta, vcov = covariance,
    hessian = hessian, loglik = if (finite) -full(beta) else NaN, n = found$n,
    detections = nrow(detections$data), esa = found$esa,
    converged = converged, convergence = optimum$convergence,
    evaluations = evaluate$count(), start = theta0, nthreads = nthreads,
    data = detections, mask = mask, setup = setup),
    class = "ravelkin_fit"))
}

# Hessian of the negative log-likelihood in (log D, log theta). D enters in
# closed form, l = n log D + A(theta) - D E(theta) with A the summed log
# history probabilities and E the effective area, so only A and E need
# differences, and only in the detection parameters: 1 + 2q + 2q(q - 1)
# evaluations for q of them, against about 4(q + 1)^2 for a generic
# numerical Hessian. The integrals carry a relative error of up to 1e-6,
# which second differences divide by the step squared: steps of 0.001 on the
# log scale (optim's default) give second derivatives off by a factor of
# two or more, while from about 0.01 up they settle; 0.025 leaves a margin
# and a truncation error near 1e-3.
negative_loglik_hessian <- function(beta, components, step = 0.025) {
  D <- exp(beta[[1]])
  logTheta <- beta[-1]
  q <- length(logTheta)
  at <- function(shift) {
    comp <- components(exp(logTheta + shift))
    c(A = comp$logHistories, E = comp$esa)
  }
  unit <- function(j) replace(numeric(q), j, step)
  centre <- at(numeric(q))
  plus <- lapply(seq_len(q), function(j) at(unit(j)))
  minus <- lapply(seq_len(q), function(j) at(-unit(j)))
  second <- array(0, c(q, q, 2L))     # second derivatives of A and E
  gradE <- numeric(q)
  for (i in seq_len(q)) {
    second[i, i, ] <- (plus[[i]] - 2 * centre + minus[[i]]) / step^2
    gradE[i] <- (plus[[i]][["E"]] - minus[[i]][["E"]]) / (2 * step)
    for (j in seq_len(i - 1L)) {
      corners <- (at(unit(i) + unit(j)) - at(unit(i) - unit(j)) -
                    at(-unit(i) + unit(j)) + at(-unit(i) - unit(j))) / (4 * step^2)
      second[i, j, ] <- second[j, i, ] <- corners
    }
  }
  loglik <- matrix(0, q + 1L, q + 1L)
  loglik[1, 1] <- -D * centre[["E"]]
  loglik[1, -1] <- loglik[-1, 1] <- -D * gradE
  loglik[-1, -1] <- second[, , 1] - D * second[, , 2]
  -loglik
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

# Optimiser settings, as glm takes them: a list whose names must be known.
fit_control <- function(control) {
  defaults <- list(maxit = 500L, reltol = 1e-7, abstol = -Inf, trace = 0L, REPORT = 10L)
  if (!is.list(control) || (length(control) && (is.null(names(control)) ||
                                               any(names(control) == ""))))
    stop("fit_density: `control` must be a named list of optimiser settings (",
         paste(names(defaults), collapse = ", "), ").", call. = FALSE)
  unknown <- setdiff(names(control), names(defaults))
  if (length(unknown))
    stop("fit_density: unknown `control` setting", if (length(unknown) > 1L) "s",
         " ", paste0("`", unknown, "`", collapse = ", "), "; the settings are ",
         paste(names(defaults), collapse = ", "), ".", call. = FALSE)
  for (name in names(control)) {
    v <- control[[name]]
    whole <- name %in% c("maxit", "trace", "REPORT")
    ok <- is.numeric(v) && length(v) == 1L && !is.na(v) &&
      (if (whole) is.finite(v) && v == round(v) && v >= (name != "trace")
       else if (name == "reltol") is.finite(v) && v > 0 else v < Inf)
    if (!ok)
      stop("fit_density: `control$", name, "` must be ",
           if (whole) "a single whole number" else "a single number",
           switch(name, maxit = ", 1 or more", REPORT = ", 1 or more",
                  trace = ", 0 or more", reltol = " above 0", ""), ".", call. = FALSE)
  }
  utils::modifyList(defaults, control)
}

thread_count <- function(nthreads, distributed = FALSE) {
  if (is.null(nthreads))
    return(if (distributed) 1L else as.integer(RcppParallel::defaultNumThreads()))
  if (!is.numeric(nthreads) || length(nthreads) != 1L || !is.finite(nthreads) ||
      nthreads < 1 || nthreads != round(nthreads))
    stop("fit_density: `nthreads` must be a single whole number, 1 or more, not ",
         deparse1(nthreads), ".",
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
