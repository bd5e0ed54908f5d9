# Maximum likelihood fit of density and detection parameters.

#' Fit density to a survey's detections
#'
#' Estimates the density of activity centres (animals per hectare) and the
#' detection parameters by maximum likelihood, from the detections of area
#' searches and transects with the recorded position of every detection.
#'
#' @section The model:
#' Activity centres form a Poisson process over the mask with density D
#' (constant, or log-linear in mask covariates: `D ~ habitat + x`). An
#' animal centred at distance r from a point of a detector produces cues
#' there at a rate proportional to the hazard h(r); Lambda_k, the expected
#' number of cues within detector k on one unit of effort, is lambda0 times
#' the share of the hazard kernel that lies on the detector. What a search
#' records depends on the detectors' `type` (see [survey_detectors()]):
#' \describe{
#'   \item{`"count"`}{the number of detections at detector k on an occasion
#'     is Poisson with mean e Lambda_k (e the effort);}
#'   \item{`"binary"`}{the animal is recorded at detector k with probability
#'     1 - exp(-e Lambda_k);}
#'   \item{`"exclusive"`}{the animal is recorded at most once per occasion:
#'     with probability 1 - exp(-T), T = sum_k e_k Lambda_k, and then at
#'     detector k with probability e_k Lambda_k / T.}
#' }
#' Each detection is recorded where it happened, with density h(x) / (the
#' integral of h over the detector). Detection functions, with their
#' parameters:
#' \describe{
#'   \item{`"hn"`}{half-normal, h(r) = lambda0 exp(-r^2 / (2 sigma^2));}
#'   \item{`"hr"`}{hazard rate, h(r) = lambda0 (1 - exp(-(r / sigma)^-z));}
#'   \item{`"ex"`}{negative exponential, h(r) = lambda0 exp(-r / sigma).}
#' }
#'
#' @section Models:
#' `model` is a list of formulas, one per parameter that varies, with the
#' parameter on the left: `list(D ~ habitat, lambda0 ~ t + b, sigma ~ h2)`.
#' lambda0, sigma and z have a log link, as does D; parameters not named
#' are constant. Coefficients are named by parameter and term, as
#' `lambda0.(Intercept)`, `lambda0.b`, `sigma.habitatscrub`. Detection
#' formulas may use
#' \describe{
#'   \item{`t`}{the occasion, as a factor;}
#'   \item{`T`}{a linear trend over occasions (occasion - 1);}
#'   \item{`b`}{a learned response: 1 on the occasions after the animal's
#'     first detection;}
#'   \item{`h2`}{two latent classes of animals (1 for the second), whose
#'     proportion is the coefficient `pmix` on the logit scale;}
#'   \item{`kind`}{whether the detector is a search area or a transect;}
#'   \item{`session`}{the session, when `detections` come from
#'     [survey_sessions()] (in the formula for D too);}
#'   \item{covariates}{of the detectors (`survey_detectors(covariates =)`
#'     or the attributes of its `sf` layers), of the occasions (`occasions`)
#'     and, with `likelihood = "conditional"`, of the animals (`animals`).}
#' }
#' The integrals of the hazard over the detectors depend only on sigma (and
#' z): they are computed once for each distinct value of those, and every
#' parameter combination that differs only in lambda0 (occasions, learned
#' response, lambda0 covariates) reuses them, so such models cost little
#' more per evaluation than the null model (each extra coefficient adds
#' evaluations).
#'
#' With `likelihood = "conditional"` the likelihood is that of each animal's
#' history given that it was detected; density is then derived as the sum
#' over detected animals of 1 / a_i, a_i the effective sampling area of an
#' animal with its covariates, with a variance that adds the Poisson
#' variation of the number detected to that of the detection parameters.
#'
#' @section Hazards:
#' By default (`control = list(hazards = "exact")`) the package's model
#' engine integrates each detection function over every detector from the
#' detector's edges: the integral over a search area at a mask point is a
#' signed sum, over the area's edges, of the kernel's mass in the triangle
#' the edge makes with the point. For the half-normal that mass has a
#' closed form (Owen's T function), and so has the integral along a
#' transect (the normal distribution function); an edge far from the point,
#' whose part is small beside the kernel's mass, takes a short rule along
#' it, chosen from a bound on its error so that the shares stay within
#' 1e-14 of the kernel's mass; for the hazard-rate and
#' negative exponential functions a one-dimensional rule over the angle
#' or along the edge (or along the transect), adaptive where the edge
#' passes close to the point, keeps it to about 1e-13. The result does not
#' depend on how the area is cut into pieces, so several parts, holes and
#' any shape come out of the same sum, and the likelihood is smooth in
#' sigma and z, so the optimiser gets accurate gradients from small
#' difference steps.
#' The engine also gives the history probabilities of count, binary and
#' exclusive searches directly.
#'
#' `control = list(hazards = "quadrature")` fits the same model through
#' the package's five `.Call` routines instead, as earlier versions did:
#' each search area cut into vertical trapezoids, each integrated by
#' two-dimensional adaptive quadrature to a relative tolerance of 1e-6,
#' with larger difference steps. It is kept for comparison and is many
#' times slower; both give the same log-likelihood to within the
#' quadrature's tolerance.
#'
#' @section Fitting:
#' The coefficients are found by `nlminb` with gradients from forward
#' differences of step 1e-6 (central differences with larger steps for
#' sigma and z under `hazards = "quadrature"`, whose integrals carry
#' noise). The engine gives the integrals' derivatives in sigma with the
#' integrals themselves (from the boundary: the edges' distances times the
#' kernel along them), and for the hazard rate their derivatives in z (from
#' a table of the kernel's derivative in z), so a difference step in sigma
#' or z reuses the integrals carried along their derivatives rather than
#' integrating again; the
#' density intercept of a full likelihood takes its
#' closed-form maximum at each step. The search is scaled by the
#' information the animals' scores give at the start (the sum of their
#' outer products), so that it starts with the log-likelihood's curvatures
#' in every coefficient and their correlations rather than learning them
#' step by step. Standard errors come from the Hessian
#' of the log-likelihood in all coefficients by central differences.
#' Non-convergence and a singular Hessian are reported with a warning and
#' in `print()` and `summary()`. Density covariates on any scale (a count
#' in millions next to a proportion) are centred and scaled over the mask
#' before the optimiser sees them; coefficients, `vcov()` and everything
#' derived from them are reported on the covariates' own scale. A density
#' term that has one value over the whole mask is refused by name. A fit
#' expected to take over a minute says so, with its size, through
#' [message()] when it starts (`options(ravelkin.long_fit_seconds = )`
#' sets another limit).
#'
#' A pair of a detector and a mask point is skipped when the hazard there
#' is provably below 1e-30 lambda0 (half-normal and exponential functions).
#'
#' @param detections A `ravelkin_detections` object from
#'   [survey_detections()], or several surveys from [survey_sessions()].
#' @param mask A `ravelkin_mask` from [survey_mask()], or a matrix or data
#'   frame of mask points (see [as_survey_mask()]); for sessions, one mask
#'   for all or a list of masks named by session.
#' @param detectfn Detection function: `"hn"`, `"hr"` or `"ex"`.
#' @param model A formula or list of formulas, one per varying parameter
#'   (see "Models"); by default every parameter is constant.
#' @param likelihood `"full"` (density is a parameter) or `"conditional"`
#'   (histories given detection; needed for covariates of animals).
#' @param animals A data frame of covariates of the detected animals, with
#'   a column `animal` holding their identifiers (conditional likelihood).
#' @param occasions A data frame of covariates of the occasions, one row per
#'   occasion, e.g. temperature.
#' @param start Optional starting values: an earlier fit (a simpler model,
#'   or a half-normal fit for a hazard-rate one) whose coefficients of the
#'   same names are taken, a named vector of coefficients, or natural-scale
#'   values of lambda0, sigma and z such as `c(lambda0 = 0.5, sigma = 40)`.
#'   Unnamed values are refused. At a start where the data are practically
#'   impossible (a log-likelihood that is not finite, or below -1000 per
#'   detection, as for a sigma far below the distances between an animal's
#'   detections) the fit starts instead from the values the data suggest,
#'   with a message.
#' @param nthreads Threads for the routines; by default
#'   `RcppParallel::defaultNumThreads()`. Results do not depend on it.
#' @param control Optimiser settings: `maxit` (iterations and evaluations
#'   of `nlminb`, default 500), `reltol` (relative tolerance, below 1;
#'   1e-8), `xtol` (step tolerance, 1e-6), `hessianStep` (difference step of the Hessian
#'   on the coefficient scale: 0.001 with exact hazards, 0.025 with
#'   quadrature) and `hazards`, how the detectors' hazards are integrated:
#'   `"exact"` (the default) or `"quadrature"` (see "Hazards").
#' @param verbose If `TRUE`, report one line per likelihood evaluation, as a
#'   message (`suppressMessages()` silences it).
#' @param workers Number of chunks each likelihood evaluation is split into,
#'   run as futures on the workers of the current [future::plan()]. By
#'   default one per worker when a parallel plan is set, and none (all work
#'   in this session, with threads) otherwise. See "Parallel evaluation".
#' @param fit If `FALSE`, return the setup of the fit instead of fitting:
#'   an object of class `ravelkin_setup` with each session's design and
#'   setup, the starting coefficients (`start`, on the scale of `coef()`),
#'   the coefficients the optimiser moves (`free`) and the objective,
#'   `loglik(beta, profile = FALSE)`: the log-likelihood at coefficients
#'   `beta` named as `coef()` names them (with `profile = TRUE`, at the
#'   density intercept that maximises it). It is the function a fit
#'   maximises, for checking a model or timing its evaluation.
#' @return An object of class `ravelkin_fit`, with methods [print()],
#'   [summary()], [coef()], [vcov()], [confint()], [logLik()], [nobs()],
#'   [predict()], [plot()] and [simulate()]; [AIC()], [BIC()], [AICc()] and
#'   [model_table()] compare fits. With `fit = FALSE`, a `ravelkin_setup`.
#' @section Parallel evaluation:
#'   The package says what can run in parallel; the user's [future::plan()]
#'   says where. Under a parallel plan (`multisession`, `cluster`, or a batch
#'   scheduler through `future.batchtools`) each set of detector integrals
#'   splits the mask points into chunks that run as futures; the hazards are
#'   joined in mask order and the history probabilities are computed in this
#'   session with `nthreads` threads. Every hazard is computed on its own, so
#'   the fit is identical whatever the plan, the number of workers or chunks,
#'   and `nthreads`. A chunk's data go to a worker once per fit; after that
#'   each evaluation sends only the parameters. Each worker uses `nthreads`
#'   threads (by default 1 under a parallel plan); give `nthreads` so that
#'   workers times threads fits the cores of each machine.
#'
#'   In an interactive session a line at the console counts the likelihood
#'   evaluations as the fit goes, through [message()] (so
#'   `suppressMessages()` silences it); scripts run silently. Progress is
#'   otherwise reported through \pkg{progressr}: with its handlers set
#'   (`progressr::handlers(global = TRUE)`), or the call wrapped in
#'   `progressr::with_progress()` in a script, they show one step per
#'   likelihood evaluation. Outside interactive sessions progressr reports
#'   nothing unless enabled, e.g. by `options(progressr.enable = TRUE)`.
#'   `verbose = TRUE` reports a line per evaluation instead.
#' @section Doubtful fits:
#'   Data that cannot identify the parameters (a single detection, no animal
#'   detected twice) and an animal detected at places farther apart than
#'   the mask can explain are errors. After fitting, `fit_density()` warns,
#'   and keeps the warnings in the fit's `doubts` (shown by `print()` and
#'   `summary()`), when the estimates are not finite (then the fit is not
#'   `converged`), when the detection probability at the mask's edge is high
#'   enough that animals centred beyond it would add more than 1% to the
#'   effective sampling area (saying what buffer would do), when the
#'   mask's spacing exceeds 1.5 times the fitted sigma, and when a
#'   hazard-rate shape `z` is estimated beyond 20, where the detection
#'   function is nearly a step and the likelihood hardly depends on `z`.
#' @examples
#' dets <- survey_detectors(
#'   polygons = list(a = cbind(c(0, 300, 300, 150, 150, 0), c(0, 0, 300, 300, 120, 120))),
#'   transects = list(t = cbind(c(0, 150, 300), c(420, 470, 420))),
#'   usage = matrix(1, 2, 3), type = "binary")
#' mask <- survey_mask(dets, buffer = 200, spacing = 30)
#' obs <- simulate_survey(dets, mask, density = 2, lambda0 = 1, sigma = 40, seed = 1)
#' fit <- fit_density(obs, mask, nthreads = 2)
#' summary(fit)
#' learned <- fit_density(obs, mask, model = list(lambda0 ~ b), start = fit, nthreads = 2)
#' model_table(fit, learned)
#' @export
fit_density <- function(detections, mask, detectfn = "hn", model = NULL,
                        likelihood = c("full", "conditional"), animals = NULL,
                        occasions = NULL, start = NULL, nthreads = NULL,
                        control = list(), verbose = FALSE, workers = NULL, fit = TRUE) {
  call <- match.call()
  if (!isTRUE(fit) && !isFALSE(fit))
    stop("fit_density: `fit` must be TRUE or FALSE.", call. = FALSE)
  sessions <- session_inputs(detections, mask)
  check_detectfn(detectfn, "fit_density")
  likelihood <- match.arg(likelihood)
  if (sum(vapply(sessions, function(s) s$data$histories$n, 1L)) == 0L)
    stop("fit_density: there are no detections to fit.", call. = FALSE)
  control <- fit_control(control)
  chunks <- check_workers(workers)
  nthreads <- thread_count(nthreads, distributed = !is.null(chunks))
  labels <- unlist(lapply(sessions, `[[`, "name"))
  xyScale <- xy_scale(do.call(rbind, lapply(sessions, function(s) s$mask$points)))
  for (j in seq_along(sessions)) {
    s <- sessions[[j]]
    sessions[[j]]$design <- model_design(
      s$data, s$mask, detectfn, model, animals, occasions, likelihood,
      session = if (!is.null(s$name)) list(name = s$name, levels = labels),
      xyScale = xyScale)
    if (!identical(sessions[[j]]$design$coefNames, sessions[[1]]$design$coefNames))
      stop("fit_density: the model has other coefficients in session \"", s$name,
           "\" than in \"", labels[1], "\" (a covariate with other levels?).",
           call. = FALSE)
  }
  check_sessions_information(lapply(sessions, `[[`, "data"))
  # the fit works on centred and scaled density terms; `J` maps its
  # coefficients to the user's (beta = J gamma)
  scaling <- density_scaling(lapply(sessions, `[[`, "design"))
  J <- coefficient_map(sessions[[1]]$design$coefNames, scaling)
  # J is triangular with the terms' 1 / spread on its diagonal: a covariate
  # of values up to 1e100 makes it look singular to solve()'s test of its
  # condition, though its solution is exact to rounding (tol = 0 skips that
  # test; the fit then judges the term as it judges any other)
  internal <- function(b) if (is.null(J)) b else solve(J, b, tol = 0)
  user <- function(b) if (is.null(J)) b else drop(J %*% b)
  for (j in seq_along(sessions)) {
    s <- sessions[[j]]
    sessions[[j]]$setup <- model_setup(s$data, s$mask, scale_density_design(s$design, scaling),
                                       nthreads, hazards = control$hazards)
    check_mask_covers(s$data$detectors, sessions[[j]]$setup$distance, s$mask$spacing)
    check_histories_reach(s$data$data, s$mask, apply(sessions[[j]]$setup$distance, 2, min))
  }
  if (!isTRUE(verbose) && !isFALSE(verbose))
    stop("fit_density: `verbose` must be TRUE or FALSE.", call. = FALSE)
  design <- sessions[[1]]$design
  pooled <- pooled_detections(sessions)
  beta0 <- internal(start_coefficients(design, pooled, detectfn, start))
  free <- free_coefficients(design)
  # The progressor belongs to this frame, which spans every evaluation: one
  # made in a helper would finish when the helper returned. A setup returned
  # unfitted reports no progress.
  progress <- if (fit) evaluation_progress(control$maxit) else function(...) invisible()
  # the sessions share what the histories may keep for the fit's
  # evaluations, which is not the fit's: freed when it ends
  evaluators <- lapply(sessions, function(s) model_evaluator(s$setup, chunks, verbose, progress,
                                                             128 * 2^20 / length(sessions)))
  on.exit(for (e in evaluators) e$release(), add = TRUE)
  components <- function(beta, probe = FALSE, around = NULL, slopes = FALSE)
    lapply(evaluators, function(e) e$components(beta, probe, around, slopes))
  # the log-likelihood at beta; with profile = TRUE the density intercept
  # of a full likelihood takes its maximising value instead of beta's
  # (the optimiser and the differences see the lowest double in place of a
  # value that is not finite; `exact = TRUE` gives the value itself; `probe`
  # marks a gradient's step, `around` and `slopes` the Hessian's steps, see
  # model_evaluator())
  loglik <- function(beta, profile = FALSE, exact = FALSE, probe = FALSE, around = NULL,
                     slopes = FALSE) {
    intercept <- if (!profile && "D.(Intercept)" %in% names(beta)) beta[["D.(Intercept)"]] else NA
    value <- sessions_loglik(components(beta, probe, around, slopes), likelihood, intercept)
    if (exact || is.finite(value)) value else -.Machine$double.xmax
  }
  if (!fit)
    return(structure(list(
      call = call, detectfn = detectfn, model = design$formulas, likelihood = likelihood,
      type = design$type, nthreads = nthreads, control = control,
      sessions = lapply(sessions, function(s) s[c("name", "data", "mask", "design", "setup")]),
      coefNames = unname(design$coefNames), free = free, start = user(beta0),
      loglik = function(beta, profile = FALSE)
        loglik(internal(beta[design$coefNames]), profile, exact = TRUE)),
      class = "ravelkin_setup"))
  beta0 <- checked_start(beta0, start, function(b) loglik(b, profile = TRUE, exact = TRUE),
                         function() internal(start_coefficients(design, pooled, detectfn, NULL)),
                         sessions, length(free))
  objective <- function(b, probe = FALSE)
    -loglik(replace(beta0, free, b), profile = TRUE, probe = probe)
  differences <- coefficient_differences(free, control$hazards)
  gradient <- function(b) differences(objective, b)
  if (verbose) message("Maximising the likelihood over ", paste(free, collapse = ", "))
  # the animals' scores at the start scale the search; they take the steps
  # of the optimiser's first gradient, whose evaluations they leave kept
  scores <- differences(function(b, probe = FALSE)
    animal_logliks(components(replace(beta0, free, b), probe), likelihood), beta0[free])
  optimum <- scaled_nlminb(beta0[free], objective, gradient,
                           search_scaling(matrix(scores, ncol = length(free))),
                           control = list(eval.max = control$maxit,
                                          iter.max = control$maxit,
                                          rel.tol = control$reltol,
                                          x.tol = control$xtol))
  beta <- replace(beta0, free, optimum$par)
  # the Hessian's differences take no gradient probes
  for (e in evaluators) e$slopes(FALSE)
  found <- components(beta)
  n <- sum(vapply(found, `[[`, 1L, "n"))
  esa <- vapply(found, function(f) sum(f$esa), 0)
  if (likelihood == "full") beta[["D.(Intercept)"]] <- log(n / sum(esa))
  # non-finite estimates, or estimates at which the data are impossible,
  # have no Hessian; check_fitted() says why
  finite <- all(is.finite(beta)) && is.finite(loglik(beta, exact = TRUE))
  hessian <- if (finite) -numeric_hessian(loglik, beta, control$hessianStep,
                                          shape = grepl("^(sigma|z)\\.", names(beta)),
                                          exact = control$hazards == "exact")
             else matrix(NA_real_, length(beta), length(beta),
                         dimnames = list(names(beta), names(beta)))
  covariance <- if (finite) invert_hessian(hessian) else hessian
  progress(type = "finish")
  value <- if (finite) loglik(beta, exact = TRUE) else NaN
  converged <- optimum$convergence == 0L && is.finite(value) && all(is.finite(beta))
  # estimates that are not finite are reported by check_fitted()
  if (optimum$convergence != 0L)
    warning(sprintf("fit_density: the optimiser stopped before converging (%s); the estimates may not be the maximum. Try other `start` values or a larger `control$maxit`.",
                    optimum$message), call. = FALSE)
  # every fit is a list of sessions, each with what is its own; a single
  # survey is one session without a name
  for (j in seq_along(sessions)) {
    sessions[[j]]$setup$design <- sessions[[j]]$design
    sessions[[j]] <- c(sessions[[j]][c("name", "data", "mask", "design", "setup")], list(
      n = found[[j]]$n,
      esa = if (likelihood == "full") found[[j]]$esa else NA_real_,
      animalEsa = if (likelihood == "conditional") found[[j]]$esa))
  }
  if (!is.null(J)) {
    inverse <- solve(J, tol = 0)
    covariance <- J %*% covariance %*% t(J)
    hessian <- t(inverse) %*% hessian %*% inverse
  }
  check_fitted(new_ravelkin_fit(list(
    call = call, detectfn = detectfn, model = design$formulas,
    likelihood = likelihood, type = design$type,
    coefficients = user(beta), vcov = covariance, hessian = hessian, loglik = value,
    n = n, detections = sum(vapply(sessions, function(s) nrow(s$data$data), 1L)),
    esa = if (likelihood == "full") sum(esa) else NA_real_,
    animalEsa = if (likelihood == "conditional") unlist(lapply(found, `[[`, "esa")),
    converged = converged, convergence = optimum$convergence,
    message = optimum$message,
    evaluations = sum(vapply(evaluators, function(e) e$count(), 1L)),
    integrals = sum(vapply(evaluators, function(e) e$integrals(), 1L)),
    start = user(beta0), nthreads = nthreads), sessions))
}

