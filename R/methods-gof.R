# Goodness of fit by parametric bootstrap: statistics of the data against
# their distribution over surveys simulated from the fit and refitted.

#' Goodness of fit of a density model by parametric bootstrap
#'
#' Simulates `nsim` surveys from the fitted model ([simulate()] on the fit),
#' refits each with the same model, detection function, likelihood, mask
#' and occasion covariates, starting from the fit, and compares statistics
#' of the data with their distribution over the refitted simulations.
#'
#' @section Statistics:
#' \describe{
#'   \item{`deviance`}{-2 times the maximised log-likelihood. There is no
#'     saturated model to measure it against; the bootstrap gives its
#'     reference distribution instead.}
#'   \item{`ft_detector`, `ft_occasion`, `ft_animal`}{Freeman-Tukey
#'     statistics sum (sqrt(O) - sqrt(E))^2 of the detections per detector,
#'     per occasion and per detected animal. A detection is a count of
#'     `"count"` searches, a detected cell of `"binary"` ones, a detected
#'     occasion of `"exclusive"` ones. Per detector and occasion, E is the
#'     sum over the mask of D(x) x cell area x the expected detections of an
#'     animal centred at x under the fitted model (the learned response and
#'     latent classes included; see [survey_design()] for the expected
#'     detections of each kind of search). Per animal, E is the expected
#'     number of detections of an animal given that it is detected, averaged
#'     over the animal's activity-centre distribution (as from
#'     [activity_centres()]).}
#'   \item{`detectors_per_animal`}{the mean number of distinct detectors at
#'     which the detected animals were found.}
#' }
#' For each statistic the p-value is the share of simulations whose value
#' is at least the observed one, counting the observed one among them,
#' (1 + #(T* >= T)) / (1 + nsim): large values mean lack of fit. For
#' `detectors_per_animal`, which lack of fit can move either way, the
#' p-value is two-sided (twice the smaller tail, at most 1). `c_hat` is the
#' observed value over the mean of the simulated ones. Sessions of a
#' multi-session fit add their detectors and occasions as cells of their
#' own.
#'
#' @section Parallel work and progress:
#' The refits run through [future.apply::future_lapply()] with
#' `future.seed = TRUE`, on the workers of the user's [future::plan()]. Each
#' simulation has its own random number stream, so for a given `seed` (or
#' state of the random number generator) the results are the same whatever
#' the plan. Progress, one step per refit, is reported through
#' \pkg{progressr} (see [fit_density()] on how to show it); the refits'
#' own progress is not reported. Refits that fail (a simulated survey too
#' poor to fit) are left out and counted; their warnings (say, a coarse
#' mask) are not shown, but refits that did not converge are counted.
#'
#' @param fit A `ravelkin_fit` from [fit_density()].
#' @param nsim Number of simulated surveys, a whole number, 1 or more.
#' @param seed Optional seed; the random number stream of the session is
#'   left as it was.
#' @param ... Further arguments of [fit_density()] for the refits, such as
#'   `nthreads` (by default 1, as the refits themselves run in parallel
#'   under a parallel plan) or `control`.
#' @return An object of class `ravelkin_gof`: `table`, a data frame with
#'   one row per statistic (`statistic`, `observed`, `simulated` (mean),
#'   `c_hat`, `p_value`); `observed`, the statistics of the data;
#'   `simulated`, a matrix with one row per refit that succeeded;
#'   `failed` and `unconverged`, the numbers of refits that failed and that
#'   did not converge; `nsim` and `seed`. It has `print()` and `plot()`
#'   methods; `plot()` draws a histogram of the simulated values of every
#'   statistic with the observed value marked.
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 150, 150, 0), c(0, 0, 150, 150)),
#'                                          b = cbind(c(250, 400, 400, 250), c(0, 0, 150, 150))),
#'                          usage = matrix(1, 2, 5))
#' mask <- survey_mask(dets, buffer = 90, spacing = 30)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.5, sigma = 25, seed = 1)
#' fit <- suppressWarnings(fit_density(obs, mask, nthreads = 1))
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   check <- gof(fit, nsim = 9, seed = 1)
#'   print(check)
#'   plot(check)
#' }
#' @export
gof <- function(fit, nsim = 99, seed = NULL, ...) {
  fun <- "gof"
  check_class(fit, "ravelkin_fit", fun, "fit", "fit_density()")
  check_fit_sessions(fit, fun)
  if (!is.numeric(nsim) || length(nsim) != 1L || !is.finite(nsim) || nsim < 1 ||
      nsim != round(nsim))
    stop(fun, ": `nsim` must be a single whole number, 1 or more, not ",
         deparse1(nsim), ".", call. = FALSE)
  if (!requireNamespace("future.apply", quietly = TRUE))
    stop(fun, ": the refits run through the future.apply package; install it ",
         "with install.packages(\"future.apply\").", call. = FALSE)
  refitArgs <- refit_arguments(fit, list(...), fun)
  observed <- gof_statistics(fit)
  # The progressor belongs to this frame, which spans every refit.
  progress <- if (requireNamespace("progressr", quietly = TRUE))
    progressr::progressor(steps = nsim) else function(...) NULL
  one <- function(j) {
    out <- refit_statistics(fit, refitArgs)
    progress(sprintf("refit %d", j))
    out
  }
  runs <- with_seed(seed, future.apply::future_lapply(seq_len(nsim), one, future.seed = TRUE),
                    fun)
  new_ravelkin_gof(observed, runs, nsim, seed)
}

