# The log-likelihood of a model for given coefficients, on the five
# routines: detector integrals once per distinct (sigma, z), history
# probabilities once per latent class, mixed over the classes, and the
# effective sampling area from the total hazard of animals not yet detected.

# What stays fixed during a fit of a model.
model_setup <- function(detections, mask, design, nthreads = 1L, grain = 1L,
                        hazards = "exact") {
  setup <- likelihood_setup(detections, mask, design$detectfn, nthreads, grain, hazards)
  setup$design <- design
  setup$rows <- model_rows(design, detections)
  if (hazards == "exact") setup$histories <- engine_history_model(design, detections, mask)
  setup
}

# The parts of the log-likelihood for coefficients `beta` (the density
# intercept, if present, is not read): per animal the log of its history
# probability summed over the mask with weights cell area x relative
# density, mixed over classes; and the effective sampling areas.
model_components <- function(setup, beta, hazards_for = local_hazards(setup)) {
  design <- setup$design
  values <- combination_values(design, beta)
  shapes <- shape_hazards(design, values$theta, hazards_for)
  density <- density_values(design, beta)
  weight <- setup$area * density$relative
  M <- nrow(setup$mask)
  # a session without detections has no histories, only its effective area
  logp <- if (design$n == 0L) {
    matrix(0, 0L, design$classes)
  } else if (!is.null(setup$histories)) {
    engine_history_logsum(setup$histories, design, values$theta, shapes, weight, setup$nthreads)
  } else {
    # the module's routine: each animal's sum runs over the points within
    # the widest kernel's skip distance of all its detectors, the same for
    # every class
    firstOfShape <- which(!duplicated(design$shape))
    subsets <- history_subsets(setup, do.call(pmax, lapply(firstOfShape, function(u)
      skip_distances(setup, values$theta[u, ]))))
    inputs <- c(model_history_inputs(setup, design, setup$rows, values, shapes, weight), subsets)
    matrix(vapply(seq_len(design$classes), function(x)
      do.call(polygonhistories2cpp, for_class(inputs, setup$rows, x)), numeric(design$n)),
      design$n, design$classes)
  }
  logHistories <- if (design$classes == 1L) logp[, 1] else
    apply(sweep(logp, 2, log(values$pmix), "+"), 1, log_sum_exp)
  pdot <- lapply(setup$rows$naive, function(byClass) {
    p <- numeric(M)
    for (x in seq_along(byClass))
      p <- p + values$pmix[x] * -expm1(-naive_total_hazard(design, byClass[[x]],
                                                             values$theta, shapes, M))
    p
  })
  list(logHistories = logHistories,
       esa = vapply(pdot, function(p) sum(weight * p), 0),
       n = design$n, values = values, density = density)
}

# Detector hazards over the whole mask, at the given detectors (all by
# default; the others are left at 0 and never read), with their
# derivatives in sigma (and z, for the hazard rate) if `slope`.
local_hazards <- function(setup) function(theta, detectors = NULL, slope = FALSE, ...) {
  if (is.null(detectors)) detectors <- seq_along(setup$units)
  detector_hazards(setup, theta, detectors = detectors, slope = slope)
}

log_sum_exp <- function(v) {
  top <- max(v)
  if (!is.finite(top)) return(top)
  top + log(sum(exp(v - top)))
}

# The log-likelihood from the components. Full likelihood: the number of
# animals is Poisson with mean D x esa and their histories given detection
# follow; with `intercept` NA the density intercept takes its maximising
# value n / esa. Conditional likelihood: each animal's history given that
# it was detected.
model_loglik <- function(components, likelihood, intercept = NA_real_) {
  n <- components$n
  if (likelihood == "conditional")
    return(sum(components$logHistories) - sum(log(components$esa)))
  esa <- components$esa
  if (is.na(intercept)) intercept <- log(n / esa)
  poisson_loglik(n, intercept, exp(intercept), esa, sum(components$logHistories))
}

# Density implied by a conditional fit: the sum over detected animals of
# one over each one's effective sampling area (animals per hectare).
conditional_density <- function(components) sum(1 / components$esa)