# A fitted model: what belongs to the whole fit (`fields`: coefficients,
# covariance, log-likelihood, the totals over sessions, the optimiser's
# report) and its sessions, each with its name (NULL for a single survey,
# else every one named), detections, mask, design, setup, number of animals
# detected and effective sampling area (`esa` under a full likelihood,
# `animalEsa` per animal under a conditional one). Methods reach a
# session's data only through `sessions`.
new_ravelkin_fit <- function(fields, sessions) {
  parts <- c("name", "data", "mask", "design", "setup", "n", "esa", "animalEsa")
  stopifnot(is.list(fields), is.null(fields$sessions), is.list(sessions),
            length(sessions) >= 1L,
            all(vapply(sessions, function(s) identical(names(s), parts), TRUE)))
  named <- !vapply(sessions, function(s) is.null(s$name), TRUE)
  stopifnot(all(named) || (!any(named) && length(sessions) == 1L))
  structure(c(fields, list(sessions = sessions)), class = "ravelkin_fit")
}

#' @export
print.ravelkin_setup <- function(x, ...) {
  n <- vapply(x$sessions, function(s) s$data$histories$n, 1L)
  cat(sprintf("Density fit set up, not fitted (%s detection function, %s searches%s): %d animals, %d detections\n",
              x$detectfn, x$type,
              if (length(n) > 1L) sprintf(", %d sessions", length(n)) else "",
              sum(n), sum(vapply(x$sessions, function(s) nrow(s$data$data), 1L))))
  cat("Coefficients (start):\n")
  print(signif(x$start, 4))
  cat("`$loglik(beta)` gives the log-likelihood at coefficients `beta`.\n")
  invisible(x)
}

