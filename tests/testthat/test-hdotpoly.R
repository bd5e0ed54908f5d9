# Summed detection hazard per mask point over detectors and occasions.

squares <- rbind(rectangle(0, 4, 0, 3), rectangle(6, 7, -1, 5))
square_starts <- c(0L, 5L, 10L)
square_bounds <- list(c(0, 4, 0, 3), c(6, 7, -1, 5))
mask4 <- rbind(c(2, 1), c(6.5, 4), c(-1, -2), c(5, 1))
detpar <- c(1.4, 1.2)

# Hazard of each detector (rows) at each mask point (columns): lambda0 times
# the kernel's share of the rectangle.
detector_hazard <- t(vapply(square_bounds, function(b)
  hn_rectangle(detpar[1], detpar[2], b[1], b[2], b[3], b[4], mask4[, 1], mask4[, 2]) /
    (2 * pi * detpar[2]^2), numeric(4)))
# Expected sum over the counted occasions (columns of effort).
expected_hdot <- function(effort, counted)
  colSums(detector_hazard * rowSums(effort[, counted, drop = FALSE]))
# Relative error of one detector's hazard: 3e-6 (integral and normaliser);
# absolute 1e-8 per unit of effort.
hdot_tol <- function(effort) list(rel = 3e-6, abs = 1e-8 * sum(effort[effort > 0]))

effort3 <- rbind(c(1, 0.5, 2), c(0, 1.5, 1))

test_that("hazards are summed over the detectors and the occasions that count", {
  cases <- list(
    list(flags = c(1L, 1L, 1L), counted = 1:3),
    list(flags = c(0L, 0L, 0L), counted = 1:3),
    list(flags = c(-1L, -5L, 0L), counted = 1:3),
    list(flags = c(0L, 1L, 0L), counted = 2),
    list(flags = c(3L, 0L, 1L), counted = c(1, 3)),
    list(flags = c(NA, 1L, NA), counted = 2),
    list(flags = c(NA, NA, NA), counted = 1:3),
    list(flags = c(0L, 0L, 0L, 1L), counted = 1:3)   # beyond S: ignored
  )
  tol <- hdot_tol(effort3)
  for (case in cases) {
    got <- hdot(mask4, squares, effort3, case$flags, square_starts, detpar)
    expect_within(got, expected_hdot(effort3, case$counted), rel = tol$rel, abs = tol$abs)
  }
})

test_that("the sum adds u ((I lambda0) / H) in occasion, then detector order", {
  # The same cells as the detection arrays, accumulated in R in the same
  # order, must give the same bits.
  hk <- array(makegk(rbind(detpar), square_starts, squares, mask4)$hk, c(1, 2, 4))[1, , ]
  effort <- rbind(c(1, 0.37, 2.9), c(0.3, 1.7, 1))
  for (flags in list(c(1L, 1L, 1L), c(0L, 1L, 1L))) {
    want <- vapply(1:4, function(m) {
      sum <- 0
      for (s in which(if (any(flags > 0)) flags > 0 else TRUE))
        for (k in 1:2) sum <- sum + effort[k, s] * hk[k, m]
      sum
    }, 0)
    expect_identical(hdot(mask4, squares, effort, flags, square_starts, detpar), want)
  }
})

test_that("effort counts only above 1e-10 and scales the hazard", {
  one <- function(u) hdot(mask4, squares, rbind(u, 0), 1L, square_starts, detpar)
  expect_identical(one(1e-10), rep(0, 4))
  expect_identical(one(-1), rep(0, 4))
  expect_identical(one(NaN), rep(0, 4))
  expect_identical(one(NA_real_), rep(0, 4))
  expect_identical(one(2e-10), 2e-10 * one(1))
  expect_identical(one(2), 2 * one(1))
  # The same total effort split over two counted occasions.
  split <- hdot(mask4, squares, rbind(c(0.5, 1.5), 0), c(1L, 1L), square_starts, detpar)
  expect_equal(split, one(2), tolerance = 1e-14)
})

test_that("no detectors, no occasions or no mask points", {
  expect_identical(hdot(mask4, squares, matrix(0, 0, 3), c(1L, 1L, 1L), 0L, detpar), rep(0, 4))
  expect_identical(hdot(mask4, squares, matrix(0, 2, 0), integer(0), square_starts, detpar),
                   rep(0, 4))
  for (nthreads in c(1L, 2L, 4L))
    expect_identical(hdot(mask4[0, , drop = FALSE], squares, effort3, c(1L, 1L, 1L),
                          square_starts, detpar, nthreads = nthreads), numeric(0))
})

