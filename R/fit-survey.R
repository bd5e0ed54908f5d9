# Maximum-likelihood fit of density, lambda0 and sigma.
#
# optim maximises the profile likelihood of theta = (lambda0, sigma), with D
# at its closed-form maximum n / esa(theta) (see survey-likelihood.R), on the
# log scale. The standard errors come from the Hessian of the full
# log-likelihood in (log D, log lambda0, log sigma) at the maximum, so they
# account for D and theta being estimated together. The expensive part
# depends on theta only and is kept per theta, so the Hessian's steps in D
# cost nothing.

# Starting values: sigma from the spread of each animal's recorded positions
# around their mean (pooled over x and y), lambda0 = 1.
start_values <- function(detections) {
  spread <- do.call(rbind, lapply(split(detections, detections$animal), function(d) {
    if (nrow(d) < 2L) return(NULL)
    c(sum((d$x - mean(d$x))^2) + sum((d$y - mean(d$y))^2), 2 * (nrow(d) - 1))
  }))
  c(lambda0 = 1, sigma = sqrt(sum(spread[, 1]) / sum(spread[, 2])))
}

fit_survey <- function(design, histories, start, nthreads, timer = NULL,
                       verbose = TRUE, scale = "log", reltol = 1e-7) {
  cache <- new.env(parent = emptyenv())
  evaluations <- 0L
  components <- function(logTheta) {
    key <- paste(format(logTheta, digits = 17), collapse = " ")
    if (is.null(cache[[key]])) {
      started <- proc.time()[["elapsed"]]
      theta <- exp(logTheta)
      value <- survey_components(theta[1], theta[2], design, histories, nthreads,
                                 timer, scale)
      evaluations <<- evaluations + 1L
      if (verbose) {
        density <- value$n / value$esa
        cat(sprintf("  evaluation %3d  lambda0 %7.4f  sigma %7.3f  D %7.4f  logL %11.4f  (%.1f s)\n",
                    evaluations, theta[1], theta[2], density,
                    survey_loglik(density, value, design$cellArea),
                    proc.time()[["elapsed"]] - started))
        flush(stdout())
      }
      cache[[key]] <- value
    }
    cache[[key]]
  }
  negativeProfile <- function(logTheta) {
    value <- components(logTheta)
    -survey_loglik(value$n / value$esa, value, design$cellArea)
  }
  negativeLoglik <- function(beta) {
    -survey_loglik(exp(beta[1]), components(beta[2:3]), design$cellArea)
  }

  # Nelder-Mead works on log(theta / start), so that its first simplex
  # steps change each parameter by about 10%.
  if (verbose) cat("Maximising the likelihood (Nelder-Mead on log lambda0, log sigma):\n")
  optimum <- stats::optim(c(0, 0), function(x) negativeProfile(log(start) + x),
                          method = "Nelder-Mead", control = list(reltol = reltol))
  logTheta <- log(start) + optimum$par
  found <- components(logTheta)
  beta <- c(log(found$n / found$esa), logTheta)
  if (verbose) cat("Hessian at the maximum:\n")
  hessian <- stats::optimHess(beta, negativeLoglik)
  covariance <- solve(hessian)
  se <- sqrt(diag(covariance))
  estimates <- data.frame(
    parameter = c("density", "lambda0", "sigma"),
    estimate = exp(beta),
    SE = exp(beta) * se,                  # delta method from the log scale
    lcl = exp(beta - 1.96 * se), ucl = exp(beta + 1.96 * se),
    row.names = NULL)
  list(estimates = estimates, beta = beta, covariance = covariance,
       loglik = -optimum$value, convergence = optimum$convergence,
       evaluations = evaluations, n = found$n, esa = found$esa)
}