# The log-likelihood summed over sessions. Full likelihood: the numbers of
# animals are Poisson with means exp(intercept) x the sessions' effective
# areas (relative density included), so with `intercept` NA the intercept
# takes its maximising value, log(sum n / sum esa).
sessions_loglik <- function(components, likelihood, intercept = NA_real_) {
  if (likelihood == "conditional")
    return(sum(vapply(components, model_loglik, 0, likelihood = "conditional")))
  n <- vapply(components, `[[`, 1L, "n")
  esa <- sum(vapply(components, `[[`, 0, "esa"))
  if (is.na(intercept)) intercept <- log(sum(n) / esa)
  poisson_loglik(n, intercept, exp(intercept), esa,
                 sum(vapply(components, function(comp) sum(comp$logHistories), 0)))
}

# Each detected animal's part of the log-likelihood that sessions_loglik()
# gives with a profiled intercept: the parts sum to it but for a constant
# in the numbers of animals. That part is the log-probability of its
# history less the log of the effective sampling area: the sessions' total
# under a full likelihood, its own under a conditional one.
animal_logliks <- function(components, likelihood) {
  if (likelihood == "conditional")
    return(unlist(lapply(components, function(comp) comp$logHistories - log(comp$esa))))
  esa <- sum(vapply(components, `[[`, 0, "esa"))
  unlist(lapply(components, `[[`, "logHistories")) - log(esa)
}

