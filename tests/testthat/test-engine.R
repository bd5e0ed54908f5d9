# The model engine: exact hazards from the detectors' edges against closed
# forms and the module's quadrature, its history probabilities against the
# module's routines, and whole fits through both paths.

engine_geometry_of <- function(rings, weights, points, dimension = 2L) {
  edges <- do.call(rbind, lapply(rings, function(v) cbind(v[-nrow(v), 1], v[-nrow(v), 2],
                                                         v[-1, 1], v[-1, 2])))
  weight <- unlist(Map(function(v, w) rep(w, nrow(v) - 1L), rings, weights))
  .Call(ravelkin:::C_engine_geometry, edges, as.numeric(weight),
        c(0L, nrow(edges)), dimension, points, 1L)
}

# The shares on the first detector; with `slope` their derivatives in sigma,
# or in z with `slope = "z"`.
engine_share <- function(geometry, fn, sigma, z = NA_real_, nthreads = 1L, slope = FALSE) {
  out <- .Call(ravelkin:::C_engine_shares, geometry, ravelkin:::engine_codes[[fn]], sigma, z,
               integer(0), !isFALSE(slope), nthreads)
  if (identical(slope, "z")) out$slopeZ[1, ] else if (isTRUE(slope)) out$slope[1, ]
  else out$share[1, ]
}

# The derivative of f at x from central differences of steps h and h / 2,
# extrapolated once (error of order h^4).
extrapolated <- function(f, x, h) {
  difference <- function(h) (f(x + h) - f(x - h)) / (2 * h)
  (4 * difference(h / 2) - difference(h)) / 3
}

test_that("half-normal shares equal closed forms inside, outside, on edges and vertices", {
  # Rectangles have products of normal distribution functions; an L-shape is
  # two rectangles; a square with a square hole is their difference, and
  # must come out the same whichever way each ring is listed, as long as
  # the hole's weight is opposite to the outer ring's orientation.
  sigma <- 7
  share <- function(x1, x2, y1, y2, p)
    hn_rectangle(1, sigma, x1, x2, y1, y2, p[, 1], p[, 2]) / (2 * pi * sigma^2)
  points <- rbind(c(10, 10), c(-15, 4), c(60, 70), c(0, 5), c(20, 0), c(0, 0), c(40, 40),
                  c(30, 30), c(30, 20), c(25, 25), with_seed(3L, cbind(runif(30, -20, 60),
                                                                    runif(30, -20, 60))))
  ell <- cbind(c(0, 40, 40, 20, 20, 0, 0), c(0, 0, 20, 20, 40, 40, 0))
  cases <- list(
    list(rings = list(rectangle(0, 40, 0, 40)), weights = 1,
         expected = share(0, 40, 0, 40, points)),
    list(rings = list(rectangle(0, 40, 0, 40, clockwise = TRUE)), weights = -1,
         expected = share(0, 40, 0, 40, points)),
    list(rings = list(ell), weights = 1,
         expected = share(0, 40, 0, 20, points) + share(0, 20, 20, 40, points)),
    list(rings = list(rectangle(0, 40, 0, 40), rectangle(20, 30, 20, 30)), weights = c(1, -1),
         expected = share(0, 40, 0, 40, points) - share(20, 30, 20, 30, points)),
    list(rings = list(rectangle(0, 40, 0, 40, clockwise = TRUE),
                      rectangle(20, 30, 20, 30, clockwise = TRUE)), weights = c(-1, 1),
         expected = share(0, 40, 0, 40, points) - share(20, 30, 20, 30, points)),
    list(rings = list(rectangle(0, 40, 0, 40), rectangle(20, 30, 20, 30, clockwise = TRUE)),
         weights = c(1, 1), expected = share(0, 40, 0, 40, points) - share(20, 30, 20, 30, points)))
  for (i in seq_along(cases)) {
    g <- engine_geometry_of(cases[[i]]$rings, cases[[i]]$weights, points)
    expect_within(engine_share(g, "hn", sigma), cases[[i]]$expected, rel = 1e-12, abs = 1e-15)
  }
})

