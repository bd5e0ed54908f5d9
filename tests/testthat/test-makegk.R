# Detection arrays per parameter row, detector and mask point.

# Two rectangles, stacked, and a mask of three points.
two_rectangles <- rbind(rectangle(0, 4, 0, 3), rectangle(6, 7, -1, 5, clockwise = TRUE))
rectangle_bounds <- list(c(0, 4, 0, 3), c(6, 7, -1, 5))
three_points <- rbind(c(2, 1), c(6.5, 4), c(-1, -2))
three_rows <- rbind(c(1, 1), c(0.5, 2), c(2.5, 0.7))

# Share of the half-normal kernel of centre m on rectangle b, times lambda0:
# the hazard the detection arrays should hold.
hn_share <- function(lambda0, sigma, b, m)
  hn_rectangle(lambda0, sigma, b[1], b[2], b[3], b[4], m[1], m[2]) / (2 * pi * sigma^2)

test_that("the result is a list H, gk, hk with cell (c, k, m) at c + C (k + K m)", {
  res <- makegk(three_rows, c(0L, 5L, 10L), two_rectangles, three_points)
  expect_named(res, c("H", "gk", "hk"))
  expect_length(res$H, 3)
  expect_length(res$hk, 3 * 2 * 3)
  expect_length(res$gk, 3 * 2 * 3)
  expect_null(attributes(res$hk))
  expect_null(attributes(res$gk))
  expect_within(res$H, 2 * pi * three_rows[, 2]^2 * three_rows[, 1], rel = 1e-6,
                abs = 2 * pi * 1e-8)
  # Independent values for every cell, placed with R's own array order.
  want <- array(NA_real_, c(3, 2, 3))
  for (c in 1:3) for (k in 1:2) for (m in 1:3)
    want[c, k, m] <- hn_share(three_rows[c, 1], three_rows[c, 2], rectangle_bounds[[k]],
                              three_points[m, ])
  # hk = lambda0 I / H: the relative errors of I (2e-6) and H (1e-6) add up;
  # the absolute error of I (1e-8 (W + 1), W <= 4) is divided by H >= 2 pi.
  expect_within(res$hk, as.vector(want), rel = 3e-6, abs = 1e-8)
  expect_identical(res$gk, 1 - exp(-res$hk))
  # (c, k, m) = (1, 0, 2) in 0-based terms sits at position 13.
  expect_equal(res$hk[13 + 1], want[2, 1, 3], tolerance = 3e-6)
})

test_that("each cell is (I lambda0) / H of its own row, detector and point", {
  e <- internals()
  for (dimension in c(1L, 2L)) {
    v <- if (dimension == 1L) rbind(c(0, 0), c(4, 0), c(4, 3), c(6, 6), c(7, 2)) else two_rectangles
    starts <- if (dimension == 1L) c(0L, 3L, 5L) else c(0L, 5L, 10L)
    g <- cbind(three_rows, c(1.5, 0.5, 3))
    res <- makegk(g, starts, v, three_points, fncode = 19L, dimension = dimension)
    for (c in 1:3) {
      padded <- c(g[c, ], 0)
      H <- if (dimension == 1L) e$h_hintegral1D(19L, padded) else e$h_hintegral2D(19L, padded)
      expect_identical(res$H[c], H)
      for (k in 1:2) {
        first <- starts[k]; last <- starts[k + 1] - 1L
        I <- if (dimension == 1L) e$h_integral1D(19L, g, v, three_points, first, last, c - 1L)
             else e$h_integral2D(19L, g, v, three_points, first, last, TRUE, c - 1L)
        cells <- (c - 1) + 3 * ((k - 1) + 2 * (0:2)) + 1
        expect_identical(res$hk[cells], (I * g[c, 1]) / H)
      }
    }
  }
})

test_that("transects: the hazard is lambda0 times the kernel's share of the line", {
  line <- rbind(c(-3, 2), c(5, 2))
  res <- makegk(three_rows, c(0L, 2L), line, three_points, dimension = 1L)
  expect_within(res$H, sqrt(2 * pi) * three_rows[, 2] * three_rows[, 1], rel = 1e-6,
                abs = 2e-8)
  want <- outer(1:3, 1:3, function(c, m) {
    s <- three_rows[c, 2]; mx <- three_points[m, 1]; my <- three_points[m, 2]
    three_rows[c, 1] * exp(-(my - 2)^2 / (2 * s^2)) * (pnorm((5 - mx) / s) - pnorm((-3 - mx) / s))
  })
  expect_within(res$hk, as.vector(want), rel = 3e-6, abs = 1e-8)
  # Code 4: the length within sigma, over the half-normal's normaliser.
  res4 <- makegk(cbind(c(1, 7), 3), c(0L, 2L), rbind(c(-5, 0), c(5, 0)), rbind(c(0, 0)),
                 fncode = 4L, dimension = 1L)
  expect_within(res4$hk, rep(6 / (sqrt(2 * pi) * 3), 2), rel = 1e-6, abs = 1e-8)
})