# The detections of all sessions as one table, for starting values.
pooled_detections <- function(sessions) {
  if (length(sessions) == 1L) return(sessions[[1]]$data)
  first <- sessions[[1]]$data
  first$data <- do.call(rbind, lapply(sessions, function(s) {
    d <- s$data$data
    d$animal <- paste(rep(s$name, nrow(d)), d$animal)
    d[c("animal", "occasion", "x", "y")]
  }))
  first
}

# The coefficients searched by the optimiser: all but the density intercept
# of a full likelihood, which takes its closed-form maximum at every step.
free_coefficients <- function(design) setdiff(design$coefNames, "D.(Intercept)")

# Steps of the central differences of the delta method's gradients and of
# the quadrature path's optimiser. Exact hazards are smooth to rounding, so
# every coefficient takes a small step. The quadrature's integrals carry a
# relative error of up to 1e-6 that changes as sigma moves the adaptive
# subdivision; there differences in sigma and z need steps large enough
# that it cannot swamp them. Coefficients of lambda0, density and the
# mixture leave the integrals alone.
gradient_steps <- function(names, hazards = "exact") {
  shape <- grepl("^(sigma|z)\\.", names)
  ifelse(shape & hazards == "quadrature", 2e-3, 1e-5)
}

# Differences of f at b by coefficient, as the optimiser's gradient takes
# them (`names` are the coefficients'). With exact hazards the
# log-likelihood is smooth to rounding (about 1e-13 of its value), so
# forward differences with steps of 1e-6 are accurate to about 1e-6 of the
# curvature, which moves the optimum by half a step, far below any
# standard error; they cost one evaluation per coefficient where central
# differences cost two (the value at `b` itself is the one the optimiser
# has just asked for, and is kept). The quadrature's noise needs central
# differences and larger steps. The steps are marked as probes: a step in
# sigma or z then reuses the integrals at `b` with their derivatives (see
# model_evaluator()). A forward step onto values where the data are
# impossible (the objective's stand-in for a log-likelihood that is not
# finite) gives no slope: the backward step is taken instead, as one that
# is not finite would leave the optimiser no gradient at all. `f` may give
# a vector (one value per animal, say): the differences then have a column
# per coefficient.
coefficient_differences <- function(names, hazards = "exact") {
  columns <- function(parts) if (length(parts[[1]]) == 1L) unlist(parts) else do.call(cbind, parts)
  if (hazards == "exact") {
    return(function(f, b) {
      centre <- f(b)
      columns(lapply(seq_along(b), function(j) {
        h <- replace(numeric(length(b)), j, 1e-6)
        forward <- (f(b + h, probe = TRUE) - centre) / 1e-6
        if (all(is.finite(forward))) forward else (centre - f(b - h, probe = TRUE)) / 1e-6
      }))
    })
  }
  steps <- gradient_steps(names, hazards)
  function(f, b) {
    columns(lapply(seq_along(b), function(j) {
      h <- replace(numeric(length(b)), j, steps[j])
      (f(b + h) - f(b - h)) / (2 * steps[j])
    }))
  }
}

