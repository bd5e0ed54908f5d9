# Geometric primitives: point in polygon, point along a transect, length of
# a segment within a circle.

test_that("insidecppC accepts either orientation and reads only its run", {
  e <- internals()
  points <- rbind(c(2, 1), c(0.1, 2.9), c(3.9, 0.1), c(5, 1), c(-0.1, 1), c(2, 3.2),
                  c(-50, -50))
  inside <- c(TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE)
  ccw <- rectangle(0, 4, 0, 3)
  cw <- rectangle(0, 4, 0, 3, clockwise = TRUE)
  expect_identical(e$h_inside(points, ccw, 0L, 4L), inside)
  expect_identical(e$h_inside(points, cw, 0L, 4L), inside)
  # The same square stacked after another run: only rows first..last count.
  stacked <- rbind(rectangle(10, 20, 10, 20), cw)
  expect_identical(e$h_inside(points, stacked, 5L, 9L), inside)
  expect_identical(e$h_inside(rbind(c(15, 15)), stacked, 5L, 9L), FALSE)
})

test_that("insidecppC: both lobes of a figure-of-eight are inside, a doubly wound area is not", {
  e <- internals()
  bowtie <- cbind(c(0, 2, 2, 0, 0), c(0, 2, 0, 2, 0))
  expect_identical(e$h_inside(rbind(c(1.6, 1), c(0.4, 1), c(1, 0.3), c(1, 1.7), c(3, 1)),
                              bowtie, 0L, 4L),
                   c(TRUE, TRUE, FALSE, FALSE, FALSE))
  twice <- rbind(rectangle(0, 1, 0, 1), rectangle(0, 1, 0, 1)[-1, ])
  expect_identical(e$h_inside(rbind(c(0.5, 0.5), c(2, 2)), twice, 0L, 8L), c(FALSE, FALSE))
  # A loop inside a square: the inner area is wound twice, the rest once.
  spiral <- rbind(c(0, 0), c(4, 0), c(4, 4), c(0, 4), c(0, 0),
                  c(1, 1), c(2, 1), c(2, 2), c(1, 2), c(1, 1), c(0, 0))
  expect_identical(e$h_inside(rbind(c(1.5, 1.5), c(3, 3)), spiral, 0L, 10L), c(FALSE, TRUE))
})

test_that("insidecppC: an empty run or a single vertex contains nothing", {
  e <- internals()
  v <- rectangle(0, 4, 0, 3)
  p <- rbind(c(2, 1), c(0, 0))
  expect_identical(e$h_inside(p, v, 2L, 2L), c(FALSE, FALSE))
  expect_identical(e$h_inside(p, v, 3L, 2L), c(FALSE, FALSE))
  expect_identical(e$h_inside(p, v, 0L, -1L), c(FALSE, FALSE))
})

test_that("getxycpp: ends, interior vertices, zero-length segments, extrapolation", {
  e <- internals()
  # Segments of length 5, 6, 0 and 6, stacked after one unrelated row.
  v <- rbind(c(99, 99), c(0, 0), c(3, 4), c(3, 10), c(3, 10), c(9, 10))
  cumDist <- c(0, 5, 11, 11, 17)
  cases <- rbind(
    c(0, 0, 0),      # first vertex
    c(2.5, 1.5, 2),
    c(5, 3, 4),      # an interior vertex's own cumulative distance
    c(8, 3, 7),
    c(11, 3, 10),    # the zero-length segment is passed over
    c(14, 6, 10),
    c(17, 9, 10),    # last vertex
    c(-5, -3, -4),   # before the start: along the first segment
    c(23, 15, 10)    # beyond the end: along the last segment
  )
  expect_equal(e$h_getxy(cases[, 1], cumDist, v, 1L, 5L), cases[, 2:3], tolerance = 1e-15)

  # A zero-length final segment yields its start vertex (t = 0).
  w <- rbind(c(0, 0), c(4, 0), c(4, 0))
  expect_equal(e$h_getxy(c(2, 4, 5), c(0, 4, 4), w, 0L, 2L),
               rbind(c(2, 0), c(4, 0), c(4, 0)), tolerance = 1e-15)
  # Two vertices: one segment, no search.
  expect_equal(e$h_getxy(c(0, 1, 2, -2), c(0, 2), rbind(c(1, 1), c(1, 3)), 0L, 1L),
               rbind(c(1, 1), c(1, 2), c(1, 3), c(1, -1)), tolerance = 1e-15)
})

