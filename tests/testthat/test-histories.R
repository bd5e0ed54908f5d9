# The three capture-history routines: hand-worked histories, agreement with
# the R reference over random inputs, cross-checks between the routines,
# edge cases and errors.

# TRUE when some element differs by more than a millionth of its size
differs <- function(a, b) any(abs(a - b) > 1e-6 * abs(b))

# regular expression matching exactly the message `msg`
exact <- function(msg) paste0("^", gsub("([][{}()+*^$|\\\\?.])", "\\\\\\1", msg), "$")

# A fixture written out by hand: defaults for everything a test leaves out.
hand_fixture <- function(captures, parIndex, positionStart, positions, detArray,
                         H, gsbval, maskPoints, effort, binomN = 0L, n = 1L,
                         fncode = 14L, cutoff = 1e-30,
                         maskWeight = matrix(1, nrow(maskPoints), 1),
                         hazardSum = matrix(1, nrow(maskPoints), 1),
                         hazardColumn = matrix(0L, n, ncol(effort))) {
  M <- nrow(maskPoints)
  list(nIndividuals = as.integer(n), fncode = as.integer(fncode), cutoff = cutoff,
       binomN = as.integer(binomN), captures = as.integer(captures),
       positions = positions, positionStart = as.integer(positionStart),
       weightColumn = integer(n), detArray = detArray, H = H, gsbval = gsbval,
       spareMatrix = matrix(0, 1, 1), maskPoints = maskPoints,
       maskWeight = maskWeight, parIndex = as.integer(parIndex), effort = effort,
       hazardSum = hazardSum, hazardColumn = hazardColumn,
       subsetPoints = seq_len(M) - 1L, subsetStart = c(0L, M),
       subsetOf = integer(n))
}

# Each routine against a value of P (the weighted history probability) per
# individual, computed by hand. fxi is checked for one mask point.
expect_history_value <- function(fx, P, tolerance = 1e-14) {
  expect_equal(call_histories(fx), P, tolerance = tolerance)
  expect_equal(call_fxi(fx), matrix(P, ncol = 1), tolerance = tolerance)
  for (lse in c(FALSE, TRUE)) for (ls in c(FALSE, TRUE)) {
    expect_equal(call_histories2(fx, lse, ls), log(P), tolerance = tolerance,
                 label = sprintf("log form (logSumExp %s, logScale %s)", lse, ls))
  }
}

expect_matches_reference <- function(fx, what) {
  expect_equal(call_histories(fx), ref_histories(fx), tolerance = 1e-12,
               label = paste("polygonhistoriescpp,", what))
  expect_equal(call_fxi(fx), ref_fxi(fx), tolerance = 1e-12,
               label = paste("polygonfxicpp,", what))
  for (lse in c(FALSE, TRUE)) for (ls in c(FALSE, TRUE)) {
    expect_equal(call_histories2(fx, lse, ls), ref_histories2(fx, lse, ls),
                 tolerance = 1e-12,
                 label = sprintf("polygonhistories2cpp (logSumExp %s, logScale %s), %s",
                                 lse, ls, what))
  }
}

test_that("a Poisson history with two recorded positions matches its hand value", {
  # lambda = effort * g = 0.3 and count 2: p = 0.3^2 exp(-0.3) / 2. Each
  # position lies at distance 1 from the mask point: hazard 2 exp(-0.5),
  # divided by g / lambda0 * H = 0.6. Mask weight 2. The second occasion's
  # detector is not in use, so its count of 1 contributes nothing.
  fx <- hand_fixture(captures = c(2, 1), parIndex = c(1, 0),
                     positionStart = c(0, 2),
                     positions = rbind(c(1, 0), c(0, 1), c(5, 5)),
                     detArray = 0.3, H = 4, gsbval = rbind(c(2, 1, 1)),
                     maskPoints = rbind(c(0, 0)), effort = matrix(1, 1, 2),
                     binomN = c(0, 0), maskWeight = matrix(2, 1, 1))
  expect_history_value(fx, exp(-1.3))
})