# How the optimiser's search is scaled, from the animals' scores at the
# start (`scores`, animals x coefficients: each animal's part of the
# log-likelihood differenced by coefficient). Their outer product
# estimates the information, the log-likelihood's curvature, and the
# search runs in coefficients v = W^-1 b that make it one in every
# direction: W = V L^(-1/2) from its eigenvalues L and vectors V. Unscaled,
# the quasi-Newton search starts from unit curvatures and learns the real
# ones step by step; the curvatures of lambda0, sigma and z are hundreds
# and correlated, and learning them took about a third of a fit's sets of
# integrals. Directions the scores hardly inform keep the unit curvature
# of the unscaled search, so that no step of v moves b further than it
# would unscaled; scores that are not all finite (a start where some
# history is impossible) leave the search unscaled.
search_scaling <- function(scores) {
  q <- ncol(scores)
  if (!all(is.finite(scores))) return(diag(q))
  information <- eigen(crossprod(scores), symmetric = TRUE)
  information$vectors %*% diag(1 / sqrt(pmax(information$values, 1)), q)
}

# nlminb() over b = start + W (v - v0), v0 = W^-1 start: the search runs in
# v (see search_scaling()), the objective and gradient take b, and the
# start is `start` itself to the bit (so that what was evaluated there is
# reused). Gives nlminb()'s result with `par` in b.
scaled_nlminb <- function(start, objective, gradient, W, control) {
  v0 <- solve(W, start)
  b <- function(v) start + drop(W %*% (v - v0))
  optimum <- stats::nlminb(v0, function(v) objective(b(v)),
                           function(v) drop(crossprod(W, gradient(b(v)))), control = control)
  optimum$par <- stats::setNames(b(optimum$par), names(start))
  optimum
}