test_that("missing gsbval columns are zero in the normaliser and in the integrals", {
  # Hazard-rate with z = 0 is the constant lambda0 (1 - 1/e): the share of
  # a 4 x 3 rectangle is its area over the disc of radius 20 sigma.
  res <- makegk(cbind(c(1, 3), c(1, 0.5)), c(0L, 5L), rectangle(0, 4, 0, 3), three_points,
                fncode = 15L)
  want <- outer(c(1, 3), rep(1, 3)) * 12 / (pi * 400 * c(1, 0.5)^2)
  expect_within(res$hk, as.vector(want), rel = 3e-6, abs = 1e-8)
})

test_that("a row with lambda0 = 0 gives NaN cells; other rows are unaffected", {
  g <- rbind(c(1, 1), c(0, 1), c(2, 1))
  res <- makegk(g, c(0L, 5L), rectangle(0, 4, 0, 3), three_points)
  expect_identical(res$H[2], 0)
  cells <- matrix(seq_along(res$hk), nrow = 3)
  expect_true(all(is.nan(res$hk[cells[2, ]])))
  expect_true(all(is.nan(res$gk[cells[2, ]])))
  expect_false(anyNA(res$hk[cells[-2, ]]))
  alone <- makegk(g[-2, ], c(0L, 5L), rectangle(0, 4, 0, 3), three_points)
  expect_identical(res$hk[cells[-2, ]], alone$hk)
})

test_that("no detectors or no mask points: empty arrays, H still computed", {
  for (nthreads in c(1L, 4L)) {
    none <- makegk(three_rows, 0L, two_rectangles, three_points, nthreads = nthreads)
    empty_mask <- makegk(three_rows, c(0L, 5L, 10L), two_rectangles, three_points[0, , drop = FALSE],
                         nthreads = nthreads)
    for (res in list(none, empty_mask)) {
      expect_identical(res$gk, numeric(0))
      expect_identical(res$hk, numeric(0))
      expect_within(res$H, 2 * pi * three_rows[, 2]^2 * three_rows[, 1], rel = 1e-6,
                    abs = 2 * pi * 1e-8)
    }
  }
  # Transect runs of one vertex or none: their cells are 0, even when the
  # index lies past the rows of vertices (it is never read).
  line <- rbind(c(-3, 2), c(5, 2))
  res <- makegk(three_rows, c(0L, 2L, 2L), line, three_points, dimension = 1L)
  cells <- array(res$hk, c(3, 2, 3))
  expect_identical(as.vector(cells[, 2, ]), rep(0, 9))
  expect_true(all(cells[, 1, ] > 0))
  for (starts in list(c(1L, 2L), c(9L, 10L)))
    expect_identical(makegk(three_rows, starts, line, three_points, dimension = 1L)$hk,
                     rep(0, 9))
})

test_that("a gsbval of five columns is refused", {
  expect_error(makegk(cbind(three_rows, 0, 0, 0), c(0L, 5L), two_rectangles, three_points),
               "bad gsbval matrix", fixed = TRUE)
  expect_error(makegk(cbind(three_rows, 0, 0, 0), 0L, two_rectangles, three_points[0, ]),
               "bad gsbval matrix", fixed = TRUE)
})

test_that("dimension 1 means transects, every other value polygons", {
  starts <- c(0L, 5L, 10L)
  polygons <- makegk(three_rows, starts, two_rectangles, three_points, dimension = 2L)
  for (dimension in c(0L, 3L, -1L, NA_integer_))
    expect_identical(makegk(three_rows, starts, two_rectangles, three_points,
                            dimension = dimension), polygons)
  transects <- makegk(three_rows, starts, two_rectangles, three_points, dimension = 1L)
  expect_false(isTRUE(all.equal(transects$hk, polygons$hk)))
})

test_that("a line normaliser that does not converge stops the transect call", {
  g <- rbind(c(1, 1, 2), c(1e300, 1e-300, 1e10))
  expect_error(makegk(g, c(0L, 2L), rbind(c(0, 0), c(1, 0)), three_points, fncode = 15L,
                      dimension = 1L),
               "err_code>0 in hintegral1DNRcpp", fixed = TRUE)
  expect_no_error(makegk(g, c(0L, 5L), rectangle(0, 1, 0, 1), three_points, fncode = 15L))
})

test_that("results do not depend on threads or grain", {
  mask <- as.matrix(expand.grid(seq(-2, 8, 2.5), seq(-2, 6, 2)))
  line <- rbind(c(0, 0), c(4, 0), c(4, 3), c(6, 6), c(7, 2))
  cases <- list(list(v = two_rectangles, s = c(0L, 5L, 10L), d = 2L),
                list(v = line, s = c(0L, 3L, 5L), d = 1L))
  for (case in cases) {
    base <- makegk(three_rows, case$s, case$v, mask, dimension = case$d)
    for (nthreads in c(0L, -1L, 2L, 4L)) for (grain in c(1L, 0L, -3L, 2L, 100L))
      expect_identical(makegk(three_rows, case$s, case$v, mask, dimension = case$d,
                              grain = grain, nthreads = nthreads), base,
                       label = sprintf("nthreads %d, grain %d", nthreads, grain))
  }
})