test_that("half-normal shares of a digitised outline stay within 1e-14 of the mass", {
  # Short edges far from a point take short rules, chosen from a bound on
  # their error; the reference integrates every edge's triangle over its
  # angle to R's tightest tolerance. Points inside, on and near the outline
  # and out to beyond the kernel's reach, for two scales.
  ring <- function(vertices, radius, jitter) {
    angle <- 2 * pi * (seq_len(vertices) - 1) / vertices
    r <- radius + with_seed(9L, stats::runif(vertices, -jitter, jitter))
    v <- cbind(r * cos(angle), r * sin(angle))
    rbind(v, v[1, ])
  }
  outline <- ring(300, 100, 3)
  reference <- function(p, sigma) {
    a <- sweep(outline[-nrow(outline), ], 2, p)
    b <- sweep(outline[-1, ], 2, p)
    cross <- a[, 1] * b[, 2] - a[, 2] * b[, 1]
    e <- b - a
    L <- sqrt(rowSums(e^2))
    d <- abs(cross) / L
    ta <- rowSums(a * e) / L
    tb <- rowSums(b * e) / L
    mass <- vapply(which(cross != 0), function(i) sign(cross[i]) * stats::integrate(
      function(phi) -expm1(-d[i]^2 / (2 * sigma^2 * cos(phi)^2)),
      atan2(ta[i], d[i]), atan2(tb[i], d[i]), rel.tol = 1.2e-14, subdivisions = 1000L)$value, 0)
    sum(mass) / (2 * pi)
  }
  for (sigma in c(4, 12)) {
    distance <- c(-60, -5, -1, 0, 1, 2, 4, 6, 8, 9) * sigma
    points <- cbind(100 + pmax(distance, -100), 0)
    points <- rbind(points, outline[17, ], c(0, 40))
    g <- engine_geometry_of(list(outline), 1, points)
    expected <- apply(points, 1, reference, sigma = sigma)
    expect_within(engine_share(g, "hn", sigma), expected, abs = 1e-14, label = paste("sigma", sigma))
  }
})

test_that("the hazard rate's tabled antiderivative agrees with R's integrate() for any shape", {
  # G(R) = int_0^R k(r) r dr from the table's quintic pieces: its error
  # grows as (z step)^6, which the table's step keeps below 1e-12 of G up
  # to z = 120; the shoulder (near rho = 1) is where it is largest.
  R <- c(0.05, 0.5, 0.9, 0.97, 1, 1.03, 1.1, 1.6, 3, 20, 500)
  for (z in c(1.5, 2, 4, 20, 120)) {
    # the reference sums pieces between the points, each in eighths
    pieces <- vapply(seq_along(R), function(j) {
      lo <- if (j == 1L) 0 else R[j - 1L]
      sum(vapply(seq_len(8), function(i) stats::integrate(
        function(s) -expm1(-s^-z) * s, lo + (R[j] - lo) * (i - 1) / 8, lo + (R[j] - lo) * i / 8,
        rel.tol = 1e-13, subdivisions = 1000L)$value, 0))
    }, 0)
    reference <- cumsum(pieces)
    expect_within(ravelkin:::kernel_integrals("hr", R, 1, z)$G, reference, rel = 1e-12,
                  label = paste("z", z))
  }
})

test_that("the hazard rate stays exact when its shoulder is narrow (large z)", {
  # Fits whose data say little about z run it off to thousands. The
  # shoulder about sigma is then a few 1 / z wide: the table's step and the
  # adaptive rules' pieces must narrow with it. References: the normalisers
  # in closed form (2 int_0^20 k = 2 Gamma(1 - 1/z) less the tail beyond 20,
  # 2 pi int_0^20 k s ds = pi Gamma(1 - 2/z) less its tail), and the share
  # of a transect at a point 10 m off its middle by integrate() with breaks
  # across the shoulder.
  sigma <- 30
  tail <- function(a, z) 20^(a - z) / (z - a) - 20^(a - 2 * z) / (2 * (2 * z - a))
  g <- engine_geometry_of(list(cbind(c(0, 200), c(0, 0))), 1, cbind(100, 10), 1L)
  for (z in c(5, 120, 1000, 5000, 3e4)) {
    norm <- ravelkin:::kernel_integrals("hr", 0, sigma, z)
    expect_within(norm$line, 2 * sigma * (gamma(1 - 1 / z) - tail(1, z)), rel = 1e-14,
                  label = paste("line, z", z))
    expect_within(norm$plane, 2 * pi * sigma^2 * (gamma(1 - 2 / z) / 2 - tail(2, z)),
                  rel = 1e-14, label = paste("plane, z", z))
    k <- function(t) -expm1(-(sqrt(t^2 + 100) / sigma)^(-z))
    r <- sigma * exp(c(-40, -10, -3, -1, 0, 1, 3, 10, 40) / z)
    breaks <- sort(unique(c(0, sqrt(pmax(r^2 - 100, 0)), 100)))
    breaks <- breaks[breaks <= 100]
    half <- sum(vapply(seq_len(length(breaks) - 1L), function(j) stats::integrate(
      k, breaks[j], breaks[j + 1L], rel.tol = 1e-13, subdivisions = 5000L)$value, 0))
    expect_within(engine_share(g, "hr", sigma, z), 2 * half / norm$line, rel = 1e-13,
                  label = paste("transect, z", z))
  }
})