test_that("an exclusive history matches its hand value, with and without removal", {
  # Occasion 0: detected at detector 2, total hazard 1.5, detector hazard 0.6:
  # p = (1 - exp(-1.5)) * 0.6 / 1.5; the position sits on the mask point, so
  # its hazard is lambda0 = 2, divided by 0.6 / 2 * 3 = 0.9. Occasion 1: not
  # detected, total hazard 0.5.
  base <- hand_fixture(captures = c(2, 0), parIndex = c(1, 1, 1, 1),
                       positionStart = c(0, 0, 0, 0), positions = rbind(c(3, 3)),
                       detArray = c(0.9, 0.6), H = 3, gsbval = rbind(c(2, 1, 1)),
                       maskPoints = rbind(c(3, 3)), effort = matrix(1, 2, 2),
                       binomN = -1L, fncode = 16L,
                       hazardSum = matrix(c(1.5, 0.5), 1, 2),
                       hazardColumn = matrix(c(0L, 1L), 1, 2))
  detected <- 0.4 * (1 - exp(-1.5)) * 2 / 0.9
  cases <- list(
    list(captures = c(2, 0), parIndex = c(1, 1, 1, 1), P = detected * exp(-0.5)),
    list(captures = c(-2, 0), parIndex = c(1, 1, 1, 1), P = detected),
    list(captures = c(2, 0), parIndex = c(1, 1, 0, 1), P = exp(-0.5)),
    list(captures = c(-2, 0), parIndex = c(1, 1, -1, 1), P = 1),
    list(captures = c(0, 0), parIndex = c(0, 0, 0, 0), P = exp(-2)))
  for (case in cases) {
    fx <- base
    fx$captures <- as.integer(case$captures)
    fx$parIndex <- as.integer(case$parIndex)
    expect_history_value(fx, case$P)
  }
})

test_that("a running value exactly equal to cutoff gets no position factor", {
  # binomN 1 with effort 1 is one trial, so a count of 1 has probability
  # g = 0.25 exactly; the position factor is 1 / (0.25 / 1 * 2) = 2.
  fx <- hand_fixture(captures = 1, parIndex = 1, positionStart = 0,
                     positions = rbind(c(4, 4)), detArray = 0.25, H = 2,
                     gsbval = rbind(c(1, 1)), maskPoints = rbind(c(4, 4)),
                     effort = matrix(1, 1, 1), binomN = 1L, fncode = 16L)
  fx$cutoff <- 0.25
  expect_identical(call_histories(fx), 0.25)
  expect_identical(call_fxi(fx), matrix(0.25))
  expect_equal(call_histories2(fx, FALSE, FALSE), log(0.25))
  expect_equal(call_histories2(fx, TRUE, FALSE), log(0.25))
  # the log scale never tests cutoff
  expect_equal(call_histories2(fx, FALSE, TRUE), log(0.5))
  expect_equal(call_histories2(fx, TRUE, TRUE), log(0.5))
  fx$cutoff <- 0.2499
  expect_identical(call_histories(fx), 0.5)
  expect_equal(call_histories2(fx, FALSE, FALSE), log(0.5))

  # exclusive data: the detection probability itself as cutoff
  ex <- hand_fixture(captures = 1, parIndex = 1, positionStart = 0,
                     positions = rbind(c(4, 4)), detArray = 0.25, H = 2,
                     gsbval = rbind(c(1, 1)), maskPoints = rbind(c(4, 4)),
                     effort = matrix(1, 1, 1), binomN = -1L, fncode = 16L,
                     hazardSum = matrix(0.4, 1, 1))
  p <- (1 - exp(-0.4)) * 1 * 0.25 / 0.4
  ex$cutoff <- p
  expect_identical(call_histories(ex), p)
  expect_identical(call_fxi(ex), matrix(p))
  ex$cutoff <- p * (1 - 1e-9)
  expect_equal(call_histories(ex), 2 * p, tolerance = 1e-15)
})

