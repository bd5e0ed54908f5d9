# Detector hazards on search areas and transects far larger than sigma:
# pieces cut to cells, points deep inside taken as lambda0, far pieces and
# far points skipped. Each shortcut is checked against a closed form or
# against integration with nothing skipped.

# Hazards of detector 1 at `points` through the interface's path: the
# engine's exact hazards or the module's quadrature.
interface_hazards <- function(dets, points, fn, theta, rows = seq_len(nrow(points)),
                              hazards = "exact") {
  setup <- hazard_setup(dets, points, fn, nthreads = 2L, hazards = hazards)
  detector_hazards(setup, theta, rows)$hk
}

# Relative accuracy each path keeps to: the engine's closed forms to
# rounding, the quadrature to its tolerance of 1e-6.
paths <- list(exact = 1e-10, quadrature = 1e-6)

# Points inside, near every edge and corner, and just outside a box.
points_round <- function(x1, x2, y1, y2, sigma, n = 40L) {
  with_seed(5L, rbind(
    cbind(runif(n, x1 - 3 * sigma, x2 + 3 * sigma), runif(n, y1 - 3 * sigma, y2 + 3 * sigma)),
    cbind(x1 + runif(n, -4, 4) * sigma, runif(n, y1, y2)),
    cbind(runif(n, x1, x2), y2 + runif(n, -4, 4) * sigma),
    cbind(x2 + runif(n / 4, -4, 4) * sigma, y1 + runif(n / 4, -4, 4) * sigma)))
}

test_that("hazards match closed forms for squares, L-shapes and lines from 1 to 10,000 sigma", {
  # Before pieces were cut, interior points of areas beyond about 600 sigma
  # got about 0, and transects beyond about 1,000 sigma lost points too.
  sigma <- 2
  lambda0 <- 0.6
  for (side in c(1, 30, 700, 3000, 10000) * sigma) {
    points <- points_round(0, side, 0, side, sigma)
    square <- rectangle(0, side, 0, side)
    ell <- cbind(c(0, side, side, side / 3, side / 3, 0), c(0, 0, side / 3, side / 3, side, side))
    line <- cbind(c(0, side / 2, side), c(0, 0, 0))
    dets <- survey_detectors(list(square = square, ell = ell), list(line = line))
    for (path in names(paths)) {
      hk <- interface_hazards(dets, points, "hn", c(lambda0, sigma), hazards = path)
      mx <- points[, 1]; my <- points[, 2]
      kernel <- 2 * pi * sigma^2
      rel <- paths[[path]]
      expect_within(hk[1, ], hn_rectangle(lambda0, sigma, 0, side, 0, side, mx, my) / kernel,
                    rel = rel, abs = 1e-12 * lambda0)
      expect_within(hk[2, ], (hn_rectangle(lambda0, sigma, 0, side, 0, side / 3, mx, my) +
                                hn_rectangle(lambda0, sigma, 0, side / 3, side / 3, side, mx, my)) / kernel,
                    rel = rel, abs = 1e-12 * lambda0)
      expect_within(hk[3, ], hn_line(lambda0, sigma, 0, side, my, mx) / (sqrt(2 * pi) * sigma),
                    rel = rel, abs = 1e-12 * lambda0)
    }
  }
})

# Share of the negative exponential kernel (sigma 1) on the square
# [0, side]^2 for a point inside it, in polar coordinates about the point:
# the radial integral is closed, 1 - (1 + R) exp(-R) out to the boundary at
# R(angle), and the angular one is split where the boundary turns a corner.
ex_share_in_square <- function(x, y, side) {
  corners <- sort(atan2(c(0, 0, side, side) - y, c(0, side, side, 0) - x) %% (2 * pi))
  reach <- function(angle) {
    dx <- cos(angle); dy <- sin(angle)
    tx <- ifelse(dx > 0, (side - x) / dx, ifelse(dx < 0, -x / dx, Inf))
    ty <- ifelse(dy > 0, (side - y) / dy, ifelse(dy < 0, -y / dy, Inf))
    pmin(tx, ty)
  }
  limits <- c(0, corners, 2 * pi)
  sum(vapply(seq_len(length(limits) - 1L), function(i) stats::integrate(function(a) {
    r <- reach(a)
    1 - (1 + r) * exp(-r)
  }, limits[i], limits[i + 1L], rel.tol = 1e-13, abs.tol = 0)$value, 0)) / (2 * pi)
}