test_that("hazard-rate shares of far detectors agree with direct integrals, derivatives too", {
  # A detector far from a point is read from its moments (a Taylor
  # expansion whose degree a bound on its error chooses), not its edges.
  # The reference integrates the kernel over a rectangle, a triangle with
  # a hole (listed clockwise) and a bent transect by nested integrate() at
  # R's tightest tolerance; shares must agree to 2e-15 (the bound keeps
  # 1e-15), from just far enough to beyond 1,000 sigma, for tails heavier
  # and lighter than the plane's. Their derivatives must match extrapolated
  # differences of the shares.
  sigma <- 10
  kernel <- function(r, z) ravelkin:::detection_kernel("hr", r, sigma, z)
  inner <- function(f, lo, hi) stats::integrate(f, lo, hi, rel.tol = 1e-13)$value
  box <- function(p, z) inner(function(x) vapply(x, function(u) inner(function(y)
    kernel(sqrt((u - p[1])^2 + (y - p[2])^2), z), 0, 25), 0), 0, 40)
  # triangle (0,0), (40,0), (0,30) less the square [5,10]^2
  triangle <- function(p, z) inner(function(x) vapply(x, function(u) inner(function(y)
    kernel(sqrt((u - p[1])^2 + (y - p[2])^2), z), 0, 30 * (1 - u / 40)), 0), 0, 40) -
    inner(function(x) vapply(x, function(u) inner(function(y)
      kernel(sqrt((u - p[1])^2 + (y - p[2])^2), z), 5, 10), 0), 5, 10)
  bend <- cbind(c(0, 30, 45), c(0, 10, -20))
  walk <- function(p, z) sum(vapply(1:2, function(i) {
    a <- bend[i, ]; e <- bend[i + 1, ] - a
    sqrt(sum(e^2)) * inner(function(t) kernel(sqrt((a[1] + t * e[1] - p[1])^2 +
                                                     (a[2] + t * e[2] - p[2])^2), z), 0, 1)
  }, 0))
  shapes <- list(
    list(rings = list(rectangle(0, 40, 0, 25)), weights = 1, dim = 2L, reference = box),
    list(rings = list(cbind(c(0, 40, 0, 0), c(0, 0, 30, 0)), rectangle(5, 10, 5, 10, clockwise = TRUE)),
         weights = c(1, 1), dim = 2L, reference = triangle),
    list(rings = list(bend), weights = 1, dim = 1L, reference = walk))
  angle <- c(0.3, 2, 4.1, 5.5)
  distance <- c(70, 120, 400, 3000, 2e4)
  points <- cbind(20 + rep(distance, each = 4) * cos(angle), 10 + rep(distance, each = 4) * sin(angle))
  for (shape in shapes) for (z in c(1.3, 2.5, 6)) {
    label <- paste(shape$dim, "dimensions, z", z)
    g <- engine_geometry_of(shape$rings, shape$weights, points, shape$dim)
    out <- .Call(ravelkin:::C_engine_shares, g, 1L, sigma, z, integer(0), TRUE, 1L)
    expected <- apply(points, 1, shape$reference, z = z) / out$normaliser[3L - shape$dim]
    expect_within(out$share[1, ], expected, abs = 2e-15, label = label)
    at <- function(s, zz) engine_share(g, "hr", s, zz)
    expect_within(out$slope[1, ], extrapolated(function(s) at(s, z), sigma, 2e-3 * sigma),
                  rel = 1e-7, abs = 1e-14, label = paste(label, "(sigma)"))
    expect_within(out$slopeZ[1, ], extrapolated(function(zz) at(sigma, zz), z, 2e-3 * z),
                  rel = 1e-7, abs = 1e-14, label = paste(label, "(z)"))
  }
})

