# Where one detected animal lives: the density of its activity centre, from
# polygonfxicpp at the given detection parameters.

# Row `animal` of polygonfxicpp over `points`, normalised to sum to 1: the
# probability that the animal's centre is at each point, given its history.
activity_probability <- function(animal, histories, design, lambda0, sigma,
                                 points, nthreads = 1L, timer = NULL) {
  arrays <- detection_arrays(lambda0, sigma, design, points, nthreads, timer)
  fxi <- timed(timer, "polygonfxicpp", do.call(polygonfxicpp, c(
    list(nIndividuals = histories$n, fncode = 14L, grain = 1L, nthreads = nthreads),
    history_inputs(histories, arrays, points))))
  fxi[animal, ] / sum(fxi[animal, ])
}

# A square window c(xmin, xmax, ymin, ymax) holding the mask cells that carry
# `mass` of the animal's activity-centre probability over the mask.
activity_window <- function(animal, histories, design, lambda0, sigma,
                            nthreads = 1L, timer = NULL, mass = 0.999) {
  p <- activity_probability(animal, histories, design, lambda0, sigma,
                            design$mask, nthreads, timer)
  ranked <- order(p, decreasing = TRUE)
  kept <- design$mask[ranked[seq_len(which(cumsum(p[ranked]) >= mass)[1])], , drop = FALSE]
  middle <- (apply(kept, 2, min) + apply(kept, 2, max)) / 2
  half <- max(apply(kept, 2, max) - apply(kept, 2, min)) / 2 + design$spacing
  c(middle[1] - half, middle[1] + half, middle[2] - half, middle[2] + half)
}

# The density over a regular grid of cells x cells points spanning `window`:
# the grid's x and y coordinates and a matrix z (x along rows).
activity_density <- function(animal, histories, design, lambda0, sigma, window,
                             cells = 40L, nthreads = 1L, timer = NULL) {
  x <- seq(window[1], window[2], length.out = cells)
  y <- seq(window[3], window[4], length.out = cells)
  grid <- as.matrix(expand.grid(x = x, y = y))
  p <- activity_probability(animal, histories, design, lambda0, sigma, grid,
                            nthreads, timer)
  list(x = x, y = y, z = matrix(p, cells, cells))
}