history_models <- list(poisson = 0L, binomial_effort = 1L, binomial_3 = 3L,
                       mixed = c(0L, 1L, 2L), exclusive = -1L,
                       exclusive_more_codes = c(-1L, 4L, -3L))

test_that("the routines agree with the reference on random histories", {
  for (code in 14:19) {
    for (model in names(history_models)) {
      seed <- 100 * code + match(model, names(history_models))
      fx <- make_fixture(n = 4, S = 3, K = 2, M = 6, C = 2, fncode = code,
                         binomN = history_models[[model]], seed = seed)
      expect_matches_reference(fx, sprintf("code %d, %s", code, model))
    }
  }
})

test_that("the routines agree with the reference where cutoff bites", {
  for (model in c("poisson", "binomial_3", "exclusive")) {
    fx <- make_fixture(n = 5, S = 3, K = 3, M = 6, C = 2, fncode = 14L,
                       binomN = history_models[[model]], seed = 7, cutoff = 0.02)
    # the cutoff must change the result for this fixture to mean anything
    low <- fx
    low$cutoff <- 0
    expect_true(differs(ref_histories(fx), ref_histories(low)))
    expect_matches_reference(fx, paste("cutoff 0.02,", model))
  }
})

test_that("histories on detection arrays of real polygons and transects agree", {
  for (kind in c("polygon", "transect")) {
    layout <- detector_layout(kind)
    for (code in c(14L, 17L, 18L)) {
      for (model in c("poisson", "binomial_3", "exclusive")) {
        fx <- make_fixture(n = 3, S = 3, C = 2, fncode = code,
                           binomN = history_models[[model]], seed = code,
                           layout = layout)
        expect_true(all(is.finite(call_histories(fx))))
        expect_matches_reference(fx, sprintf("%s, code %d, %s", kind, code, model))
      }
    }
  }
})

test_that("row sums of the location densities are the history probabilities", {
  for (model in names(history_models)) {
    fx <- make_fixture(n = 5, S = 3, K = 2, M = 7, fncode = 15L,
                       binomN = history_models[[model]], seed = 3)
    fxi <- call_fxi(fx)
    expect_identical(dim(fxi), c(5L, 7L))
    expect_identical(apply(fxi, 1, seq_sum), call_histories(fx), label = model)
  }
})

test_that("the log form over the whole mask is the log of the history probability", {
  # cutoff 0: the natural scale applies every position factor, as the log
  # scale does; random detection values keep every probability positive
  for (code in c(14L, 18L)) {
    for (model in names(history_models)) {
      fx <- make_fixture(n = 5, S = 3, K = 2, M = 6, fncode = code,
                         binomN = history_models[[model]], seed = 11, cutoff = 0)
      fx$subsetOf[] <- 0L   # list 0 is the whole mask
      expected <- log(call_histories(fx))
      expect_true(all(is.finite(expected)))
      for (lse in c(FALSE, TRUE)) for (ls in c(FALSE, TRUE)) {
        expect_equal(call_histories2(fx, lse, ls), expected, tolerance = 1e-12,
                     label = sprintf("code %d, %s, logSumExp %s, logScale %s",
                                     code, model, lse, ls))
      }
    }
  }
})

test_that("results do not depend on the number of threads or the grain", {
  settings <- list(c(2, 1), c(4, 1), c(2, 3), c(4, 2), c(0, 1), c(-1, 5))
  for (model in c("poisson", "mixed", "exclusive")) {
    fx <- make_fixture(n = 9, S = 3, K = 2, M = 6, fncode = 19L,
                       binomN = history_models[[model]], seed = 21, cutoff = 1e-3)
    one <- list(call_histories(fx), call_fxi(fx), call_histories2(fx, TRUE, TRUE),
                call_histories2(fx, FALSE, FALSE))
    for (st in settings) {
      many <- list(call_histories(fx, st[1], st[2]), call_fxi(fx, st[1], st[2]),
                   call_histories2(fx, TRUE, TRUE, st[1], st[2]),
                   call_histories2(fx, FALSE, FALSE, st[1], st[2]))
      expect_identical(many, one, label = sprintf("%s, nthreads %d, grain %d",
                                                 model, st[1], st[2]))
    }
  }
})

