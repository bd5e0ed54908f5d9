# Realistic workloads for the benchmarks: a mask of 3,600 points around six
# convex polygons, three non-convex polygons, or six multi-segment transects;
# two parameter rows; 100 animals x 5 occasions x 6 detectors of histories.

closed <- function(x, y) cbind(c(x, x[1]), c(y, y[1]))

layout_convex <- function() {
  shapes <- list()
  centres <- expand.grid(x = c(8, 20, 32), y = c(10, 26))
  for (i in seq_len(nrow(centres))) {
    angle <- seq(0, 2 * pi, length.out = 7)[-7] + i / 3      # hexagons
    shapes[[i]] <- closed(centres$x[i] + 4 * cos(angle), centres$y[i] + 3.5 * sin(angle))
  }
  stack_runs(shapes)
}

layout_nonconvex <- function() {
  shapes <- list(
    closed(c(4, 12, 12, 8, 8, 4), c(6, 6, 10, 10, 16, 16)),                 # L
    closed(c(16, 26, 26, 23, 23, 19, 19, 16), c(8, 8, 16, 16, 11, 11, 16, 16)), # U
    closed(c(30, 38, 34, 38, 30, 33), c(20, 22, 25, 30, 30, 25)))           # arrow
  stack_runs(shapes)
}

layout_transects <- function() {
  lines <- lapply(1:6, function(i) {
    x <- seq(4, 36, length.out = 6)
    cbind(x, 5 + 4 * i + 1.5 * sin(x / 3 + i))
  })
  stack_runs(lines)
}

stack_runs <- function(runs) {
  list(vertices = do.call(rbind, runs),
       vertexStart = as.integer(c(0, cumsum(vapply(runs, nrow, 1L)))))
}

mask_grid <- function() {
  as.matrix(expand.grid(x = seq(-4, 44, length.out = 60), y = seq(-4, 40, length.out = 60)))
}

gsbval_for <- function(fncode) {
  if (fncode == 15) cbind(c(0.8, 1.2), c(2, 3), c(3, 4)) else cbind(c(0.8, 1.2), c(2, 3))
}

# Histories of 100 animals on 5 occasions at 6 detectors, Poisson counts with
# one recorded position per detection.
history_workload <- function(arrays, mask, gsbval, K) {
  set.seed(1)
  n <- 100L; S <- 5L; M <- nrow(mask); C <- nrow(gsbval)
  captures <- rpois(n * S * K, 0.3)
  positions <- cbind(runif(sum(captures), 0, 40), runif(sum(captures), 0, 36))
  list(nIndividuals = n, fncode = 14L, grain = 1L, nthreads = 1L, cutoff = 1e-30,
       binomN = rep(0L, S), captures = as.integer(captures), positions = positions,
       positionStart = as.integer(c(0, cumsum(captures))[seq_along(captures)]),
       weightColumn = rep(0L, n), detArray = arrays$hk, H = arrays$H, gsbval = gsbval,
       spareMatrix = matrix(0, 1, 1), maskPoints = mask,
       maskWeight = matrix(1 / M, M, 1), parIndex = rep(1L, n * S * K),
       effort = matrix(1, K, S), hazardSum = matrix(1, M, 1),
       hazardColumn = matrix(0L, n, S))
}

# The mask points timed for the non-convex polygons: a random subset (these
# integrals take tenths of a second each with the hazard-rate form), 64 for
# the half-normal, whose integrals differ widely in cost, so that two
# threads share them evenly.
nonconvex_points <- function(mask, fncode) {
  set.seed(42)
  mask[sample(nrow(mask), if (fncode == 15L) 4 else 64), , drop = FALSE]
}
