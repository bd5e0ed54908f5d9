# The likelihood against one computed independently from closed forms, and
# its invariance to threads and to how the mask is split.

test_that("the log-likelihood equals an independent closed-form computation", {
  # A square searched on two occasions and a straight transect walked on the
  # second: the half-normal hazard over each has a closed form in pnorm, and
  # the density of a recorded position is the kernel over its integral.
  square <- cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))
  line <- cbind(c(0, 200), c(200, 200))
  dets <- survey_detectors(list(sq = square), list(ln = line),
                           usage = rbind(c(1, 1), c(0, 2)))
  mask <- as_survey_mask(expand.grid(x = seq(-50, 250, 50), y = seq(-50, 250, 50)))
  obs <- survey_detections(data.frame(
    animal = c(1, 1, 1, 2, 3, 3), occasion = c(1, 2, 2, 2, 1, 2),
    detector = c("sq", "sq", "ln", "ln", "sq", "sq"),
    x = c(20, 60, 30, 150, 90, 80), y = c(30, 70, 200, 200, 95, 60)), dets)
  lambda0 <- 0.7; sigma <- 45; D <- 2
  mx <- mask$points[, 1]; my <- mask$points[, 2]
  hkSquare <- lambda0 * (pnorm((100 - mx) / sigma) - pnorm(-mx / sigma)) *
    (pnorm((100 - my) / sigma) - pnorm(-my / sigma))
  hkLine <- lambda0 * exp(-(200 - my)^2 / (2 * sigma^2)) *
    (pnorm((200 - mx) / sigma) - pnorm(-mx / sigma))
  kernelIntegral <- list(sq = 2 * pi * sigma^2 * hkSquare / lambda0,
                         ln = sqrt(2 * pi) * sigma * hkLine / lambda0)
  hk <- list(sq = hkSquare, ln = hkLine)
  usage <- dets$usage
  history <- function(a) {
    rows <- obs$data[obs$data$animal == a, ]
    p <- rep(1, nrow(mask$points))
    for (k in c("sq", "ln")) for (s in 1:2) if (usage[k, s] > 0) {
      here <- rows[rows$detector == k & rows$occasion == s, ]
      p <- p * dpois(nrow(here), usage[k, s] * hk[[k]])
      for (j in seq_len(nrow(here))) {
        d2 <- (here$x[j] - mx)^2 + (here$y[j] - my)^2
        p <- p * exp(-d2 / (2 * sigma^2)) / kernelIntegral[[k]]
      }
    }
    log(sum(mask$area * p))
  }
  esa <- sum(mask$area * (1 - exp(-(2 * hkSquare + 2 * hkLine))))
  expected <- 3 * log(D) + sum(sapply(c(1, 2, 3), history)) - D * esa - lgamma(4)

  # the engine's hazards are exact; the quadrature's keep to 1e-6
  for (path in list(list(hazards = "exact", tolerance = 1e-11),
                    list(hazards = "quadrature", tolerance = 1e-6))) {
    setup <- ravelkin:::likelihood_setup(obs, mask, "hn", nthreads = 1L, hazards = path$hazards)
    components <- ravelkin:::likelihood_components(setup, c(lambda0, sigma))
    expect_equal(components$esa, esa, tolerance = path$tolerance, label = path$hazards)
    expect_equal(ravelkin:::density_loglik(D, components), expected,
                 tolerance = path$tolerance, label = path$hazards)
  }
})

test_that("evaluations are identical on any number of threads and any split of the mask", {
  s <- test_survey(spacing = 40)
  for (hazards in c("exact", "quadrature")) {
  one <- ravelkin:::likelihood_setup(s$detections, s$mask, "hn", nthreads = 1L, hazards = hazards)
  two <- ravelkin:::likelihood_setup(s$detections, s$mask, "hn", nthreads = 2L, hazards = hazards)
  theta <- c(0.8, 35)
  whole <- ravelkin:::detector_hazards(one, theta)
  M <- nrow(s$mask$points)
  halves <- lapply(split(seq_len(M), rep(1:2, length.out = M)), function(rows)
    ravelkin:::detector_hazards(two, theta, rows))
  joined <- whole$hk
  joined[, seq(1, M, 2)] <- halves[[1]]$hk
  joined[, seq(2, M, 2)] <- halves[[2]]$hk
  expect_identical(joined, whole$hk)
  expect_identical(ravelkin:::likelihood_components(one, theta),
                   ravelkin:::likelihood_components(two, theta))
  }
})

test_that("pairs are skipped only where the hazard is below 1e-30 lambda0", {
  # A long thin strip far from most of a wide mask: skipped pairs must be
  # those whose integral is negligible, and the rest are integrated in full.
  dets <- survey_detectors(list(strip = cbind(c(0, 400, 400, 0), c(0, 0, 10, 10))))
  mask <- as_survey_mask(expand.grid(x = seq(-1500, 1900, 100), y = seq(-1500, 1500, 100)))
  obs <- survey_detections(data.frame(animal = 1, occasion = 1, detector = 1, x = 5, y = 5), dets)
  for (fn in c("hn", "ex")) {
    setup <- ravelkin:::likelihood_setup(obs, mask, fn, nthreads = 2L, hazards = "quadrature")
    theta <- c(2, 30)
    skipped <- ravelkin:::detector_hazards(setup, theta)$hk
    full <- makegkPolygoncpp(ravelkin:::detection_functions[[fn]], 2L, TRUE, 1L, 2L,
                             cbind(2, 30), setup$units[[1]]$vertexStart,
                             setup$units[[1]]$vertices, mask$points)$hk
    expect_true(any(skipped == 0 & full > 0), info = fn)
    expect_true(all(full[skipped == 0] < 1e-30 * 2), info = fn)
    expect_identical(skipped[skipped > 0], full[skipped > 0], info = fn)
  }
})

test_that("the history routines agree with each other on the fit's inputs", {
  # The log-scale routine over each animal's own mask points, the
  # natural-scale routine over the whole mask, and the row sums of the
  # activity-centre routine give the same history probabilities.
  s <- test_survey(seed = 3, spacing = 40)
  setup <- ravelkin:::likelihood_setup(s$detections, s$mask, "hn", nthreads = 2L)
  theta <- c(1, 40)
  hazards <- ravelkin:::detector_hazards(setup, theta)
  logScale <- ravelkin:::history_logprob(setup, theta, hazards)
  args <- ravelkin:::history_inputs(setup, theta, hazards)
  natural <- log(do.call(polygonhistoriescpp, c(args, list(debug = 0L))))
  expect_true(all(is.finite(logScale)))
  expect_equal(logScale, natural, tolerance = 1e-10)
  expect_equal(log(rowSums(do.call(polygonfxicpp, args))), natural, tolerance = 1e-10)
})
