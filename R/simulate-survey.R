# Simulation of a population and of its detections, exactly under the model
# that the likelihood fits: on every occasion, the detections of an animal at
# a detector are a Poisson process over the detector whose intensity is
# effort x hazard, the half-normal hazard lambda0 * exp(-d^2 / (2 sigma^2))
# normalised as makegkPolygoncpp normalises it:
# - polygons: intensity per unit area lambda0 * phi2(d), phi2 the bivariate
#   normal density around the centre, so the count is Poisson with mean
#   effort * lambda0 * P(cue on the polygon) = effort * hk;
# - transects: intensity per unit length lambda0 * phi1(d), phi1(d) =
#   exp(-d^2 / (2 sigma^2)) / (sigma sqrt(2 pi)), so the count is Poisson with
#   mean effort * lambda0 * integral of phi1 along the line = effort * hk.
# Each detection's recorded position is the point of that process.

# Activity centres of a Poisson population of `density` animals per hectare
# over the habitat: a Poisson number of animals, each in a mask cell chosen
# at random and uniformly within it.
simulate_centres <- function(design, density) {
  mask <- design$mask
  N <- stats::rpois(1L, density * design$cellArea * nrow(mask))
  cell <- sample.int(nrow(mask), N, replace = TRUE)
  jitter <- function() stats::runif(N, -design$spacing / 2, design$spacing / 2)
  cbind(x = mask[cell, 1] + jitter(), y = mask[cell, 2] + jitter())
}

# One row per detection: animal, occasion, detector, recorded position.
detection_table <- function(animal, occasion, detector, x, y) {
  data.frame(animal = animal, occasion = rep(occasion, length(animal)),
             detector = rep(detector, length(animal)), x = x, y = y)
}

# Polygons: per animal, occasion and polygon, a Poisson(effort * lambda0)
# number of cues drawn from the whole kernel (bivariate normal around the
# centre); the cues that fall on the polygon are its detections. Each polygon
# gets its own cues, so counts at different polygons are independent, as the
# model has them, even where polygons overlap.
simulate_polygon_detections <- function(centres, group, lambda0, sigma) {
  out <- list()
  for (k in seq_along(group$shapes)) {
    for (s in which(group$effort[k, ] > 0)) {
      cues <- stats::rpois(nrow(centres), group$effort[k, s] * lambda0)
      animal <- rep(seq_len(nrow(centres)), cues)
      x <- centres[animal, 1] + stats::rnorm(length(animal), 0, sigma)
      y <- centres[animal, 2] + stats::rnorm(length(animal), 0, sigma)
      on <- point_in_polygon(x, y, group$shapes[[k]])
      out[[length(out) + 1L]] <- detection_table(animal[on], s, k, x[on], y[on])
    }
  }
  do.call(rbind, out)
}

# Transects: the Poisson process along each segment is simulated by thinning.
# For an animal at distance dmin from the segment, the intensity is at most
# effort * lambda0 * phi1(dmin); candidates are a Poisson process of that
# constant rate, uniform along the segment, and each is kept with probability
# phi1(d) / phi1(dmin) = exp(-(d^2 - dmin^2) / (2 sigma^2)), d its distance
# from the centre. The kept points are exactly the inhomogeneous process.
simulate_transect_detections <- function(centres, group, lambda0, sigma) {
  out <- list()
  peak <- lambda0 / (sigma * sqrt(2 * pi))
  for (k in seq_along(group$shapes)) {
    line <- group$shapes[[k]]
    lengths <- segment_lengths(line)
    for (s in which(group$effort[k, ] > 0)) {
      for (j in seq_along(lengths)) {
        x1 <- line[j, 1]; y1 <- line[j, 2]
        x2 <- line[j + 1L, 1]; y2 <- line[j + 1L, 2]
        dmin <- distance_to_segment(centres[, 1], centres[, 2], x1, y1, x2, y2)
        rate <- group$effort[k, s] * peak * exp(-dmin^2 / (2 * sigma^2))
        candidates <- stats::rpois(nrow(centres), rate * lengths[j])
        animal <- rep(seq_len(nrow(centres)), candidates)
        u <- stats::runif(length(animal))
        x <- x1 + u * (x2 - x1)
        y <- y1 + u * (y2 - y1)
        d2 <- (x - centres[animal, 1])^2 + (y - centres[animal, 2])^2
        keep <- stats::runif(length(animal)) < exp(-(d2 - dmin[animal]^2) / (2 * sigma^2))
        out[[length(out) + 1L]] <- detection_table(animal[keep], s, k, x[keep], y[keep])
      }
    }
  }
  do.call(rbind, out)
}

# A population and all its detections under `design`. Detector numbers run
# over all groups in design order. The random-number stream is seeded with
# `seed` and the caller's stream is restored afterwards.
simulate_survey <- function(design, density, lambda0, sigma, seed) {
  if (exists(".Random.seed", envir = globalenv())) {
    saved <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
  } else {
    on.exit(rm(".Random.seed", envir = globalenv()))
  }
  set.seed(seed)
  centres <- simulate_centres(design, density)
  detections <- lapply(design$groups, function(group) {
    simulate <- if (group$kind == "transect") simulate_transect_detections
                else simulate_polygon_detections
    d <- simulate(centres, group, lambda0, sigma)
    if (!is.null(d)) d$detector <- group$detectors[d$detector]
    d
  })
  detections <- do.call(rbind, detections)
  detections <- detections[order(detections$animal, detections$detector,
                                 detections$occasion), ]
  rownames(detections) <- NULL
  list(centres = centres, detections = detections,
       truth = c(density = density, lambda0 = lambda0, sigma = sigma))
}
