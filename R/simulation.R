# Simulated surveys: a Poisson population of activity centres over the
# mask, Poisson numbers of detections per animal, occasion and detector
# with the same integrated hazards the likelihood uses, and a recorded
# position for each detection drawn from the hazard kernel restricted to
# the detector.

#' Simulate the detections of a survey
#'
#' Draws a population of activity centres (a Poisson process of the given
#' density over the mask, uniform within each cell) and the detections that
#' the survey's detectors make of it under the model of [fit_density()].
#' Each detection is recorded where it happened: within the search area, or
#' on the transect.
#'
#' @inheritParams survey_mask
#' @param mask A `ravelkin_mask` from [survey_mask()].
#' @param density Animals per hectare.
#' @param lambda0,sigma Detection parameters: hazard scale per occasion and
#'   spatial scale in metres.
#' @param detectfn Detection function: `"hn"`, `"hr"` or `"ex"`.
#' @param seed Optional seed; the random number stream of the session is
#'   left as it was.
#' @param z Shape of the hazard-rate detection function (`"hr"` only).
#' @return A `ravelkin_detections` object, as from [survey_detections()],
#'   with an extra element `simulation` holding the activity centres
#'   (`centres`, with `animal` numbering them) and the true values (`truth`).
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          transects = list(t = cbind(c(0, 200), c(300, 300))),
#'                          usage = matrix(1, 2, 3))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 1)
#' obs
#' head(as.data.frame(obs))
#' @export
simulate_survey <- function(detectors, mask, density, lambda0, sigma,
                            detectfn = "hn", seed = NULL, z = NULL) {
  check_class(detectors, "ravelkin_detectors", "simulate_survey", "detectors",
              "survey_detectors()")
  mask <- as_survey_mask(mask)
  check_detectfn(detectfn, "simulate_survey")
  theta <- c(lambda0 = lambda0, sigma = sigma, z = if (detectfn == "hr") z)
  if (detectfn == "hr" && is.null(z))
    stop("simulate_survey: the hazard-rate function needs its shape `z`.", call. = FALSE)
  for (p in c("density", names(theta))) {
    v <- if (p == "density") density else theta[[p]]
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v <= 0)
      stop("simulate_survey: `", p, "` must be a single positive number.", call. = FALSE)
  }
  with_seed(seed, {
    centres <- simulate_centres(mask, density)
    data <- simulate_detections(detectors, centres, detectfn, theta)
  })
  out <- survey_detections(data, detectors, tolerance = 1e-6 * max(1, sigma))
  out$simulation <- list(centres = centres,
                         truth = c(D = density, theta))
  out
}

# Runs `expr` with the given seed and puts the session's stream back.
with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    saved <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
  } else {
    on.exit(if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
      rm(".Random.seed", envir = globalenv()))
  }
  set.seed(seed)
  expr
}

simulate_centres <- function(mask, density) {
  N <- stats::rpois(1L, density * sum(mask$area))
  cell <- sample.int(nrow(mask$points), N, replace = TRUE, prob = mask$area)
  half <- sqrt(mask$area[cell] * 1e4) / 2
  cbind(x = mask$points[cell, 1] + stats::runif(N, -half, half),
        y = mask$points[cell, 2] + stats::runif(N, -half, half))
}

simulate_detections <- function(detectors, centres, detectfn, theta) {
  K <- length(detectors$names)
  S <- ncol(detectors$usage)
  empty <- data.frame(animal = integer(0), occasion = integer(0),
                      detector = character(0), x = numeric(0), y = numeric(0))
  if (nrow(centres) == 0L) return(empty)
  setup <- hazard_setup(detectors, centres, detectfn, skip = FALSE)
  hazards <- detector_hazards(setup, theta)
  out <- list()
  for (k in seq_len(K)) {
    counts <- matrix(stats::rpois(nrow(centres) * S,
                                  outer(hazards$hk[k, ], detectors$usage[k, ])),
                     nrow(centres), S)
    hit <- which(counts > 0, arr.ind = TRUE)
    if (nrow(hit) == 0L) next
    animal <- rep(hit[, 1], counts[hit])
    occasion <- rep(hit[, 2], counts[hit])
    xy <- if (detectors$kind[k] == "polygon")
      area_positions(animal, centres, detectors$parts[[k]], detectfn, theta,
                     hazards$hk[k, ])
    else line_positions(animal, centres, detectors$parts[[k]], detectfn, theta)
    out[[length(out) + 1L]] <- data.frame(animal = animal, occasion = occasion,
                                          detector = detectors$names[k],
                                          x = xy[, 1], y = xy[, 2])
  }
  if (length(out) == 0L) return(empty)
  do.call(rbind, out)
}

# Kernel shape k(r) = h(r) / lambda0.
kernel_shape <- function(detectfn, theta, r) {
  sigma <- theta[[2]]
  switch(detectfn,
         hn = exp(-r^2 / (2 * sigma^2)),
         ex = exp(-r / sigma),
         hr = 1 - exp(-(r / sigma)^(-theta[[3]])))
}

