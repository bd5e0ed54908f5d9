# Hazard integrals along transects and over polygons, and the normalising
# integrals over the whole line and plane.
#
# Every quadrature runs to an absolute tolerance of 1e-8 and a relative one
# of 1e-6. A transect or normalising integral is one such quadrature, so it
# is checked to within abs 1e-8 (times the constant factor applied to the
# estimate) plus rel 1e-6. A polygon integral nests them: the inner
# estimates each err by at most 1e-8 + 1e-6 * inner, which over an outer
# range of width W adds up to 1e-8 * W + 1e-6 * total, and the outer
# quadrature adds its own 1e-8 + 1e-6 * total. Hence polygon_tol().
polygon_tol <- function(poly) list(rel = 2e-6, abs = 1e-8 * (diff(range(poly[, 1])) + 1))

# Along a bent transect the integrand has a kink at every interior vertex,
# and the Gauss-Kronrod error estimate can be optimistic there: the
# estimate is accepted while the true error is larger. Over a grid of 63
# centres, sigma 0.3 to 3, hn and an, the worst relative error was 8.7e-6
# (an, sigma 1.3); allow about six times that.
bent_tol <- list(rel = 5e-5, abs = 1e-8)

# Hazard forms in R, written from their formulas (not from the code).
hazards <- list(
  `14` = function(p) function(r) p[1] * exp(-r^2 / (2 * p[2]^2)),
  `15` = function(p) function(r) p[1] * (1 - exp(-(r / p[2])^(-p[3]))),
  `16` = function(p) function(r) p[1] * exp(-r / p[2]),
  `17` = function(p) function(r) p[1] * exp(-(r - p[3])^2 / (2 * p[2]^2)),
  `18` = function(p) function(r) 1 - exp(-p[1] * exp(-r / p[2])),
  `19` = function(p) function(r) p[1] * exp(-(r / p[2])^p[3])
)
shape_parameters <- list(`14` = c(1.7, 1.3), `15` = c(1.7, 1.3, 2.5), `16` = c(1.7, 1.3),
                         `17` = c(1.7, 1.3, 0.9), `18` = c(1.7, 1.3), `19` = c(1.7, 1.3, 1.6))

test_that("normalising integrals: closed forms for hn and ex, scaling with lambda0", {
  e <- internals()
  for (p in list(c(1, 1, 0, 0), c(2.5, 0.7, 0, 0), c(0.3, 12, 0, 0))) {
    l0 <- p[1]; s <- p[2]
    expect_within(e$h_hintegral1D(14L, p), sqrt(2 * pi) * s * l0, rel = 1e-6, abs = 2e-8)
    expect_within(e$h_hintegral2D(14L, p), 2 * pi * s^2 * l0, rel = 1e-6, abs = 2 * pi * 1e-8)
    # Exponential, truncated at 20 sigma.
    expect_within(e$h_hintegral1D(16L, p), 2 * s * l0 * (1 - exp(-20)),
                  rel = 1e-6, abs = 2e-8)
    expect_within(e$h_hintegral2D(16L, p), 2 * pi * s^2 * l0 * (1 - 21 * exp(-20)),
                  rel = 1e-6, abs = 2 * pi * 1e-8)
    # Doubling lambda0 doubles both; the spare fourth slot plays no part.
    for (code in c(14L, 15L, 16L, 17L, 19L)) {
      q <- c(l0, s, 1.5, 0)
      # (To within the quadrature tolerance: the tolerance that governs the
      # subdivision can change with the scale.)
      expect_within(e$h_hintegral1D(code, q * c(2, 1, 1, 1)), 2 * e$h_hintegral1D(code, q),
                    rel = 2e-6, abs = 4e-8)
      expect_within(e$h_hintegral2D(code, q * c(2, 1, 1, 1)), 2 * e$h_hintegral2D(code, q),
                    rel = 2e-6, abs = 4 * pi * 2e-8)
      expect_identical(e$h_hintegral2D(code, c(q[1:3], 123)), e$h_hintegral2D(code, q))
      expect_identical(e$h_hintegral1D(code, q[1:3]), e$h_hintegral1D(code, q))
    }
  }
})