test_that("empty ranges and empty layouts give the documented results", {
  for (nthreads in c(1L, 4L)) {
    for (model in c("poisson", "exclusive")) {
      binomN <- history_models[[model]]
      # no individuals
      fx <- make_fixture(n = 0, M = 4, binomN = binomN)
      expect_identical(call_histories(fx, nthreads), numeric(0))
      expect_identical(call_histories2(fx, TRUE, TRUE, nthreads), numeric(0))
      expect_identical(call_fxi(fx, nthreads), matrix(0, 0, 4))
      # no mask points
      fx <- make_fixture(n = 3, M = 0, binomN = binomN)
      expect_identical(call_histories(fx, nthreads), rep(0, 3))
      expect_identical(call_fxi(fx, nthreads), matrix(0, 3, 0))
      expect_identical(call_histories2(fx, FALSE, TRUE, nthreads), rep(-Inf, 3))
    }
    # count data without occasions or without detectors: the mask weights
    for (dims in list(c(S = 0, K = 2), c(S = 3, K = 0))) {
      fx <- make_fixture(n = 3, S = dims[["S"]], K = dims[["K"]], M = 5, binomN = 2L)
      weights <- vapply(0:2, function(i) seq_sum(ref_weights(fx, i)), numeric(1))
      expect_equal(call_histories(fx, nthreads), weights, tolerance = 1e-15)
      expect_equal(call_histories2(fx, TRUE, TRUE, nthreads), ref_histories2(fx, TRUE, TRUE),
                   tolerance = 1e-12)
      expect_equal(call_fxi(fx, nthreads), ref_fxi(fx), tolerance = 1e-15)
    }
    # exclusive data without detectors: only the no-detection factors
    fx <- make_fixture(n = 3, S = 3, K = 0, M = 5, binomN = -1L)
    expect_matches_reference(fx, "exclusive, no detectors")
  }
})

test_that("detectors not in use contribute nothing", {
  for (model in c("poisson", "binomial_3", "exclusive")) {
    fx <- make_fixture(n = 4, S = 3, K = 2, M = 5, binomN = history_models[[model]],
                       seed = 5, removal = FALSE)
    expect_true(any(fx$captures != 0))
    fx$parIndex[] <- c(0L, -1L, -5L)
    # count data: the mask weights; exclusive data: only the occasions
    # without detection have a factor
    expected <- vapply(0:3, function(i) {
      values <- rep(1, 5)
      if (model == "exclusive") for (s in 0:2) {
        if (fx$captures[i + 4 * s + 1] == 0) {
          values <- values * exp(-fx$hazardSum[, fx$hazardColumn[i + 1, s + 1] + 1])
        }
      }
      seq_sum(values * ref_weights(fx, i))
    }, numeric(1))
    expect_equal(call_histories(fx), expected, tolerance = 1e-14)
    expect_matches_reference(fx, paste("unused detectors,", model))
  }
})

# r positions spread over the mask's region
grid_positions <- function(r) cbind(seq_len(r) %% 7 + 1.5, seq_len(r) %% 5 + 2.5)