# Displacements from the centre with density proportional to k(r) over the
# plane (cut at 20 sigma for the hazard rate, as its normalising integral is).
kernel_displacements <- function(m, detectfn, theta) {
  sigma <- theta[[2]]
  if (detectfn == "hn") return(cbind(stats::rnorm(m, 0, sigma), stats::rnorm(m, 0, sigma)))
  r <- if (detectfn == "ex") stats::rgamma(m, shape = 2, scale = sigma) else {
    grid <- seq(0, 20 * sigma, length.out = 20001L)
    weight <- grid * kernel_shape(detectfn, theta, grid)
    weight[1] <- 0
    cdf <- cumsum((weight[-1] + weight[-length(weight)]) / 2)
    stats::approx(c(0, cdf / cdf[length(cdf)]), grid, stats::runif(m), ties = "ordered")$y
  }
  angle <- stats::runif(m, 0, 2 * pi)
  cbind(r * cos(angle), r * sin(angle))
}

# Positions within a search area: kernel draws around the centre, kept when
# they fall on the area (exact rejection sampling). The share of the kernel
# on the area, hk / lambda0, sets how many draws to make at a time.
area_positions <- function(animal, centres, parts, detectfn, theta, hk) {
  xy <- matrix(NA_real_, length(animal), 2L)
  for (i in unique(animal)) {
    rows <- which(animal == i)
    share <- max(hk[i] / theta[[1]], 1e-6)
    got <- 0L
    while (got < length(rows)) {
      m <- min(1e6, ceiling(1.5 * (length(rows) - got) / share) + 10L)
      p <- sweep(kernel_displacements(m, detectfn, theta), 2, centres[i, ], "+")
      inside <- Reduce(`|`, lapply(parts, function(part)
        point_in_polygon(p[, 1], p[, 2], part)))
      keep <- utils::head(which(inside), length(rows) - got)
      if (length(keep)) xy[rows[got + seq_along(keep)], ] <- p[keep, ]
      got <- got + length(keep)
    }
  }
  xy
}

# Positions along a transect: uniform draws along its length, kept with
# probability k(d) / k(nearest distance), which is at most 1.
line_positions <- function(animal, centres, parts, detectfn, theta) {
  lengths <- unlist(lapply(parts, segment_lengths))
  starts <- do.call(rbind, lapply(parts, function(p) p[-nrow(p), , drop = FALSE]))
  ends <- do.call(rbind, lapply(parts, function(p) p[-1, , drop = FALSE]))
  xy <- matrix(NA_real_, length(animal), 2L)
  for (i in unique(animal)) {
    rows <- which(animal == i)
    nearest <- min(unlist(lapply(parts, function(p)
      distance_to_polyline(centres[i, 1], centres[i, 2], p))))
    top <- kernel_shape(detectfn, theta, nearest)
    got <- 0L
    while (got < length(rows)) {
      m <- 4L * (length(rows) - got) + 64L
      segment <- sample.int(length(lengths), m, replace = TRUE, prob = lengths)
      u <- stats::runif(m)
      p <- starts[segment, , drop = FALSE] + u * (ends[segment, , drop = FALSE] -
                                                    starts[segment, , drop = FALSE])
      d <- sqrt((p[, 1] - centres[i, 1])^2 + (p[, 2] - centres[i, 2])^2)
      keep <- which(stats::runif(m) * top < kernel_shape(detectfn, theta, d))
      keep <- utils::head(keep, length(rows) - got)
      if (length(keep)) xy[rows[got + seq_along(keep)], ] <- p[keep, ]
      got <- got + length(keep)
    }
  }
  xy
}

#' @rdname simulate_survey
#' @param object A `ravelkin_fit` from [fit_density()].
#' @param nsim Number of simulated surveys, a whole number, 1 or more.
#' @param ... Unused.
#' @return `simulate()` on a fit returns a list of `nsim` simulated
#'   `ravelkin_detections` from the fitted model, design and mask, with the
#'   seed as attribute `"seed"`, as [stats::simulate()] does.
#' @export
simulate.ravelkin_fit <- function(object, nsim = 1, seed = NULL, ...) {
  if (!is.numeric(nsim) || length(nsim) != 1L || !is.finite(nsim) || nsim < 1 ||
      nsim != round(nsim))
    stop("simulate: `nsim` must be a single whole number, 1 or more, not ",
         deparse1(nsim), ".", call. = FALSE)
  if (!all(is.finite(coef(object))))
    stop("simulate: the fit has no finite estimates to simulate from.", call. = FALSE)
  est <- exp(coef(object))
  names(est) <- sub("^log\\((.*)\\)$", "\\1", names(est))
  sims <- with_seed(seed, lapply(seq_len(nsim), function(j) {
    simulate_survey(object$data$detectors, object$mask, est[["D"]], est[["lambda0"]],
                    est[["sigma"]], object$detectfn, z = if ("z" %in% names(est)) est[["z"]])
  }))
  attr(sims, "seed") <- seed
  sims
}