test_that("normalising integrals of the other forms agree with R's quadrature", {
  e <- internals()
  for (code in names(hazards)) {
    p <- shape_parameters[[code]]
    h <- hazards[[code]](p)
    upper <- 20 * p[2]
    line <- 2 * integrate(h, 0, upper, rel.tol = 1e-12, abs.tol = 0)$value
    plane <- 2 * pi * integrate(function(r) r * h(r), 0, upper, rel.tol = 1e-12,
                                abs.tol = 0)$value
    detpar <- c(p, 0, 0)[1:4]
    expect_within(e$h_hintegral1D(as.integer(code), detpar), line, rel = 1e-6, abs = 2e-8)
    expect_within(e$h_hintegral2D(as.integer(code), detpar), plane, rel = 1e-6,
                  abs = 2 * pi * 1e-8)
  }
  # Code 4 has no form of its own here: it is the half-normal.
  p <- c(1.7, 1.3, 0, 0)
  expect_identical(e$h_hintegral1D(4L, p), e$h_hintegral1D(14L, p))
  expect_identical(e$h_hintegral2D(4L, p), e$h_hintegral2D(14L, p))
  # sigma = 0: equal limits.
  expect_identical(e$h_hintegral1D(14L, c(1, 0, 0, 0)), 0)
  expect_identical(e$h_hintegral2D(14L, c(1, 0, 0, 0)), 0)
})

test_that("a line normalising integral that does not converge is an error; the plane one is not", {
  e <- internals()
  # A step of height 1e300 at r = 1e-300 (hazard-rate with an extreme
  # shape), and an unbounded range of integration.
  for (case in list(list(15L, c(1e300, 1e-300, 1e10, 0)), list(14L, c(1, Inf, 0, 0)))) {
    expect_error(e$h_hintegral1D(case[[1]], case[[2]]), "err_code>0 in hintegral1DNRcpp",
                 fixed = TRUE)
    expect_no_error(e$h_hintegral2D(case[[1]], case[[2]]))
  }
})

test_that("transect integrals match the closed form of the half-normal", {
  e <- internals()
  # An L-shaped transect, stacked after an unrelated run of two rows:
  # (0, 0) -> (5, 0) -> (5, 4), with a zero-length segment at the corner.
  v <- rbind(c(50, 50), c(60, 50), c(0, 0), c(5, 0), c(5, 0), c(5, 4))
  mask <- rbind(c(2, 1), c(5, 2), c(-3, -2), c(8, 7), c(2.5, 0))
  for (p in list(c(1, 1), c(2.3, 0.4), c(0.6, 6))) {
    want <- hn_line(p[1], p[2], 0 - mask[, 1], 5 - mask[, 1], mask[, 2] - 0) +
      hn_line(p[1], p[2], 0 - mask[, 2], 4 - mask[, 2], mask[, 1] - 5)
    expect_within(e$h_integral1D(14L, rbind(p), v, mask, 2L, 5L), want,
                  rel = bent_tol$rel, abs = bent_tol$abs)
  }
  # A straight transect: one closed form.
  line <- rbind(c(-4, 3), c(6, 3))
  want <- hn_line(1.5, 2, -4 - mask[, 1], 6 - mask[, 1], mask[, 2] - 3)
  expect_within(e$h_integral1D(14L, cbind(1.5, 2), line, mask, 0L, 1L), want,
                rel = 1e-6, abs = 1e-8)
  # The same line as a run of 41 vertices (longer runs are stored and
  # searched differently): the same closed form.
  long <- cbind(seq(-4, 6, length.out = 41), 3)
  expect_within(e$h_integral1D(14L, cbind(1.5, 2), long, mask, 0L, 40L), want,
                rel = 1e-6, abs = 1e-8)
  # The parameter row is chosen by paramRow.
  g <- rbind(c(9, 9), c(1.5, 2))
  expect_identical(e$h_integral1D(14L, g, line, mask, 0L, 1L, paramRow = 1L),
                   e$h_integral1D(14L, cbind(1.5, 2), line, mask, 0L, 1L))
})