test_that("points deep inside get lambda0 exactly, and the shortcuts agree with independent values", {
  # A 250-sigma square: wide enough for points beyond the exponential's
  # full-share depth (73 sigma). The half-normal against its closed form;
  # the exponential, whose kernel has a cusp at the point, against a polar
  # integral for points inside: the routines' own tolerance is 1e-6 for
  # each of the two nested integrals (and 1e-8 absolute on the raw
  # integral, which bounds the relative accuracy of tiny hazards).
  side <- 250
  lambda0 <- 1.5
  dets <- survey_detectors(list(square = rectangle(0, side, 0, side)))
  points <- with_seed(9L, cbind(runif(300, -100, side + 100), runif(300, -100, side + 100)))
  for (fn in c("hn", "ex")) for (path in names(paths)) {
    theta <- c(lambda0, 1)
    setup <- hazard_setup(dets, points, fn, nthreads = 2L, hazards = path)
    hk <- detector_hazards(setup, theta)$hk[1, ]
    deep <- setup$depth[1, ] > full_share_depth(fn, theta)
    inside <- setup$distance[1, ] == 0
    expect_true(any(deep) && any(!deep & inside), label = fn)
    expect_identical(hk[deep], rep(lambda0, sum(deep)), label = fn)
    expect_true(all(hk[!inside & setup$distance[1, ] > skip_distances(setup, theta)] == 0))
    if (fn == "hn") {
      expect_within(hk, hn_rectangle(lambda0, 1, 0, side, 0, side, points[, 1], points[, 2]) /
                      (2 * pi), rel = paths[[path]], abs = 1e-12 * lambda0)
    } else {
      share <- vapply(which(inside), function(i) ex_share_in_square(points[i, 1], points[i, 2], side), 0)
      expect_within(hk[inside], lambda0 * share, rel = 2 * paths[[path]])
    }
  }
})

test_that("hazards do not depend on how the mask is split or on threads when pieces are cut", {
  # Cut pieces, tiles and the deep-inside shortcut all in play: a 1,500-sigma
  # L-shape and a long transect, split into odd and even rows.
  sigma <- 3
  ell <- cbind(c(0, 4500, 4500, 1500, 1500, 0), c(0, 0, 1500, 1500, 4500, 4500))
  dets <- survey_detectors(list(ell = ell), list(line = cbind(c(-200, 5000), c(-50, 4000))))
  points <- points_round(0, 4500, 0, 4500, sigma, n = 60L)
  theta <- c(lambda0 = 1, sigma = sigma)
  for (path in names(paths)) {
    one <- hazard_setup(dets, points, "hn", nthreads = 1L, hazards = path)
    two <- hazard_setup(dets, points, "hn", nthreads = 2L, hazards = path)
    whole <- detector_hazards(one, theta)
    M <- nrow(points)
    parts <- split(seq_len(M), rep(1:3, length.out = M))
    joined <- whole$hk
    for (rows in parts) joined[, rows] <- detector_hazards(two, theta, rows)$hk
    expect_identical(joined, whole$hk)
    expect_identical(detector_hazards(two, theta)$H, whole$H)
  }
})

test_that("the hazard-rate skip distance bounds the hazard by 1e-30 lambda0", {
  # Its tail falls as (r / sigma)^-z: steep shapes give a reach within a mask,
  # shallow ones one far beyond it. Beyond the reach the full integral must
  # be below the bound, and the interface must give 0.
  square <- rectangle(0, 10, 0, 10)
  line <- cbind(c(0, 10), c(0, 0))
  dets <- survey_detectors(list(square = square), list(line = line))
  cases <- list(list(z = 25, sigma = 1), list(z = 12, sigma = 0.5), list(z = 3, sigma = 1))
  for (case in cases) {
    theta <- c(2, case$sigma, case$z)
    setup <- hazard_setup(dets, matrix(0, 1L, 2L), "hr", hazards = "quadrature")
    reach <- skip_distances(setup, theta)
    expect_true(all(is.finite(reach) & reach > 10), label = paste("z", case$z))
    if (max(reach) > 1e6) next
    # points just beyond the reach, straight out from the detector's nearest point
    beyond <- rbind(c(5, 10 + reach[1] * 1.0001), c(10 + reach[2] * 1.0001, 0))
    full <- c(makegk(matrix(theta, 1L), c(0L, 5L), square, beyond[1, , drop = FALSE], fncode = 15L)$hk,
              makegk(matrix(theta, 1L), c(0L, 2L), line, beyond[2, , drop = FALSE], fncode = 15L,
                     dimension = 1L)$hk)
    expect_true(all(full < 1e-30 * 2), label = paste("z", case$z))
    setup <- hazard_setup(dets, beyond, "hr", hazards = "quadrature")
    expect_identical(diag(detector_hazards(setup, theta)$hk), c(0, 0))
  }
  expect_identical(skip_distance("hr", c(1, 1, 0), setup$units[[1]]), Inf)
  expect_identical(full_share_depth("hr", c(1, 1, 3)), Inf)
})