# The same history cut after occasion `last` (0-based).
first_occasions <- function(fx, last) {
  n <- fx$nIndividuals
  S <- ncol(fx$effort)
  K <- nrow(fx$effort)
  keep <- seq_len(last + 1)
  cells <- function(v) as.vector(array(v, c(n, S, K))[, keep, , drop = FALSE])
  out <- fx
  out$parIndex <- cells(fx$parIndex)
  out$positionStart <- cells(fx$positionStart)
  out$effort <- fx$effort[, keep, drop = FALSE]
  out$hazardColumn <- fx$hazardColumn[, keep, drop = FALSE]
  if (fx$binomN[1] < 0) {
    out$captures <- as.vector(matrix(fx$captures, n, S)[, keep, drop = FALSE])
  } else {
    out$captures <- cells(fx$captures)
    out$binomN <- fx$binomN[keep]
  }
  out
}

test_that("a negative count at the last detector ends the history", {
  fx <- make_fixture(n = 1, S = 3, K = 3, M = 5, binomN = 0L, seed = 8,
                     removal = FALSE, inactive = FALSE)
  cell <- function(s, k) ref_i3(0, s, k, 1, 3) + 1
  with_counts <- function(fx, counts) {
    # counts: list of (s, k, count); positions follow the running totals
    for (x in counts) fx$captures[cell(x[1], x[2])] <- as.integer(x[3])
    fx$positionStart <- as.integer(cumsum(c(0, abs(fx$captures)))[seq_along(fx$captures)])
    fx$positions <- grid_positions(sum(abs(fx$captures)))
    fx
  }
  # occasion 1 ends the history at detector 2 (the last one)
  ended <- with_counts(fx, list(c(0, 0, 1), c(1, 2, -2), c(1, 0, 1), c(2, 1, 3)))
  expect_identical(call_histories(ended), call_histories(first_occasions(ended, 1)))
  expect_matches_reference(ended, "removal at the last detector")
  # a negative count elsewhere does not end it: only the magnitude counts
  other <- with_counts(fx, list(c(0, 0, 1), c(1, 1, -2), c(2, 1, 3)))
  positive <- other
  positive$captures <- abs(other$captures)
  expect_identical(call_histories(other), call_histories(positive))
  expect_true(differs(call_histories(other),
                      call_histories(first_occasions(other, 1))))
  # the last detector ends the history even when it is not in use
  unused <- ended
  unused$parIndex[cell(1, 2)] <- 0L
  expect_identical(call_histories(unused), call_histories(first_occasions(unused, 1)))
  for (lse in c(FALSE, TRUE)) {
    expect_identical(call_histories2(unused, lse, TRUE),
                     call_histories2(first_occasions(unused, 1), lse, TRUE))
  }
})

test_that("a negative detector number ends an exclusive history", {
  fx <- make_fixture(n = 2, S = 3, K = 3, M = 5, binomN = -1L, seed = 9,
                     removal = FALSE, inactive = FALSE)
  fx$captures <- as.integer(c(2, 1, -3, 0, 1, 2))   # individual 0 ends on occasion 1
  fx$positionStart[] <- 0L
  fx$positions <- grid_positions(6)
  for (s in 0:2) for (i in 0:1) {
    w <- fx$captures[i + 2 * s + 1]
    if (w != 0) fx$positionStart[ref_i3(i, s, abs(w) - 1, 2, 3) + 1] <- i + 2 * s
  }
  cut <- first_occasions(fx, 1)
  expect_identical(call_histories(fx)[1], call_histories(cut)[1])
  expect_true(differs(call_histories(fx)[2], call_histories(cut)[2]))
  # the sign still ends the history when the detector is not in use
  unused <- fx
  unused$parIndex[ref_i3(0, 1, 2, 2, 3) + 1] <- 0L
  expect_identical(call_histories(unused)[1],
                   call_histories(first_occasions(unused, 1))[1])
  expect_matches_reference(unused, "exclusive removal at an unused detector")
})