test_that("transect integrals of the other forms match R's quadrature along the path", {
  e <- internals()
  path <- rbind(c(0, 0), c(3, 4), c(9, 4))  # segments of length 5 and 6
  mask <- rbind(c(2, 3), c(7, 1))
  for (code in names(hazards)) {
    p <- shape_parameters[[code]]
    h <- hazards[[code]](p)
    # The first segment alone is straight: a smooth integrand.
    want <- apply(mask, 1, function(m)
      integrate(function(t) h(sqrt((0.6 * t - m[1])^2 + (0.8 * t - m[2])^2)), 0, 5,
                rel.tol = 1e-12, abs.tol = 0)$value)
    expect_within(e$h_integral1D(as.integer(code), rbind(p), path, mask, 0L, 1L), want,
                  rel = 1e-6, abs = 1e-8)
    want <- apply(mask, 1, function(m) {
      seg1 <- integrate(function(t) h(sqrt((0.6 * t - m[1])^2 + (0.8 * t - m[2])^2)), 0, 5,
                        rel.tol = 1e-12, abs.tol = 0)$value
      seg2 <- integrate(function(t) h(sqrt((3 + t - m[1])^2 + (4 - m[2])^2)), 0, 6,
                        rel.tol = 1e-12, abs.tol = 0)$value
      seg1 + seg2
    })
    expect_within(e$h_integral1D(as.integer(code), rbind(p), path, mask, 0L, 2L), want,
                  rel = bent_tol$rel, abs = bent_tol$abs)
  }
  # A two- or three-column gsbval leaves the missing parameters 0: the
  # hazard-rate and variable-power forms become constants.
  line <- rbind(c(0, 0), c(10, 0))
  expect_within(e$h_integral1D(15L, cbind(2, 1), line, mask, 0L, 1L),
                rep(10 * 2 * (1 - exp(-1)), 2), rel = 1e-6, abs = 1e-8)
  expect_within(e$h_integral1D(19L, cbind(2, 1, 0), line, mask, 0L, 1L),
                rep(10 * 2 * exp(-1), 2), rel = 1e-6, abs = 1e-8)
})

test_that("transect code 4 is the length within sigma of the mask point", {
  e <- internals()
  line <- rbind(c(-5, 0), c(5, 0))  # length 10 through the origin
  origin <- rbind(c(0, 0))
  for (l0 in c(0.01, 1, 50)) expect_equal(e$h_integral1D(4L, cbind(l0, 3), line, origin, 0L, 1L), 6)
  expect_equal(e$h_integral1D(4L, cbind(1, 20), line, origin, 0L, 1L), 10)
  # Summed over the segments of a bent transect: 3 along x, then 3 along y.
  bent <- rbind(c(-10, 0), c(0, 0), c(0, 10))
  expect_equal(e$h_integral1D(4L, cbind(1, 3), bent, origin, 0L, 2L), 6)
  expect_equal(e$h_integral1D(4L, cbind(1, 3), bent, rbind(c(20, 20)), 0L, 2L), 0)
})

test_that("transects of fewer than two vertices give 0; a fifth gsbval column is refused first", {
  e <- internals()
  v <- rbind(c(0, 0), c(10, 0))
  m <- rbind(c(1, 1))
  for (code in c(14L, 4L)) {
    expect_identical(e$h_integral1D(code, cbind(1, 2), v, m, 0L, 0L), 0)
    expect_identical(e$h_integral1D(code, cbind(1, 2), v, m, 1L, 0L), 0)
  }
  g5 <- cbind(1, 2, 0, 0, 0)
  expect_error(e$h_integral1D(14L, g5, v, m, 0L, 1L), "bad gsbval matrix", fixed = TRUE)
  expect_error(e$h_integral1D(14L, g5, v, m, 0L, 0L), "bad gsbval matrix", fixed = TRUE)
  expect_error(e$h_integral2D(14L, g5, rectangle(0, 1, 0, 1), m, 0L, 4L, TRUE),
               "bad gsbval matrix", fixed = TRUE)
})