# The arguments of fit_density() that refit a simulated survey as `fit` was
# fitted, with the user's own (`extra`) on top.
refit_arguments <- function(fit, extra, fun) {
  fixed <- c("detections", "mask", "detectfn", "model", "likelihood", "occasions", "start")
  clash <- intersect(names(extra), fixed)
  if (length(clash) || (length(extra) && (is.null(names(extra)) || any(names(extra) == ""))))
    stop(fun, ": `...` takes named arguments of fit_density() other than ",
         paste(fixed, collapse = ", "), ", which the refits take from the fit",
         if (length(clash)) paste0(" (got `", clash[1], "`)"), ".", call. = FALSE)
  parts <- fit$sessions
  mask <- if (!named_sessions(fit)) parts[[1]]$mask else
    stats::setNames(lapply(parts, `[[`, "mask"), vapply(parts, `[[`, "", "name"))
  # fit_density() gave every session the same table of occasion covariates
  design <- shared_design(fit)
  occasions <- if (ncol(design$occasions)) design$occasions
  args <- list(mask = mask, detectfn = fit$detectfn, model = fit_model(fit),
               likelihood = fit$likelihood, occasions = occasions, start = fit,
               nthreads = 1L)
  utils::modifyList(args, extra)
}

# One bootstrap replicate: a survey simulated from the fit, refitted, and
# its statistics. A refit that fails gives NA statistics and its message.
refit_statistics <- function(fit, args) {
  warned <- FALSE
  result <- tryCatch(withCallingHandlers({
    simulated <- stats::simulate(fit, nsim = 1)[[1]]
    refit <- quietly(do.call(fit_density, c(list(simulated), args)))
    list(statistics = gof_statistics(refit), converged = refit$converged, error = NA_character_)
  }, warning = function(w) {
    warned <<- TRUE
    invokeRestart("muffleWarning")
  }), error = function(e)
    list(statistics = NULL, converged = NA, error = conditionMessage(e)))
  result$warned <- warned
  result
}

# Runs a refit without reporting its own progress, which would mix with the
# progress of the refits.
quietly <- function(expr) {
  if (requireNamespace("progressr", quietly = TRUE)) progressr::without_progress(expr)
  else expr
}

gof_statistic_names <- c("deviance", "ft_detector", "ft_occasion", "ft_animal",
                         "detectors_per_animal")

# The statistics of a fit's data against its expected values.
gof_statistics <- function(fit) {
  fitted <- fitted_processes(fit, "gof")
  observedCells <- list(detector = numeric(0), occasion = numeric(0), animal = numeric(0))
  expectedCells <- observedCells
  found <- numeric(0)
  for (j in seq_along(fitted$parts)) {
    part <- fitted$parts[[j]]
    process <- fitted$processes[[j]]
    usage <- part$data$detectors$usage
    K <- nrow(usage); S <- ncol(usage)
    expected <- expected_detections(cell_hazards(part$setup, process$values, usage),
                                     process$pmix, process$type)
    M <- length(expected$pdot)
    weight <- process$density * part$mask$area
    bySurveyCell <- matrix(matrix(expected$count, K * S, M) %*% weight, K, S)
    h <- part$data$histories
    captures <- array(h$captures, c(h$n, S, K))
    # per detected animal: expected detections given detection at each
    # point, averaged over where its centre lies
    perPoint <- colSums(expected$count, dims = 2L)
    givenDetected <- ifelse(expected$pdot > 0, perPoint / expected$pdot, 0)
    where <- history_by_point(part, coef(fit))
    where <- where / rowSums(where)
    observedCells$detector <- c(observedCells$detector, apply(captures, 3L, sum))
    expectedCells$detector <- c(expectedCells$detector, rowSums(bySurveyCell))
    observedCells$occasion <- c(observedCells$occasion, apply(captures, 2L, sum))
    expectedCells$occasion <- c(expectedCells$occasion, colSums(bySurveyCell))
    observedCells$animal <- c(observedCells$animal, apply(captures, 1L, sum))
    expectedCells$animal <- c(expectedCells$animal, drop(where %*% givenDetected))
    found <- c(found, rowSums(apply(captures > 0, c(1L, 3L), any)))
  }
  freemanTukey <- function(o, e) sum((sqrt(o) - sqrt(e))^2)
  stats::setNames(c(-2 * fit$loglik,
                    freemanTukey(observedCells$detector, expectedCells$detector),
                    freemanTukey(observedCells$occasion, expectedCells$occasion),
                    freemanTukey(observedCells$animal, expectedCells$animal),
                    mean(found)), gof_statistic_names)
}