test_that("far points get finite, non-negative hazards within the kernel's bound", {
  # A million sigma away the edge sum cancels: every function must give a
  # hazard of at least 0, finite, and no more than the detector's size times
  # the kernel at its nearest point over the normaliser.
  sigma <- 2
  square <- rectangle(0, 10, 0, 10)
  line <- cbind(c(0, 10), c(0, 0))
  far <- rbind(c(5, 2e6), c(-2e6, -3e6), c(1e6 * sigma, 5), c(5, 40))
  for (fn in c("hn", "ex", "hr")) {
    z <- if (fn == "hr") 2.5 else NA_real_
    for (shape in list(list(v = square, dim = 2L, size = 100), list(v = line, dim = 1L, size = 10))) {
      g <- engine_geometry_of(list(shape$v), 1, far, shape$dim)
      s <- engine_share(g, fn, sigma, z)
      nearest <- sqrt(pmax(0, far[, 1] - 10, -far[, 1])^2 + pmax(0, far[, 2] - 10, -far[, 2])^2)
      k <- ravelkin:::detection_kernel(fn, nearest, sigma, z)
      norm <- ravelkin:::kernel_integrals(fn, 1, sigma, z)[[if (shape$dim == 2L) "plane" else "line"]]
      expect_true(all(is.finite(s) & s >= 0), label = paste(fn, shape$dim))
      expect_true(all(s <= shape$size * k / norm * (1 + 1e-9) + 1e-300), label = paste(fn, shape$dim))
    }
  }
})

test_that("with sigma far beyond the survey the hazard rate is 1 over every detector", {
  # Within 1e-4 sigma the kernel is 1 to rounding for any of these z: the
  # integral over a detector is its size, and no rule may refine the
  # rounding of anything larger into it.
  sigma <- 1e7
  square <- rectangle(0, 40, 0, 25)
  bend <- cbind(c(0, 30, 45), c(0, 10, -20))
  points <- rbind(c(10, 10), c(0, 0), c(-60, 35), c(200, -150), c(45, -20))
  shapes <- list(list(v = square, dim = 2L, size = 1000),
                 list(v = bend, dim = 1L, size = sqrt(1000) + sqrt(1125)))
  for (z in c(2.5, 4, 60)) for (shape in shapes) {
    g <- engine_geometry_of(list(shape$v), 1, points, shape$dim)
    out <- .Call(ravelkin:::C_engine_shares, g, 1L, sigma, z, integer(0), FALSE, 1L)
    expect_within(out$share[1, ], shape$size / out$normaliser[3L - shape$dim], rel = 1e-12,
                  label = paste("z", z, shape$dim, "dimensions"))
  }
})