test_that("the transect integrand places its nodes exactly where getxycpp does", {
  e <- internals()
  set.seed(7)
  long <- cbind(cumsum(runif(50)), cumsum(runif(50, -1, 1)))
  running <- function(v) c(0, cumsum(sqrt(rowSums(diff(v)^2))))
  zero <- rbind(c(0, 0), c(3, 4), c(3, 10), c(3, 10), c(9, 10))
  runs <- list(
    list(v = zero, cumDist = running(zero)),                  # zero-length segment
    list(v = long, cumDist = running(long)),                  # long run
    list(v = zero, cumDist = c(0, 5, 3, 11, 17)),             # lengths that do not ascend
    list(v = zero, cumDist = c(0, 5, NaN, NaN, NaN)),         # a NaN length
    list(v = zero[1:2, ], cumDist = c(0, 5)))                 # one segment
  for (run in runs) {
    n <- nrow(run$v)
    # Random order, then runs that ascend and descend (neighbours mostly on
    # one segment, as the nodes of a rule are), with the vertices' own
    # distances and non-finite values among them.
    u <- runif(200, -5, max(run$cumDist, na.rm = TRUE) + 5)
    d <- c(run$cumDist, u, NaN, Inf, -Inf, -0, sort(c(u, run$cumDist)), NaN, NaN,
           rev(sort(u)), Inf, 3, NA)
    xy <- e$h_getxy(d, run$cumDist, run$v, 0L, n - 1L)
    expect_identical(e$h_transect_path(d, run$cumDist, run$v, 0L, n - 1L), xy)
    # Squared distances from a point, computed two at a time where possible: an odd
    # count leaves one for the scalar code.
    expect_identical(e$h_transect_distances(d[-1], run$cumDist, run$v, 0L, n - 1L, 1.5, -2),
                     (xy[-1, 1] - 1.5) * (xy[-1, 1] - 1.5) + (xy[-1, 2] + 2) * (xy[-1, 2] + 2))
  }
})

test_that("SegCircle2 measures the part of a segment strictly within the circle", {
  e <- internals()
  cases <- read.table(header = TRUE, text = "
     x1   y1   x2   y2   cx  cy   r   want  what
     -1    0    1    0    0   0   3   2     both_ends_inside
      0    0   10    0    0   0   3   3     first_end_inside
     10    0    0    0    0   0   3   3     second_end_inside
      0    1   10    1    2   1   3   5     off_centre_circle
    -10    3   10    3    0   0   5   8     chord
     -5   -5    5    5    0   0   5  10     diagonal_chord
      5    0   10    0    0   0   3   0     circle_behind_first_end
    -10    0   -5    0    0   0   3   0     circle_beyond_second_end
    -10    5   10    5    0   0   3   0     line_misses
     -5    3    5    3    0   0   3   0     tangent
      3    0    9    0    0   0   3   0     touches_at_first_end
      9    0    3    0    0   0   3   0     touches_at_second_end
     -3    0    3    0    0   0   3   6     both_ends_on_circle
      0    0    3    0    0   0   3   3     second_end_on_circle
      3    0    0    0    0   0   3   3     first_end_on_circle
     -3    0    9    0    0   0   3   6     first_end_on_circle_crossing
      9    0   -3    0    0   0   3   6     second_end_on_circle_crossing
      0    0   10    0    0   0  -3   3     negative_radius
      5    0    5.000001 0 0  0   3   0     tiny_segment_outside
  ")
  for (i in seq_len(nrow(cases))) with(cases[i, ], {
    expect_equal(e$h_segcircle(x1, y1, x2, y2, cx, cy, r), want, tolerance = 1e-12,
                 label = what)
  })
  # A segment shorter than the 1e-10 squared-length threshold still counts
  # in full when both its ends are inside.
  expect_equal(e$h_segcircle(0, 0, 1e-6, 0, 0, 0, 3), 1e-6, tolerance = 1e-12)
})