# The bootstrap's result from the observed statistics and the replicates.
new_ravelkin_gof <- function(observed, runs, nsim, seed) {
  stopifnot(is.numeric(observed), identical(names(observed), gof_statistic_names),
            is.list(runs), length(runs) == nsim)
  ok <- vapply(runs, function(r) !is.null(r$statistics), TRUE)
  simulated <- do.call(rbind, lapply(runs[ok], `[[`, "statistics"))
  if (is.null(simulated))
    simulated <- matrix(NA_real_, 0L, length(observed), dimnames = list(NULL, names(observed)))
  failed <- sum(!ok)
  if (failed)
    message("gof: ", failed, " of ", nsim, " refits failed and are left out (first: ",
            runs[!ok][[1]]$error, ")")
  twoSided <- names(observed) == "detectors_per_animal"
  p <- vapply(seq_along(observed), function(s) {
    v <- simulated[, s]
    upper <- (1 + sum(v >= observed[[s]])) / (1 + length(v))
    if (!twoSided[s]) return(upper)
    lower <- (1 + sum(v <= observed[[s]])) / (1 + length(v))
    min(1, 2 * min(upper, lower))
  }, 0)
  means <- colMeans(simulated)
  table <- data.frame(statistic = names(observed), observed = unname(observed),
                      simulated = unname(means), c_hat = unname(observed / means),
                      p_value = p)
  structure(list(table = table, observed = observed, simulated = simulated,
                 failed = failed,
                 unconverged = sum(!vapply(runs[ok], `[[`, TRUE, "converged")),
                 warned = sum(vapply(runs, `[[`, TRUE, "warned")),
                 nsim = nsim, seed = seed),
            class = "ravelkin_gof")
}

#' @rdname gof
#' @param x A `ravelkin_gof` from `gof()`.
#' @export
print.ravelkin_gof <- function(x, ...) {
  used <- nrow(x$simulated)
  cat(sprintf("Goodness of fit by parametric bootstrap: %d of %d refits used\n",
              used, x$nsim))
  shown <- x$table
  shown[c("observed", "simulated", "c_hat")] <- lapply(shown[c("observed", "simulated", "c_hat")],
                                                       signif, digits = 4)
  shown$p_value <- signif(shown$p_value, 3)
  print(shown, row.names = FALSE)
  if (x$failed) cat(x$failed, "refits failed and are left out.\n")
  if (x$unconverged) cat(x$unconverged, "refits did not converge.\n")
  cat("p-values: share of simulated values at least the observed one",
      "(detectors_per_animal: two-sided).\n")
  invisible(x)
}

#' @rdname gof
#' @param statistics Statistics to draw (names from the table); by default all.
#' @export
plot.ravelkin_gof <- function(x, statistics = x$table$statistic, ...) {
  unknown <- setdiff(statistics, x$table$statistic)
  if (length(unknown))
    stop("plot: `statistics` has \"", unknown[1], "\", which is not one of ",
         paste0("\"", x$table$statistic, "\"", collapse = ", "), ".", call. = FALSE)
  n <- length(statistics)
  old <- graphics::par(mfrow = grDevices::n2mfrow(n))
  on.exit(graphics::par(old))
  for (s in statistics) {
    v <- x$simulated[, s]
    row <- x$table[x$table$statistic == s, ]
    graphics::hist(v, main = sprintf("%s (p = %.3g)", s, row$p_value), xlab = s,
                   xlim = range(c(v, row$observed), na.rm = TRUE), col = "grey85",
                   border = "white")
    graphics::abline(v = row$observed, col = "firebrick", lwd = 2)
  }
  invisible(x)
}