test_that("shares do not depend on how an edge is divided, whichever rule each piece takes", {
  # An edge's part is the sum of its pieces' parts exactly. Short pieces far
  # from a point take fixed rules and long or near ones adaptive rules, so
  # dividing every edge into 3 or 17 collinear pieces moves most pairs of
  # point and piece onto another rule: the shares must not move. Points
  # from inside the area to 40 sigma away; the hazard-rate kernel with a
  # tail heavier and lighter than the plane's.
  sigma <- 7
  area <- cbind(c(0, 60, 75, 40, 55, 10, -15, 0), c(0, -10, 30, 35, 80, 70, 40, 0))
  divided <- function(v, pieces) {
    s <- seq(0, 1, length.out = pieces + 1L)[-(pieces + 1L)]
    rbind(do.call(rbind, lapply(seq_len(nrow(v) - 1L), function(i)
      cbind(v[i, 1] + s * (v[i + 1, 1] - v[i, 1]), v[i, 2] + s * (v[i + 1, 2] - v[i, 2])))),
      v[nrow(v), ])
  }
  points <- rbind(expand.grid(x = seq(-40, 120, by = 9.5), y = seq(-40, 120, by = 9.5)),
                  cbind(x = c(300, -200, 30), y = c(20, 250, -230)))
  points <- as.matrix(points)
  kernels <- data.frame(fn = c("hn", "ex", "hr", "hr", "hr"), z = c(NA, NA, 1.5, 3, 8))
  # the area's outline walked as a transect: its legs divide the same way
  for (dimension in 2:1) for (i in seq_len(nrow(kernels))) {
    shares <- lapply(c(1L, 3L, 17L), function(pieces)
      engine_share(engine_geometry_of(list(divided(area, pieces)), 1, points, dimension),
                   kernels$fn[i], sigma, kernels$z[i]))
    for (j in 2:3)
      expect_within(shares[[j]], shares[[1]], rel = 1e-12, abs = 1e-15,
                    label = paste(kernels$fn[i], kernels$z[i], dimension, "dimensions"))
  }
})
test_that("shares' derivatives in sigma and z agree with differences of the shares", {
  # The derivative in sigma comes from the boundary (search areas) or the
  # segments' ends (transects), not from the integrals it is compared with;
  # the hazard rate's derivative in z from a table of its own: central
  # differences extrapolated once (error of order step^4) must match them.
  # An area with a hole and a transect, points inside, outside, far, on an
  # edge and on a vertex; every function, and hazard-rate tails heavier and
  # lighter than the plane's, and one so steep (z = 100) that rho^-z
  # overflows near the centre.
  sigma <- 7
  outer <- cbind(c(0, 60, 75, 40, 55, 10, -15, 0), c(0, -10, 30, 35, 80, 70, 40, 0))
  hole <- rectangle(20, 35, 20, 30, clockwise = TRUE)
  points <- rbind(c(30, 10), c(27, 25), c(-30, 20), c(120, 40), c(30, -5), c(0, 0),
                  c(60, -10), c(20, 25), c(400, 50),
                  with_seed(5L, cbind(runif(20, -30, 90), runif(20, -30, 100))))
  kernels <- data.frame(fn = c("hn", "ex", "hr", "hr", "hr", "hr"),
                        z = c(NA, NA, 1.5, 3, 8, 100))
  shapes <- list(list(rings = list(outer, hole), weights = c(1, 1), dimension = 2L),
                 list(rings = list(outer), weights = 1, dimension = 1L))
  for (shape in shapes) for (i in seq_len(nrow(kernels))) {
    g <- engine_geometry_of(shape$rings, shape$weights, points, shape$dimension)
    at <- function(s) engine_share(g, kernels$fn[i], s, kernels$z[i])
    # the hazard rate's shoulder narrows as 1 / z, and the step with it
    expected <- extrapolated(at, sigma, 2e-3 * sigma * min(1, 8 / kernels$z[i], na.rm = TRUE))
    label <- paste(kernels$fn[i], kernels$z[i], shape$dimension, "dimensions")
    expect_within(sigma * engine_share(g, kernels$fn[i], sigma, kernels$z[i], slope = TRUE),
                  sigma * expected, rel = 1e-7, abs = 1e-10, label = label)
    if (kernels$fn[i] != "hr") next
    z <- kernels$z[i]
    expectedZ <- extrapolated(function(zz) engine_share(g, "hr", sigma, zz), z, 2e-3 * z)
    expect_within(z * engine_share(g, "hr", sigma, z, slope = "z"), z * expectedZ,
                  rel = 1e-7, abs = 1e-10, label = paste(label, "(z)"))
  }
})

test_that("hazards of every function agree with the quadrature path, a digitised outline included", {
  source_outline <- function(vertices) {
    angle <- 2 * pi * (seq_len(vertices) - 1) / vertices
    r <- 500 * (1 + 0.2 * cos(3 * angle + 0.4) + 0.1 * sin(5 * angle)) +
      with_seed(7L, stats::runif(vertices, -8, 8))
    cbind(r * cos(angle), r * sin(angle))
  }
  dets <- survey_detectors(list(ring = source_outline(2000), plot = rectangle(800, 900, 0, 60)),
                           list(walk = cbind(c(-700, -650, -560), c(-100, 0, 60))))
  points <- with_seed(11L, cbind(runif(40, -750, 950), runif(40, -650, 650)))
  for (fn in c("hn", "ex", "hr")) {
    theta <- c(lambda0 = 1, sigma = 40, z = if (fn == "hr") 3)
    exact <- detector_hazards(hazard_setup(dets, points, fn, 2L), theta)
    quadrature <- detector_hazards(hazard_setup(dets, points, fn, 2L, hazards = "quadrature"), theta)
    expect_within(exact$hk, quadrature$hk, rel = 2e-6, abs = 1e-9)
    expect_equal(exact$H, quadrature$H, tolerance = 1e-6)
  }
})

test_that("hazards and histories are identical on any number of threads and any rows", {
  s <- test_survey(seed = 4, spacing = 40)
  theta <- c(lambda0 = 0.7, sigma = 35, z = 3)
  for (fn in c("hn", "hr")) {
    # a point's hazards do not depend on the other points asked for
    setup <- ravelkin:::hazard_setup(s$detections$detectors, s$mask$points, fn, 2L)
    rows <- c(5L, 1L, 17L, nrow(s$mask$points))
    expect_identical(ravelkin:::detector_hazards(setup, theta, rows)$hk,
                     ravelkin:::detector_hazards(setup, theta)$hk[, rows, drop = FALSE])
    design <- ravelkin:::model_design(s$detections, s$mask, fn)
    beta <- c(lambda0.x = log(0.7), sigma.x = log(35), z.x = log(3))
    names(beta) <- sub("x$", "(Intercept)", names(beta))
    beta <- c(`D.(Intercept)` = 0, beta[intersect(names(beta), design$coefNames)])
    values <- lapply(c(1L, 2L), function(nthreads) {
      setup <- ravelkin:::model_setup(s$detections, s$mask, design, nthreads)
      ravelkin:::model_components(setup, beta)[c("logHistories", "esa")]
    })
    expect_identical(values[[1]], values[[2]], label = fn)
  }
})