test_that("polygon integrals over rectangles match the product of normal differences", {
  e <- internals()
  mask <- rbind(c(2, 1), c(0, 0), c(4, 3), c(-2, 5), c(6.5, -1), c(2, 1.5))
  for (p in list(c(1, 1), c(0.4, 0.5), c(3, 4))) {
    want <- hn_rectangle(p[1], p[2], 0, 4, 0, 3, mask[, 1], mask[, 2])
    for (cw in c(FALSE, TRUE)) {
      r <- rectangle(0, 4, 0, 3, clockwise = cw)
      tol <- polygon_tol(r)
      expect_within(e$h_integral2D(14L, rbind(p), r, mask, 0L, 4L, TRUE), want,
                    rel = tol$rel, abs = tol$abs)
    }
  }
  # The non-convex path on a rectangle: its bounding box is the rectangle,
  # so the masked integrand is smooth and the same accuracy holds.
  r <- rectangle(0, 4, 0, 3)
  tol <- polygon_tol(r)
  want <- hn_rectangle(1, 1, 0, 4, 0, 3, mask[1:3, 1], mask[1:3, 2])
  expect_within(e$h_integral2D(14L, cbind(1, 1), r, mask[1:3, ], 0L, 4L, FALSE), want,
                rel = tol$rel, abs = tol$abs)
  expect_within(e$h_integral2D(14L, cbind(1, 1), r[5:1, ], mask[1:3, ], 0L, 4L, FALSE), want,
                rel = tol$rel, abs = tol$abs)
  # The bounding box comes from the vertices wherever they lie: beyond
  # 1e10 both paths still integrate (to the precision coordinates keep there).
  shift <- c(3e10, -2e10)
  far <- sweep(r, 2, shift, "+")
  for (convex in c(TRUE, FALSE))
    expect_within(e$h_integral2D(14L, cbind(1, 1), far, sweep(mask[1:3, ], 2, shift, "+"),
                                 0L, 4L, convex), want, rel = 1e-5,
                  label = paste("shifted beyond 1e10, convex", convex))
  # Clockwise and counter-clockwise agree up to rounding.
  expect_equal(e$h_integral2D(14L, cbind(1, 1), r[5:1, ], mask, 0L, 4L, TRUE),
               e$h_integral2D(14L, cbind(1, 1), r, mask, 0L, 4L, TRUE), tolerance = 1e-12)
})

test_that("polygon integrals of the other forms match nested R quadrature", {
  e <- internals()
  tri <- rbind(c(0, 0), c(4, 0), c(1, 3), c(0, 0))
  tol <- polygon_tol(tri)
  m <- c(1.5, 0.5)
  for (code in names(hazards)) {
    p <- shape_parameters[[code]]
    want <- polygon_reference(tri, m[1], m[2], hazards[[code]](p))
    expect_within(e$h_integral2D(as.integer(code), rbind(p), tri, rbind(m), 0L, 3L, TRUE),
                  want, rel = tol$rel, abs = tol$abs)
  }
  # Code 4 over a polygon is the half-normal (no length rule here).
  expect_identical(e$h_integral2D(4L, cbind(1, 2), tri, rbind(m), 0L, 3L, TRUE),
                   e$h_integral2D(14L, cbind(1, 2), tri, rbind(m), 0L, 3L, TRUE))
})