test_that("a polygon holding the whole kernel gives lambda0", {
  big <- rectangle(-100, 100, -100, 100)
  centre <- rbind(c(0, 0), c(10, -20))
  got <- hdot(centre, big, matrix(1, 1, 1), 1L, c(0L, 5L), c(2.5, 1))
  # I of the kernel over the square carries 2e-6 relative, H 1e-6.
  expect_within(got, c(2.5, 2.5), rel = 3e-6, abs = 1e-8)
  got <- hdot(centre, big, matrix(1, 1, 1), 1L, c(0L, 5L), c(2.5, 1), fncode = 16L)
  expect_within(got, c(2.5, 2.5), rel = 3e-6, abs = 1e-8)
})

test_that("transects, and the dimension switch", {
  line <- rbind(c(-3, 2), c(5, 2))
  effort <- matrix(c(1, 2), 1)
  got <- hdot(mask4, line, effort, c(1L, 1L), c(0L, 2L), detpar, dimension = 1L)
  share <- exp(-(mask4[, 2] - 2)^2 / (2 * detpar[2]^2)) *
    (pnorm((5 - mask4[, 1]) / detpar[2]) - pnorm((-3 - mask4[, 1]) / detpar[2]))
  expect_within(got, 3 * detpar[1] * share, rel = 3e-6, abs = 3e-8)
  polygons <- hdot(mask4, squares, effort3, 1:3, square_starts, detpar, dimension = 2L)
  for (dimension in c(0L, 3L, -1L))
    expect_identical(hdot(mask4, squares, effort3, 1:3, square_starts, detpar,
                          dimension = dimension), polygons)
})

test_that("short occasionFlags: one warning per missing occasion, which counts only if all do", {
  oob <- function(i, n) sprintf("subscript out of bounds (index %d >= vector size %d)", i, n)
  cases <- list(
    list(flags = 1L, warn = c(oob(1, 1), oob(2, 1)), counted = 1),
    list(flags = c(0L, 1L), warn = oob(2, 2), counted = 2),
    list(flags = 0L, warn = c(oob(1, 1), oob(2, 1)), counted = 1:3),
    list(flags = integer(0), warn = c(oob(0, 0), oob(1, 0), oob(2, 0)), counted = 1:3)
  )
  tol <- hdot_tol(effort3)
  for (case in cases) {
    warnings <- character(0)
    got <- withCallingHandlers(
      hdot(mask4, squares, effort3, case$flags, square_starts, detpar),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_identical(warnings, case$warn)
    expect_within(got, expected_hdot(effort3, case$counted), rel = tol$rel, abs = tol$abs)
  }
})

test_that("refused parameter vectors and a failing line normaliser", {
  expect_error(hdot(mask4, squares, effort3, 1:3, square_starts, c(1, 1, 0, 0, 0)),
               "bad gsbval matrix", fixed = TRUE)
  expect_error(hdot(mask4, rbind(c(0, 0), c(1, 0)), matrix(1), 1L, c(0L, 2L),
                    c(1e300, 1e-300, 1e10), fncode = 15L, dimension = 1L),
               "err_code>0 in hintegral1DNRcpp", fixed = TRUE)
  # The plane normaliser ignores the integrator's error code.
  expect_no_error(hdot(mask4[1, , drop = FALSE], rectangle(0, 1, 0, 1), matrix(1), 1L,
                       c(0L, 5L), c(1e300, 1e-300, 1e10), fncode = 15L))
})

test_that("results do not depend on threads or grain", {
  mask <- as.matrix(expand.grid(seq(-2, 8, 2.5), seq(-2, 6, 2)))
  line <- rbind(c(0, 0), c(4, 0), c(4, 3), c(6, 6), c(7, 2))
  cases <- list(list(v = squares, s = square_starts, d = 2L),
                list(v = line, s = c(0L, 3L, 5L), d = 1L))
  for (case in cases) {
    base <- hdot(mask, case$v, effort3, c(1L, 0L, 1L), case$s, detpar, dimension = case$d)
    for (nthreads in c(0L, -1L, 2L, 4L)) for (grain in c(1L, 0L, -3L, 2L, 100L))
      expect_identical(hdot(mask, case$v, effort3, c(1L, 0L, 1L), case$s, detpar,
                            dimension = case$d, grain = grain, nthreads = nthreads), base,
                       label = sprintf("nthreads %d, grain %d", nthreads, grain))
  }
})