test_that("a gradient's step in sigma or z takes the integrals along their derivatives", {
  # A probe 1e-6 away in a sigma or z coefficient reuses the integrals just
  # computed, carried along their derivative; it must give the
  # log-likelihood of integrating afresh to the square of the step. Shapes
  # that differ in their detectors (sigma ~ kind) or in sigma alone (h2)
  # each find their own.
  s <- test_survey(seed = 4, spacing = 40)
  cases <- list(
    list(fn = "hn", model = NULL, beta = NULL),
    list(fn = "hr", model = NULL, beta = NULL),
    list(fn = "hn", model = list(sigma ~ kind), beta = c(sigma.kindtransect = 0.2)),
    list(fn = "hn", model = list(sigma ~ h2), beta = c(sigma.h2 = 0.3, pmix = 0.1)))
  for (case in cases) {
    design <- ravelkin:::model_design(s$detections, s$mask, case$fn, case$model)
    setup <- ravelkin:::model_setup(s$detections, s$mask, design, 2L)
    beta <- setNames(numeric(length(design$coefNames)), design$coefNames)
    start <- c(`lambda0.(Intercept)` = log(0.8), `sigma.(Intercept)` = log(38),
               `z.(Intercept)` = log(4), case$beta)
    beta[intersect(names(beta), names(start))] <- start[intersect(names(beta), names(start))]
    evaluator <- ravelkin:::model_evaluator(setup)
    evaluator$components(beta)
    sets <- evaluator$integrals()
    label <- paste(case$fn, deparse(case$model))
    for (name in grep("^(sigma|z)\\.", names(beta), value = TRUE)) {
      step <- replace(beta, seq_along(beta), 0)
      step[[name]] <- 1e-6
      probe <- evaluator$components(beta + step, probe = TRUE)
      fresh <- ravelkin:::model_components(setup, beta + step)
      expect_equal(probe$logHistories, fresh$logHistories, tolerance = 1e-11, label = label)
      expect_equal(probe$esa, fresh$esa, tolerance = 1e-11, label = label)
    }
    expect_identical(evaluator$integrals(), sets, label = label)
    # a step too far for the derivatives integrates (every shape it moves)
    far <- replace(beta, "sigma.(Intercept)", beta[["sigma.(Intercept)"]] + 1e-3)
    evaluator$components(far, probe = TRUE)
    expect_gt(evaluator$integrals(), sets, label = label)
  }
})

test_that("the hazard rate's kernels at the detections' positions, kept and reused, change no value", {
  # The histories keep them for the latest few shapes: read again for a
  # step in lambda0, recomputed once their slot has gone to other shapes,
  # and freed after a fit; every value must be the one computed afresh,
  # whether the logarithms of the distances are kept with them or, where
  # the memory allowed holds one set but not those, not.
  s <- test_survey(seed = 4, spacing = 40, detectfn = "hr", z = 4)
  design <- ravelkin:::model_design(s$detections, s$mask, "hr", NULL)
  setup <- ravelkin:::model_setup(s$detections, s$mask, design, 2L)
  cells <- nrow(s$mask$points) * nrow(s$detections$data)
  beta <- setNames(c(log(3), log(0.8), log(38), log(4)), design$coefNames)
  at <- function(sigma, lambda0 = 0.8)
    replace(beta, c("sigma.(Intercept)", "lambda0.(Intercept)"), log(c(sigma, lambda0)))
  for (bytes in c(128 * 2^20, 24 * cells)) {
    evaluator <- ravelkin:::model_evaluator(setup, recordBytes = bytes)
    same <- function(b, label)
      expect_identical(evaluator$components(b)$logHistories,
                       ravelkin:::model_components(setup, b)$logHistories,
                       label = paste(label, "within", bytes, "bytes"))
    for (sigma in c(38, 30, 34, 42, 46, 50, 54)) same(at(sigma), paste("sigma", sigma))
    same(at(54, 0.9), "lambda0 step")
    same(at(38, 0.7), "first shape, its slot taken since")
    evaluator$release()
    same(at(46, 0.6), "after release")
  }
})