test_that("the non-convex path integrates polygons whose slices have several pieces", {
  e <- internals()
  # Tolerance of the non-convex path. Its inner integrand jumps to 0 where
  # the vertical line leaves the polygon; each inner quadrature can only
  # localise the jump within its 100 subintervals, and the resulting errors
  # vary irregularly with x, which also upsets the outer error estimate.
  # Measured against the references below and on further shapes (a star
  # with slanted edges; sigma 0.3 to 4; 16 centres inside and outside), the
  # errors reached 1.3e-5 on a value of 0.2 (a chevron, sigma 0.7, centre
  # outside it), 4.6e-4 on 23.4 (the star, sigma 4) and 2.7e-7 on 1.4e-3;
  # with axis-parallel edges at most 2.6e-7. The bound rel 5e-4 plus abs
  # 1e-6 is at least six times each of these errors.
  nonconvex_tol <- list(rel = 5e-4, abs = 1e-6)

  # An L: the sum of two rectangles.
  L <- rbind(c(0, 0), c(6, 0), c(6, 2), c(2, 2), c(2, 5), c(0, 5), c(0, 0))
  mask <- rbind(c(1, 1), c(4, 3.5), c(-1, 6))
  want <- hn_rectangle(1.3, 1, 0, 6, 0, 2, mask[, 1], mask[, 2]) +
    hn_rectangle(1.3, 1, 0, 2, 2, 5, mask[, 1], mask[, 2])
  expect_within(e$h_integral2D(14L, cbind(1.3, 1), L, mask, 0L, 6L, FALSE), want,
                rel = nonconvex_tol$rel, abs = nonconvex_tol$abs)

  # A C opening to the right: the vertical lines through the opening cross
  # four edges. The non-convex path covers all three arms; the convex path
  # stops at the first two crossings in edge order and so misses the upper
  # arm.
  C <- rbind(c(0, 0), c(6, 0), c(6, 2), c(2, 2), c(2, 4), c(6, 4), c(6, 6), c(0, 6), c(0, 0))
  mask <- rbind(c(4, 3), c(1, 5))
  two_arms <- hn_rectangle(1, 1.5, 0, 6, 0, 2, mask[, 1], mask[, 2]) +
    hn_rectangle(1, 1.5, 0, 2, 2, 6, mask[, 1], mask[, 2])
  all_arms <- two_arms + hn_rectangle(1, 1.5, 2, 6, 4, 6, mask[, 1], mask[, 2])
  expect_within(e$h_integral2D(14L, cbind(1, 1.5), C, mask, 0L, 8L, FALSE), all_arms,
                rel = nonconvex_tol$rel, abs = nonconvex_tol$abs)
  tol <- polygon_tol(C)
  expect_within(e$h_integral2D(14L, cbind(1, 1.5), C, mask, 0L, 8L, TRUE), two_arms,
                rel = tol$rel, abs = tol$abs)
  # The run may start anywhere in vertices: only its own rows count.
  stacked <- rbind(rectangle(-9, -8, 0, 9), C)
  expect_identical(e$h_integral2D(14L, cbind(1, 1.5), stacked, mask[1, , drop = FALSE], 5L,
                                  13L, FALSE),
                   e$h_integral2D(14L, cbind(1, 1.5), C, mask[1, , drop = FALSE], 0L, 8L, FALSE))

  # A chevron with slanted edges, listed both ways round.
  chevron <- rbind(c(0, 0), c(3, 2), c(6, 0), c(6, 4), c(3, 6), c(0, 4), c(0, 0))
  mask <- rbind(c(3, 7), c(1, 1))
  want <- apply(mask, 1, function(m)
    polygon_reference(chevron, m[1], m[2], inner = "hn", lambda0 = 2, sigma = 0.7))
  for (v in list(chevron, chevron[7:1, ]))
    expect_within(e$h_integral2D(14L, cbind(2, 0.7), v, mask, 0L, 6L, FALSE), want,
                  rel = nonconvex_tol$rel, abs = nonconvex_tol$abs)
})

test_that("degenerate and distant polygons integrate to 0", {
  e <- internals()
  m <- rbind(c(1, 1))
  vertical <- rbind(c(1, 0), c(1, 5), c(1, 0))
  square <- rectangle(0, 2, 0, 2)
  for (convex in c(TRUE, FALSE)) {
    expect_identical(e$h_integral2D(14L, cbind(1, 1), vertical, m, 0L, 2L, convex), 0)
    expect_identical(e$h_integral2D(14L, cbind(1, 1), square, m, 2L, 2L, convex), 0)
    expect_lt(e$h_integral2D(14L, cbind(1, 1), square, rbind(c(1000, -1000)), 0L, 4L, convex),
              1e-300)
  }
  # An empty run (first past last) has nothing to integrate.
  expect_identical(e$h_integral2D(14L, cbind(1, 1), square, m, 3L, 2L, TRUE), 0)
})