test_that("subsets: empty lists, weights outside the list, repeated points", {
  fx <- make_fixture(n = 3, S = 2, K = 2, M = 6, binomN = 0L, seed = 12,
                     removal = FALSE, cutoff = 0)
  fx$subsetPoints <- c(1L, 4L, 5L)
  fx$subsetStart <- c(0L, 0L, 3L)     # list 0 is empty, list 1 = (1, 4, 5)
  fx$subsetOf <- c(0L, 1L, 1L)
  for (lse in c(FALSE, TRUE)) for (ls in c(FALSE, TRUE)) {
    got <- call_histories2(fx, lse, ls)
    expect_identical(got[1], -Inf)
    expect_equal(got, ref_histories2(fx, lse, ls), tolerance = 1e-12)
    outside <- fx
    outside$maskWeight[-(c(1, 4, 5) + 1), ] <- NaN
    expect_identical(call_histories2(outside, lse, ls), got)
  }
  # a point listed twice has its factors applied twice and is summed twice
  one <- make_fixture(n = 1, S = 2, K = 2, M = 1, binomN = 0L, seed = 13,
                      removal = FALSE, cutoff = 0)
  D <- one$maskWeight[1, one$weightColumn + 1]
  P <- call_histories(one) / D
  twice <- one
  twice$subsetPoints <- c(0L, 0L)
  twice$subsetStart <- c(0L, 2L)
  twice$subsetOf <- 0L
  expect_equal(call_histories2(twice, FALSE, FALSE), log(2 * D * P^2), tolerance = 1e-13)
})

test_that("the log form's guards: zero total hazard and zero probabilities", {
  # exclusive data, one occasion, total hazard 0 (or not above 1e-200) at
  # every mask point
  fx <- make_fixture(n = 1, S = 1, K = 1, M = 3, binomN = -1L, seed = 14,
                     removal = FALSE, inactive = FALSE)
  fx$positionStart <- 0L
  fx$positions <- rbind(c(5, 5))
  for (case in list(c(0, 0), c(0, 1e-300), c(0, 1e-200), c(1, 0))) {
    fx$captures <- as.integer(case[1])
    fx$hazardSum[] <- case[2]
    natural <- call_histories(fx)
    if (case[1] == 0) {
      # no guard on the first form: exp(-T) = 1 at every point
      expect_equal(natural, seq_sum(ref_weights(fx, 0)), tolerance = 1e-15)
    } else {
      # 0 / 0 in the detected branch
      expect_true(is.nan(natural))
      expect_true(all(is.nan(call_fxi(fx))))
    }
    expect_identical(call_histories2(fx, FALSE, FALSE), -Inf)
    expect_identical(call_histories2(fx, TRUE, FALSE), -Inf)
    expect_identical(call_histories2(fx, FALSE, TRUE), -Inf)
    both <- call_histories2(fx, TRUE, TRUE)
    expect_true(is.finite(both) && both < -9e9 && both > -1.1e10)
    expect_equal(both, ref_histories2(fx, TRUE, TRUE), tolerance = 1e-12)
  }

  # count data: a zero count probability (effort 0, count 2) is -1e10 on the
  # log scale, never -Inf
  cnt <- make_fixture(n = 1, S = 1, K = 1, M = 3, binomN = 0L, seed = 15,
                      removal = FALSE, inactive = FALSE)
  cnt$captures <- 2L
  cnt$positionStart <- 0L
  cnt$positions <- rbind(c(1, 1), c(2, 2))
  cnt$effort[] <- 0
  expect_identical(call_histories(cnt), 0)
  expect_identical(call_histories2(cnt, FALSE, FALSE), -Inf)
  both <- call_histories2(cnt, TRUE, TRUE)
  expect_true(is.finite(both) && both < -9e9)
  expect_equal(both, ref_histories2(cnt, TRUE, TRUE), tolerance = 1e-12)
})