test_that("the Hessian's cross terms of sigma and z carry integrals and agree with integrating them", {
  # Corners of two shape coefficients take the integrals of one's step
  # carried along the other's: they must give the Hessian of integrating
  # every corner, to the differences' own error (about 1e-6), and take no
  # sets of their own. Carried from one end of the first step for both
  # ends, the cross term is off by several percent.
  s <- test_survey(seed = 4, spacing = 40)
  cases <- list(
    list(fn = "hr", model = NULL, beta = NULL),
    list(fn = "hn", model = list(sigma ~ kind), beta = c(sigma.kindtransect = 0.2)))
  for (case in cases) {
    design <- ravelkin:::model_design(s$detections, s$mask, case$fn, case$model)
    setup <- ravelkin:::model_setup(s$detections, s$mask, design, 2L)
    beta <- setNames(numeric(length(design$coefNames)), design$coefNames)
    start <- c(`D.(Intercept)` = log(3), `lambda0.(Intercept)` = log(0.8),
               `sigma.(Intercept)` = log(38), `z.(Intercept)` = log(4), case$beta)
    beta[intersect(names(beta), names(start))] <- start[intersect(names(beta), names(start))]
    evaluator <- ravelkin:::model_evaluator(setup)
    evaluator$slopes(FALSE)
    f <- function(b, around = NULL, slopes = FALSE)
      ravelkin:::model_loglik(evaluator$components(b, FALSE, around, slopes), "full",
                              b[["D.(Intercept)"]])
    shape <- grepl("^(sigma|z)\\.", names(beta))
    carried <- ravelkin:::numeric_hessian(f, beta, 1e-3, shape, exact = TRUE)
    label <- paste(case$fn, deparse(case$model))
    # as many sets as the centre and the steps of single coefficients take
    single <- ravelkin:::model_evaluator(setup)
    single$slopes(FALSE)
    single$components(beta)
    for (j in which(shape)) for (h in c(-1e-3, 1e-3))
      single$components(replace(beta, j, beta[[j]] + h))
    expect_identical(evaluator$integrals(), single$integrals(), label = label)
    integrated <- ravelkin:::numeric_hessian(function(b, ...) f(b), beta, 1e-3)
    expect_equal(carried, integrated, tolerance = 1e-5, label = label)
  }
})

test_that("the log-likelihood of every function, type and model agrees with the quadrature path", {
  # The quadrature keeps each integral to 1e-6 relative; the log-likelihood
  # through the engine must agree with it to about that.
  s <- test_survey(seed = 2, spacing = 40)
  base <- c(`lambda0.(Intercept)` = log(0.8), `sigma.(Intercept)` = log(38),
            `z.(Intercept)` = log(4))
  cases <- list(
    list(fn = "hn"), list(fn = "ex"), list(fn = "hr"),
    list(fn = "hn", type = "binary"), list(fn = "hr", type = "binary"),
    list(fn = "ex", type = "exclusive"), list(fn = "hn", type = "exclusive"),
    list(fn = "hn", model = list(lambda0 ~ b), beta = c(lambda0.b = 0.4)),
    list(fn = "hn", type = "binary", model = list(lambda0 ~ b), beta = c(lambda0.b = 0.4)),
    list(fn = "hn", model = list(lambda0 ~ h2, sigma ~ h2),
         beta = c(lambda0.h2 = -1, sigma.h2 = 0.3, pmix = 0.2)),
    list(fn = "hn", model = list(sigma ~ kind, lambda0 ~ t),
         beta = c(sigma.kindtransect = 0.2, lambda0.t2 = 0.1)),
    list(fn = "hn", model = list(D ~ x), beta = c(D.x = 0.3)))
  for (case in cases) {
    detections <- s$detections
    if (!is.null(case$type)) {
      dets <- s$detectors
      dets$type <- case$type
      detections <- simulate_survey(dets, s$mask, 3, 1, 40, seed = 3)
    }
    value <- vapply(c("exact", "quadrature"), function(hazards) {
      design <- ravelkin:::model_design(detections, s$mask, case$fn, case$model)
      setup <- ravelkin:::model_setup(detections, s$mask, design, 2L, hazards = hazards)
      beta <- setNames(numeric(length(design$coefNames)), design$coefNames)
      shared <- intersect(names(beta), c(names(base), names(case$beta)))
      beta[shared] <- c(base, case$beta)[shared]
      ravelkin:::model_loglik(ravelkin:::model_components(setup, beta), "full")
    }, 0)
    expect_equal(value[["exact"]], value[["quadrature"]], tolerance = 1e-6,
                 label = paste(case$fn, case$type, deparse(case$model)))
  }
})

