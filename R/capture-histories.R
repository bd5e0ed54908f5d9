# The capture-history inputs of the history routines, built from a table of
# detections (columns animal, occasion, detector, x, y; one row per
# detection) for the detected animals only.
#
# captures, positionStart and parIndex are n x S x K arrays with the animal
# varying fastest, then the occasion, then the detector, passed as plain
# integer vectors. positions holds the recorded positions, those of one
# (animal, occasion, detector) cell in consecutive rows; positionStart gives
# the 0-based row of each cell's first position. parIndex names the
# parameter row (1 polygons, 2 transects) of every detector on every occasion
# it was used, 0 where its effort is 0.
capture_histories <- function(detections, design) {
  animals <- sort(unique(detections$animal))
  n <- length(animals)
  S <- design$occasions
  K <- design$detectors
  i <- match(detections$animal, animals) - 1L
  cell <- i + n * (detections$occasion - 1L) + n * S * (detections$detector - 1L)
  detections <- detections[order(cell), ]
  cell <- sort(cell)

  captures <- tabulate(cell + 1L, nbins = n * S * K)
  positionStart <- integer(n * S * K)
  first <- !duplicated(cell)
  positionStart[cell[first] + 1L] <- which(first) - 1L

  effort <- design_effort(design)
  parameterRow <- unlist(lapply(design$groups, function(g) {
    rep(g$parameterRow, length(g$shapes))
  }))
  parIndex <- array(0L, c(n, S, K))
  for (k in seq_len(K)) {
    parIndex[, , k] <- rep(ifelse(effort[k, ] > 0, parameterRow[k], 0L), each = n)
  }
  list(n = n, animal = animals,
       captures = as.integer(captures),
       positions = cbind(x = detections$x, y = detections$y),
       positionStart = as.integer(positionStart),
       parIndex = as.vector(parIndex),
       effort = effort)
}
