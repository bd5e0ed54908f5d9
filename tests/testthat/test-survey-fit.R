# The whole chain on simulated surveys: the simulator against the integrated
# hazards, the likelihood's pieces against each other, and the fit against
# the truth.

test_that("simulated detection counts match the integrated hazards, detector by detector", {
  # Given the centres, each detector's total count over the survey is Poisson
  # with mean sum over animals and occasions of effort x hk(centre), hk from
  # makegkPolygoncpp at the centres. z = (observed - expected) / sqrt(expected)
  # is then about standard normal; |z| < 4 fails with probability about 6e-5
  # per detector for a correct simulator, while a wrong normalisation (a
  # factor 2 in lambda0, a wrong integral along transects, cues kept outside
  # a non-convex polygon's notch) moves z by tens.
  design <- ravelkin:::example_design(nonconvex = TRUE, spacing = 50)
  sim <- ravelkin:::simulate_survey(design, density = 4, lambda0 = 1.5, sigma = 50,
                                    seed = 11)
  effort <- ravelkin:::design_effort(design)
  for (group in design$groups) {
    hk <- ravelkin::makegkPolygoncpp(14L, group$dimension, group$convex, 1L, 2L,
                                     cbind(1.5, 50), group$vertexStart,
                                     group$vertices, sim$centres)$hk
    hk <- matrix(hk, length(group$shapes))            # detector x animal
    expected <- rowSums(hk) * rowSums(effort[group$detectors, , drop = FALSE])
    observed <- tabulate(sim$detections$detector, design$detectors)[group$detectors]
    z <- (observed - expected) / sqrt(expected)
    expect_true(all(expected > 50), info = group$label)
    expect_true(all(abs(z) < 4), info = paste(group$label, "z =", toString(round(z, 2))))
  }
  # Every recorded position lies on its detector.
  shapes <- unlist(lapply(design$groups, `[[`, "shapes"), recursive = FALSE)
  kinds <- unlist(lapply(design$groups, function(g) rep(g$kind, length(g$shapes))))
  d <- sim$detections
  onDetector <- mapply(function(x, y, k) {
    if (kinds[k] == "polygon") ravelkin:::point_in_polygon(x, y, shapes[[k]])
    else ravelkin:::distance_to_polyline(x, y, shapes[[k]]) < 1e-9
  }, d$x, d$y, d$detector)
  expect_true(all(onDetector))
})

test_that("the likelihood's pieces agree across routines", {
  design <- ravelkin:::example_design(nonconvex = FALSE, spacing = 50)
  sim <- ravelkin:::simulate_survey(design, density = 2, lambda0 = 1.2, sigma = 50,
                                    seed = 5)
  histories <- ravelkin:::capture_histories(sim$detections, design)
  mask <- design$mask
  # hdot from one column of total effort per detector equals the sum over
  # occasions and detectors of effort x hk from makegkPolygoncpp.
  hdot <- ravelkin:::total_hazard(1.2, 50, design, mask, 2L)
  arrays <- ravelkin:::detection_arrays(1.2, 50, design, mask, 2L)
  effort <- rowSums(histories$effort)
  fromArrays <- Reduce(`+`, lapply(design$groups, function(g) {
    hk <- matrix(arrays$detArray[g$parameterRow, g$detectors, ], length(g$detectors))
    colSums(hk * effort[g$detectors])
  }))
  expect_equal(hdot, fromArrays, tolerance = 1e-6)
  # The log-scale routine over the whole mask and the natural-scale routine
  # give the same log history probabilities.
  logScale <- ravelkin:::history_loglik(histories, arrays, mask, 2L, scale = "log")
  natural <- ravelkin:::history_loglik(histories, arrays, mask, 2L, scale = "natural")
  expect_true(all(is.finite(logScale)))
  expect_equal(logScale, natural, tolerance = 1e-10)
  # Each animal's activity-centre probabilities from polygonfxicpp sum to its
  # history probability.
  fxi <- do.call(ravelkin::polygonfxicpp, c(
    list(nIndividuals = histories$n, fncode = 14L, grain = 1L, nthreads = 2L),
    ravelkin:::history_inputs(histories, arrays, mask)))
  expect_equal(log(rowSums(fxi)), natural, tolerance = 1e-10)
})

test_that("the fit recovers density, lambda0 and sigma within 3 standard errors", {
  skip_on_cran() # a full maximisation
  # Convex search areas and transects (the non-convex path is too slow for a
  # test), a mask of 40 m spacing (0.8 sigma) and a population of about 280
  # animals, of which about 140 are detected. Estimates on the log scale are
  # close to normal with the standard errors from the Hessian (about 9% for
  # density, 6% for lambda0, 3% for sigma); each lies within 3 of them with
  # probability 0.997, all three with probability about 0.99. Over 16 seeds
  # the estimates averaged 2.96, 1.20 and 49.8. Gross faults in the chain
  # move an estimate well beyond 3 standard errors: swapping the polygons'
  # and transects' normalising integrals moves sigma by 5, recorded
  # positions misplaced by one row move it by 30. Smaller faults (effort 1
  # instead of 2 on one walk) stay within them; the test above checks
  # effort.
  design <- ravelkin:::example_design(nonconvex = FALSE, spacing = 40)
  truth <- c(density = 3, lambda0 = 1.2, sigma = 50)
  sim <- ravelkin:::simulate_survey(design, truth[["density"]], truth[["lambda0"]],
                                    truth[["sigma"]], seed = 3)
  histories <- ravelkin:::capture_histories(sim$detections, design)
  fit <- ravelkin:::fit_survey(design, histories,
                               ravelkin:::start_values(sim$detections),
                               nthreads = 2L, verbose = FALSE)
  expect_identical(fit$convergence, 0L)
  se <- sqrt(diag(fit$covariance))
  expect_true(all(is.finite(se) & se > 0))
  z <- (fit$beta - log(truth)) / se
  expect_true(all(abs(z) < 3),
              info = paste("estimates", toString(signif(exp(fit$beta), 4)),
                           "z", toString(round(z, 2))))
})