test_that("fits through the engine and the quadrature agree, sessions included", {
  skip_on_cran()
  s <- test_survey(seed = 5, spacing = 40)
  two <- survey_sessions(a = s$detections,
                         b = simulate_survey(s$detectors, s$mask, 3, 1, 40, seed = 6))
  cases <- list(list(detections = s$detections, fn = "hn", model = NULL),
                list(detections = s$detections, fn = "hr", model = NULL),
                list(detections = two, fn = "hn", model = list(D ~ session)))
  for (case in cases) {
    fits <- lapply(c("exact", "quadrature"), function(hazards)
      suppressWarnings(fit_density(case$detections, s$mask, detectfn = case$fn,
                                   model = case$model, nthreads = 2,
                                   control = list(hazards = hazards))))
    label <- paste(case$fn, deparse(case$model))
    # the quadrature's error moves the optimum in flat directions by a few
    # thousandths of a standard error; a fault would move it by about one
    se <- sqrt(diag(vcov(fits[[1]])))
    expect_within(coef(fits[[1]]), coef(fits[[2]]), abs = 0.02 * se)
    expect_equal(logLik(fits[[1]])[[1]], logLik(fits[[2]])[[1]], tolerance = 1e-6, label = label)
    expect_equal(se, sqrt(diag(vcov(fits[[2]]))), tolerance = 0.02, label = label)
  }
})

test_that("the engine's geometry survives saving and restoring a setup", {
  s <- test_survey(seed = 4, spacing = 40)
  setup <- hazard_setup(s$detectors, s$mask$points, "hn")
  before <- detector_hazards(setup, c(lambda0 = 1, sigma = 30))
  restored <- unserialize(serialize(setup, NULL))
  expect_identical(detector_hazards(restored, c(lambda0 = 1, sigma = 30)), before)
})

test_that("the engine refuses malformed input before any work", {
  square <- rectangle(0, 10, 0, 10)
  edges <- cbind(square[-5, 1], square[-5, 2], square[-1, 1], square[-1, 2])
  geometry <- function(edges = edges0, weight = rep(1, 4), start = c(0L, 4L), dimension = 2L,
                       points = matrix(0, 1L, 2L))
    .Call(ravelkin:::C_engine_geometry, edges, weight, start, dimension, points, 1L)
  edges0 <- edges
  cases <- list(
    list(args = list(edges = edges[, 1:3]), message = "`edges` must have 4 columns"),
    list(args = list(weight = rep(2, 4)), message = "`weight` must be 1 or -1"),
    list(args = list(start = c(0L, 3L)), message = "`start` must run from 0"),
    list(args = list(dimension = 3L), message = "`dimension` must be 1 or 2"),
    list(args = list(points = matrix(NaN, 1L, 2L)), message = "`points` must be finite"),
    list(args = list(edges = replace(edges, 2, NA)), message = "`edges` must be finite"))
  for (case in cases) expect_error(do.call(geometry, case$args), case$message, fixed = TRUE)
  g <- geometry()
  expect_error(.Call(ravelkin:::C_engine_shares, g, 7L, 1, NA_real_, integer(0), FALSE, 1L),
               "`code` must be 0")
  expect_error(.Call(ravelkin:::C_engine_shares, g, 0L, 1, NA_real_, 5L, FALSE, 1L),
               "`detectors` must number detectors")
  expect_error(.Call(ravelkin:::C_engine_shares, list(), 0L, 1, NA_real_, integer(0), FALSE, 1L),
               "not an engine geometry")
  # shapes no fit can use give NaN hazards, not an error or a hang
  expect_true(all(is.nan(engine_share(g, "hn", -1))))
  expect_true(all(is.nan(engine_share(g, "hr", 1, NA_real_))))
})

test_that("the engine is a library of its own, reachable only through its registered routines", {
  routines <- getDLLRegisteredRoutines("ravelkinengine")$.Call
  expect_true(all(grepl("^engine_", vapply(routines, `[[`, "", "name"))))
  expect_false(is.loaded("engine_shares", PACKAGE = "ravelkin"))
  expect_error(.Call("historyLogSum", PACKAGE = "ravelkinengine"))
})
