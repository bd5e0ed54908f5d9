# The realised number of animals in a region: those detected with centres
# there plus the expected number of undetected ones, for the one population
# that was surveyed (see predict.ravelkin_fit, "Expected and realised N").

# The realised number in a region's cells (see region_cells) of a session,
# with its standard error and the interval of the log scale. Its variance
# adds the delta-method variance of the estimate in all coefficients, the
# Poisson variance of the undetected number about its expectation, and the
# Bernoulli variance of attributing each detected animal to the region.
realised_number <- function(fit, part, cells, level) {
  beta <- coef(fit)
  densityNames <- colnames(cells$X)
  detection <- setdiff(names(beta), densityNames)
  # p.(x) depends on the detection coefficients only; the differences in
  # the density coefficients reuse it
  seen <- new.env(parent = emptyenv())
  detected_at <- function(b) {
    key <- paste(format(b[detection], digits = 17), collapse = " ")
    if (is.null(seen[[key]]))
      seen[[key]] <- detection_probability_at(fit, part, cells$points, b)
    seen[[key]]
  }
  attributed <- function(b) {
    weight <- history_by_point(part, b)
    rowSums(weight[, cells$onMask, drop = FALSE]) / rowSums(weight)
  }
  undetected <- function(b)
    sum(cells$area * exp(drop(cells$X %*% b[densityNames])) * (1 - detected_at(b)))
  total <- function(b) sum(attributed(b)) + undetected(b)
  pi <- attributed(beta)
  expected <- undetected(beta)
  estimate <- sum(pi) + expected
  gradient <- numeric_gradient(total, beta, names(beta))
  variance <- drop(gradient %*% vcov(fit) %*% gradient) + expected + sum(pi * (1 - pi))
  interval <- log_scale_interval(estimate, sqrt(variance) / estimate, level)
  data.frame(estimate = estimate, SE = sqrt(variance), interval[c("lcl", "ucl")],
             detected = sum(pi), undetected = expected)
}

# The probability that an animal centred at each point is detected at all
# during a session, at coefficients `beta`: one minus the chance of no
# detection under the total hazard of every detector and occasion, mixed
# over latent classes, with the session's effort.
detection_probability_at <- function(fit, part, points, beta = coef(fit)) {
  design <- part$design
  setup <- hazard_setup(part$data$detectors, points, design$detectfn,
                        fit$nthreads %||% 1L)
  values <- combination_values(design, beta)
  shapes <- shape_hazards(design, values$theta, local_hazards(setup))
  byClass <- part$setup$rows$naive[[1]]
  M <- nrow(points)
  p <- numeric(M)
  for (x in seq_along(byClass))
    p <- p + values$pmix[x] * -expm1(-naive_total_hazard(design, byClass[[x]], values$theta,
                                                         shapes, M))
  p
}