test_that("the log scale with log-sum-exp stays finite where the product underflows", {
  # three occasions with lambda 300 and count 0: exp(-900) underflows
  fx <- hand_fixture(captures = c(0, 0, 0), parIndex = c(1, 1, 1),
                     positionStart = c(0, 0, 0), positions = matrix(0, 0, 2),
                     detArray = c(300, 300), H = 1, gsbval = rbind(c(1, 1)),
                     maskPoints = rbind(c(0, 0), c(1, 1)), effort = matrix(1, 1, 3),
                     binomN = c(0, 0, 0), maskWeight = matrix(c(1, 3), 2, 1))
  expect_identical(call_histories(fx), 0)
  expect_identical(call_histories2(fx, FALSE, FALSE), -Inf)
  expect_identical(call_histories2(fx, FALSE, TRUE), -Inf)
  expect_equal(call_histories2(fx, TRUE, TRUE), -900 + log(4), tolerance = 1e-14)
})

test_that("errors reach R with their message, from any thread", {
  negative <- make_fixture(n = 8, S = 2, K = 2, M = 4, binomN = c(0L, -1L),
                           seed = 16, removal = FALSE)
  count <- negative
  count$binomN <- c(0L, 0L)
  exclusive <- make_fixture(n = 8, S = 2, K = 2, M = 4, binomN = -1L, seed = 16,
                            removal = FALSE)
  expect_true(any(exclusive$captures != 0) && any(count$captures != 0))
  for (nthreads in c(1L, 2L, 4L)) {
    msg <- "negative binomN < 0 not allowed in C++ fn prwpolygon"
    expect_error(call_histories(negative, nthreads), exact(msg))
    expect_error(call_histories2(negative, TRUE, TRUE, nthreads), exact(msg))
    expect_error(call_histories2(negative, FALSE, FALSE, nthreads), exact(msg))
    expect_error(call_fxi(negative, nthreads), exact(paste0(msg, "fxi")))
    for (code in c(13L, 20L)) {
      for (fx in list(count, exclusive)) {
        fx$fncode <- code
        msg <- "unknown or invalid detection function"
        expect_error(call_histories(fx, nthreads), exact(msg))
        expect_error(call_histories2(fx, FALSE, TRUE, nthreads), exact(msg))
        expect_error(call_fxi(fx, nthreads), exact(msg))
      }
    }
  }
})

test_that("errors are raised only where the computation reaches them", {
  # every history ends on occasion 0, so the negative binomN of occasion 1
  # is never reached
  fx <- make_fixture(n = 4, S = 2, K = 2, M = 4, binomN = c(0L, -1L), seed = 17,
                     removal = FALSE)
  last <- ref_i3(0:3, 0, 1, 4, 2) + 1
  fx$captures[last] <- -pmax(1L, abs(fx$captures[last]))
  fx$positionStart <- as.integer(cumsum(c(0, abs(fx$captures)))[seq_along(fx$captures)])
  fx$positions <- grid_positions(sum(abs(fx$captures)))
  expect_matches_reference(fx, "negative binomN never reached")
  # binomN (-1, 0) is exclusive data
  ex <- make_fixture(n = 4, S = 2, K = 2, M = 4, binomN = c(-1L, 0L), seed = 17)
  expect_matches_reference(ex, "binomN (-1, 0)")
  # an unknown code is harmless while no position factor is evaluated
  none <- make_fixture(n = 4, S = 2, K = 2, M = 4, binomN = 0L, seed = 18)
  none$captures[] <- 0L
  none$positionStart[] <- 0L
  none$fncode <- 20L
  expect_matches_reference(none, "unknown code, no detections")
  # ... which includes detections whose running value is at or below cutoff
  high <- make_fixture(n = 4, S = 2, K = 2, M = 4, binomN = 0L, seed = 18,
                       cutoff = Inf)
  expect_true(any(high$captures != 0))
  high$fncode <- 20L
  expect_equal(call_histories(high), ref_histories(high), tolerance = 1e-12)
  expect_equal(call_fxi(high), ref_fxi(high), tolerance = 1e-12)
  expect_equal(call_histories2(high, TRUE, FALSE), ref_histories2(high, TRUE, FALSE),
               tolerance = 1e-12)
})