# Hessian of f at beta from central differences of f with step h: diagonal
# from three values, off-diagonal terms from four corners.
#
# With exact integrals (`exact`), whose log-likelihood is smooth to
# rounding, an off-diagonal term takes two corners: (f(++) + f(--) - the
# four single steps + 2 f) / 2 h^2 errs by the square of the step as the
# four corners do, and the single steps are the diagonal's. The
# quadrature's noise keeps the four.
#
# With exact integrals the corners of two coefficients of
# sigma or z (`shape`) take no integrals of their own: those at the steps
# of the first of them, computed with their derivatives (`f(b, slopes =
# TRUE)`), are carried along the second's step (`f(b, around = ...)`). The
# carried values err by the square of the step, and that error is the same
# at both ends of the second step, so it cancels from their difference to
# the order of the differences' own error; each pair of them spares four
# sets of integrals.
numeric_hessian <- function(f, beta, h, shape = rep(FALSE, length(beta)), exact = FALSE) {
  q <- length(beta)
  unit <- function(j) replace(numeric(q), j, h)
  # a coefficient of the shape with another after it anchors their corners
  anchor <- exact & shape & rev(cumsum(rev(shape))) > 1
  centre <- f(beta)
  out <- matrix(0, q, q, dimnames = list(names(beta), names(beta)))
  plus <- vapply(seq_len(q), function(j) f(beta + unit(j), slopes = anchor[j]), 0)
  minus <- vapply(seq_len(q), function(j) f(beta - unit(j), slopes = anchor[j]), 0)
  for (i in seq_len(q)) {
    out[i, i] <- (plus[i] - 2 * centre + minus[i]) / h^2
    for (j in seq_len(i - 1L)) {
      carried <- anchor[j] && shape[i]
      corner <- if (carried) {
        function(si, sj) f(beta + si * unit(i) + sj * unit(j), around = beta + sj * unit(j))
      } else {
        function(si, sj) f(beta + si * unit(i) + sj * unit(j))
      }
      # carried corners keep all four: their error cancels only between
      # the two ends of the second step
      out[i, j] <- out[j, i] <- if (exact && !carried) {
        (corner(1, 1) + corner(-1, -1) - plus[i] - minus[i] - plus[j] - minus[j] + 2 * centre) /
          (2 * h^2)
      } else {
        (corner(1, 1) - corner(1, -1) - corner(-1, 1) + corner(-1, -1)) / (4 * h^2)
      }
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

# Optimiser settings, as glm takes them: a list whose names must be known.
fit_control <- function(control) {
  defaults <- list(maxit = 500L, reltol = 1e-8, xtol = 1e-6, hessianStep = NULL,
                   hazards = "exact")
  if (!is.list(control) || (length(control) && (is.null(names(control)) ||
                                               any(names(control) == ""))))
    stop("fit_density: `control` must be a named list of optimiser settings (",
         paste(names(defaults), collapse = ", "), ").", call. = FALSE)
  unknown <- setdiff(names(control), names(defaults))
  if (length(unknown))
    stop("fit_density: unknown `control` setting", if (length(unknown) > 1L) "s",
         " ", paste0("`", unknown, "`", collapse = ", "), "; the settings are ",
         paste(names(defaults), collapse = ", "), ".", call. = FALSE)
  hazards <- control$hazards
  if (!is.null(hazards) && !(is.character(hazards) && length(hazards) == 1L &&
                             hazards %in% c("exact", "quadrature")))
    stop("fit_density: `control$hazards` must be \"exact\" (the model engine) or ",
         "\"quadrature\" (the module's routines).", call. = FALSE)
  for (name in setdiff(names(control), "hazards")) {
    v <- control[[name]]
    whole <- name == "maxit"
    # a relative tolerance of 1 or more would take any start as converged
    # (nlminb refuses it)
    relative <- name == "reltol"
    ok <- is.numeric(v) && length(v) == 1L && !is.na(v) && is.finite(v) &&
      (if (whole) v == round(v) && v >= 1 else v > 0 && (!relative || v < 1))
    if (!ok)
      stop("fit_density: `control$", name, "` must be ",
           if (whole) "a single whole number, 1 or more"
           else if (relative) "a single number above 0 and below 1 (e.g. 1e-8)"
           else "a single number above 0",
           ", not ", deparse1(v), ".", call. = FALSE)
  }
  control <- utils::modifyList(defaults, control)
  # exact hazards leave the likelihood smooth to rounding, so differences can
  # take small steps; the quadrature's error needs large ones
  if (is.null(control$hessianStep))
    control$hessianStep <- if (control$hazards == "exact") 1e-3 else 0.025
  control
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
# coordinate with sd sigma), lambda0 from a rough rule. Detections fall
# only on the detectors, which cuts their spread short (and a transect's
# across its line): on the package's example and benchmark surveys the
# fitted sigma was 1.4 to 2 times the spread, so the start takes 1.5 times
# it, which saved a quarter of the fits' evaluations. `start` holds
# natural-scale values by parameter, or is NULL (start_coefficients() takes
# a fit's or named coefficients itself).
start_values <- function(detections, detectfn, start) {
  params <- detection_parameters(detectfn)
  if (!is.null(start)) {
    if (!is.numeric(start) || is.null(names(start)) || any(names(start) == "") ||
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
  } else 1.5 * sqrt(sum(spread[, 1]) / sum(spread[, 2]))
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
  if (is.numeric(start) && (is.null(names(start)) || any(is.na(names(start)) | names(start) == "")))
    stop("fit_density: `start` must be named, by coefficient (",
         paste(design$coefNames, collapse = ", "), ") or by parameter on the ",
         "natural scale (", paste(detection_parameters(detectfn), collapse = ", "),
         "), e.g. start = c(",
         paste(sprintf("%s = %s", utils::head(detection_parameters(detectfn), length(start)),
                       plain_number(utils::head(start, length(detection_parameters(detectfn))))),
               collapse = ", "), ").", call. = FALSE)
  if (is.numeric(start) && anyDuplicated(names(start)))
    stop("fit_density: `start` names ",
         paste0("`", unique(names(start)[duplicated(names(start))]), "`", collapse = ", "),
         " more than once; give each value once.", call. = FALSE)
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

# The starting coefficients the optimiser gets. At a start where the data
# are impossible (a sigma far below the distances between an animal's
# detections) every step looks alike and the optimiser cannot leave it:
# a start given by the user falls back to the one from the data, with a
# message. Impossible is a log-likelihood that is not finite, or below
# `impossible_loglik` per detection (a well-placed detection adds a few
# tens). The time the first evaluation took says how long the fit may
# take; a long fit says so before it starts.
impossible_loglik <- -1000

checked_start <- function(beta, start, loglik, fallback, sessions, free) {
  started <- proc.time()[["elapsed"]]
  value <- loglik(beta)
  detections <- sum(vapply(sessions, function(s) nrow(s$data$data), 1L))
  if (!is.null(start) && !(is.finite(value) && value >= impossible_loglik * detections)) {
    message("fit_density: the log-likelihood at `start` is ", format(value, digits = 3),
            " (the detections are practically impossible there); starting ",
            "from the values the data suggest instead.")
    beta <- fallback()
    started <- proc.time()[["elapsed"]]
    loglik(beta)
  }
  announce_fit_time(proc.time()[["elapsed"]] - started, sessions, free, length(beta))
  beta
}

# Fits longer than this many seconds say so up front (the option
# `ravelkin.long_fit_seconds` changes it; the tests, whose fits may run
# long on a loaded machine, set it to Inf).
long_fit_seconds <- function() getOption("ravelkin.long_fit_seconds", 60)

# A rough duration from one evaluation: the optimiser's steps each take
# an evaluation per free coefficient and direction (some iterations), and
# the Hessian two per pair of coefficients.
announce_fit_time <- function(seconds, sessions, free, coefficients) {
  evaluations <- 10 * (2 * free + 1) + 2 * coefficients^2 + 1
  estimate <- seconds * evaluations
  if (estimate <= long_fit_seconds()) return(invisible(estimate))
  points <- sum(vapply(sessions, function(s) nrow(s$mask$points), 1L))
  detectors <- sum(vapply(sessions, function(s) length(s$data$detectors$names), 1L))
  vertices <- sum(vapply(sessions, function(s) sum(detector_table(s$data$detectors)$vertices), 1))
  message(sprintf(paste0(
    "fit_density: this fit may take %s (%d mask points, %d detectors with %d ",
    "vertices; one likelihood evaluation took %s s, and a fit of %d ",
    "coefficients needs about %d). A coarser mask `spacing` or simpler ",
    "detector outlines make it faster."),
    format_duration(estimate), points, detectors, as.integer(vertices),
    format(signif(seconds, 2)), coefficients, as.integer(evaluations)))
  invisible(estimate)
}

format_duration <- function(seconds) {
  if (seconds < 120) return(sprintf("about %d seconds", as.integer(round(seconds))))
  if (seconds < 7200) return(sprintf("about %d minutes", as.integer(round(seconds / 60))))
  sprintf("about %.1f hours", seconds / 3600)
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
