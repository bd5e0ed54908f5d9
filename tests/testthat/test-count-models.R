# Count models pski/gbinom and the hazard of a recorded position, checked
# against hand-worked values, R's dpois/dbinom/pgamma and the R reference.

# Compares numbers that may be NaN: the NaN pattern must match exactly.
expect_values <- function(got, expected, tolerance = 1e-13) {
  expect_identical(is.nan(got), is.nan(expected))
  ok <- !is.nan(expected)
  expect_equal(got[ok], expected[ok], tolerance = tolerance)
}

pski_cases <- function() {
  e <- exp(1)
  rows <- list(
    # binomN, count, effort, g, factor, expected
    list("Poisson count 0, lambda 1.5", 0, 0, 1, 1.5, 1, exp(-1.5)),
    list("Poisson count 3, lambda 2", 0, 3, 1, 2, 1, 4 / 3 * e^-2),
    list("Poisson effort scales lambda", 0, 3, 2, 1, 1, 4 / 3 * e^-2),
    list("Poisson factor scales lambda", 0, 0, 1, 0.5, 2, exp(-1)),
    list("Poisson larger count", 0, 5, 1.5, 2, 1, dpois(5, 3)),
    list("Poisson effort 0, count 0", 0, 0, 0, 0.7, 1, 1),
    list("Poisson effort 0, count 2", 0, 2, 0, 0.7, 1, 0),
    list("Poisson negative count", 0, -1, 1, 0.5, 1, 0),
    list("Poisson negative lambda, count 2", 0, 2, 1, -0.5, 1, 0),
    list("Poisson negative lambda, count 0", 0, 0, 1, -0.5, 1, exp(0.5)),
    list("Poisson infinite lambda", 0, 1, 1, Inf, 1, NaN),
    list("Poisson NaN lambda", 0, 1, 1, NaN, 1, NaN),
    list("Poisson infinite lambda, count 0", 0, 0, 1, Inf, 1, 0),
    list("binomN 1, effort 2.5 gives 3 trials", 1, 3, 2.5, 0.3, 1, 0.3^3),
    list("binomN 1, effort 2.5, count 0", 1, 0, 2.5, 0.3, 1, 0.7^3),
    list("binomN 1, effort 2.5, count 1", 1, 1, 2.5, 0.3, 1, 3 * 0.3 * 0.7^2),
    list("binomN 1, effort 2.49 gives 2 trials", 1, 2, 2.49, 0.3, 1, 0.3^2),
    list("binomN 1, effort 2.49, count 3", 1, 3, 2.49, 0.3, 1, NaN),
    list("binomN 1, effort not applied to g", 1, 1, 2, 0.3, 1, 2 * 0.3 * 0.7),
    list("binomN 1, effort 0, count 0", 1, 0, 0, 0.3, 1, 1),
    list("binomN 1, effort 0, count 1", 1, 1, 0, 0.3, 1, NaN),
    list("binomN 1, factor scales g", 1, 1, 1, 0.2, 2, 0.4),
    list("binomN 2, count 0", 2, 0, 1, 0.5, 1, 0.25),
    list("binomN 2, count 1", 2, 1, 1, 0.5, 1, 0.5),
    list("binomN 2, count 2", 2, 2, 1, 0.5, 1, 0.25),
    list("binomN 2, count 3", 2, 3, 1, 0.5, 1, NaN),
    list("binomN 2, negative count", 2, -1, 1, 0.5, 1, 0),
    list("binomN 2, effort 2", 2, 0, 2, 0.5, 1, 1 / 16),
    list("binomN 3, effort 1.5", 3, 2, 1.5, 0.4, 1, dbinom(2, 3, 1 - 0.6^1.5)),
    list("binomN 5, effort 0, count 0", 5, 0, 0, 0.4, 1, 1),
    list("binomN 5, effort 0, count 2", 5, 2, 0, 0.4, 1, 0),
    list("binomN 2, factor scales p", 2, 1, 1, 0.25, 2, 0.5),
    list("binomN 2, p above 1", 2, 1, 1, 1.5, 1, NaN),
    list("binomN 2, p 1, count 2", 2, 2, 1, 1, 1, 1),
    list("binomN 2, p 1, count 1", 2, 1, 1, 1, 1, 0),
    list("binomN 4, p 0, count 1", 4, 1, 1, 0, 1, 0),
    list("Bernoulli, count 0", -1, 0, 1, 0.3, 1, 0.7),
    list("Bernoulli, count 5", -1, 5, 1, 0.3, 1, 0.3),
    list("Bernoulli, negative count", -1, -2, 1, 0.3, 1, 0.7),
    list("Bernoulli, effort 2", -1, 1, 2, 0.3, 1, 0.51),
    list("binomN -2", -2, 0, 1, 0.3, 1, NaN),
    list("binomN -7", -7, 1, 1, 0.3, 1, NaN)
  )
  cases <- do.call(rbind, lapply(rows, function(r)
    data.frame(case = r[[1]], binomN = r[[2]], count = r[[3]], effort = r[[4]],
               g = r[[5]], factor = r[[6]], expected = r[[7]])))
  cases
}

test_that("the R reference count model reproduces the hand-worked values", {
  cases <- pski_cases()
  got <- setNames(with(cases, mapply(ref_pski, binomN, count, effort, g, factor)),
                  cases$case)
  expect_values(got, setNames(cases$expected, cases$case))
})

test_that("pski gives the hand-worked value of every count model branch", {
  e <- internals()
  cases <- pski_cases()
  got <- with(cases, mapply(e$h_pski, binomN, count, effort, g, factor))
  names(got) <- cases$case
  expect_values(got, setNames(cases$expected, cases$case))
})

test_that("pski agrees with the reference over a grid of valid arguments", {
  e <- internals()
  grid <- expand.grid(binomN = c(-1, 0, 1, 2, 5), count = 0:5,
                      effort = c(0, 0.5, 1, 1.7, 2.5, 3), g = c(0.01, 0.3, 0.95))
  got <- with(grid, mapply(e$h_pski, binomN, count, effort, g, 1))
  ref <- with(grid, mapply(ref_pski, binomN, count, effort, g, 1))
  expect_values(got, ref, tolerance = 1e-12)
})

test_that("an effort within 1e-10 of one leaves g unchanged", {
  e <- internals()
  expect_identical(e$h_pski(2L, 0L, 1 + 1e-12, 0.5, 1), 0.25)
  adjusted <- e$h_pski(2L, 0L, 1 + 1e-9, 0.5, 1)
  expect_false(adjusted == 0.25)
  expect_equal(adjusted, (0.5^(1 + 1e-9))^2, tolerance = 1e-14)
  expect_identical(e$h_pski(-1L, 1L, 1 - 1e-12, 0.3, 1), 0.3)
})

test_that("gbinom gives the hand-worked values of every branch", {
  e <- internals()
  cases <- data.frame(
    case = c("no trials", "no trials, p outside [0, 1]", "no trials, p NaN",
             "count 0", "count 0, p 0", "count 0, p above 1 unchecked",
             "p 0, count 2", "p 1, count = size", "p 1, count < size",
             "p 1.5", "count above size", "negative count", "count = size",
             "interior", "p NaN", "p infinite", "negative p",
             "negative size"),
    count = c(0, 0, 0, 0, 0, 0, 2, 5, 4, 1, 3, -1, 3, 2, 1, 1, 1, 1),
    size = c(0, 0, 0, 3, 5, 3, 5, 5, 5, 5, 2, 3, 3, 4, 3, 3, 3, -1),
    p = c(0.3, 2, NaN, 0.4, 0, 1.5, 0, 1, 1, 1.5, 0.5, 0.5, 0.7, 0.3, NaN, Inf,
          -0.2, 0.5),
    expected = c(1, 1, 1, 0.6^3, 1, -0.125, 0, 1, 0, NaN, NaN, 0, 0.343,
                 6 * 0.09 * 0.49, NaN, NaN, 0, NaN))
  got <- setNames(with(cases, mapply(e$h_gbinom, count, size, p)), cases$case)
  ref <- setNames(with(cases, mapply(ref_gbinom, count, size, p)), cases$case)
  expected <- setNames(cases$expected, cases$case)
  expect_values(ref, expected)
  expect_values(got, expected)
  # count 0 of more trials than any survey has: from pow(), or as soon as
  # the product stops changing, rather than a multiplication per trial
  many <- .Machine$integer.max
  expect_identical(c(e$h_gbinom(0L, many, 0), e$h_gbinom(0L, many, 0.01),
                     e$h_gbinom(0L, many, 1)), c(1, 0, 0))
  expect_equal(e$h_gbinom(0L, many, 1e-12), (1 - 1e-12)^many, tolerance = 1e-13)
  expect_equal(e$h_gbinom(0L, 1e5L, 1e-6), (1 - 1e-6)^1e5, tolerance = 1e-13)
  # the interior against R's binomial over a grid
  grid <- expand.grid(count = 1:6, size = 6:9, p = c(1e-4, 0.2, 0.5, 0.93))
  expect_equal(with(grid, mapply(e$h_gbinom, count, size, p)),
               with(grid, dbinom(count, size, p)), tolerance = 1e-12)
})

test_that("pointHazard matches the hazard formulas of codes 14 to 19", {
  e <- internals()
  gsbval <- rbind(c(1.5, 2, 1.3), c(0.7, 3.5, 2.6))
  positions <- rbind(c(0, 0), c(1, 2), c(-3, 4.5), c(7, 1), c(0.2, -0.1))
  mask <- rbind(c(0, 0), c(2, 2), c(-1, 6))
  for (code in 14:19) {
    for (j in 0:4) for (m in 0:2) for (c in 0:1) {
      d <- sqrt(sum((positions[j + 1, ] - mask[m + 1, ])^2))
      l0 <- gsbval[c + 1, 1]; s <- gsbval[c + 1, 2]; z <- gsbval[c + 1, 3]
      formula <- switch(as.character(code),
        "14" = l0 * dnorm(d, 0, s) / dnorm(0, 0, s),
        "15" = l0 * (1 - exp(-(d / s)^-z)),
        "16" = l0 * exp(-d / s),
        "17" = l0 * dnorm(d, z, s) / dnorm(0, 0, s),
        "18" = l0 * (1 - pgamma(d, shape = z, rate = z / s)),
        "19" = l0 * exp(-(d / s)^z))
      got <- e$h_pointHazard(code, j, m, c, gsbval, positions, mask)
      ref <- ref_pointHazard(code, j, m, c, gsbval, positions, mask)
      label <- sprintf("code %d, j %d, m %d, c %d", code, j, m, c)
      expect_equal(ref, formula, tolerance = 1e-10, label = label)
      expect_equal(got, ref, tolerance = 1e-12, label = label)
    }
  }
})

test_that("pointHazard at zero distance is lambda0, and on the ring for code 17", {
  e <- internals()
  gsbval <- rbind(c(1.7, 2, 1.5))
  at_zero <- vapply(c(14, 15, 16, 18, 19), function(code)
    e$h_pointHazard(code, 0L, 0L, 0L, gsbval, rbind(c(3, 4)), rbind(c(3, 4))),
    numeric(1))
  expect_equal(at_zero, rep(1.7, 5), tolerance = 1e-15)
  expect_equal(e$h_pointHazard(17L, 0L, 0L, 0L, gsbval, rbind(c(1.5, 0)),
                               rbind(c(0, 0))), 1.7, tolerance = 1e-15)
})

test_that("code 18 gives NaN for impossible shape, scale or distance", {
  e <- internals()
  cases <- list(
    "z 0" = c(1, 2, 0), "z negative" = c(1, 2, -1), "sigma 0" = c(1, 0, 1.5),
    "sigma negative" = c(1, -2, 1.5), "z NaN" = c(1, 2, NaN),
    "z infinite" = c(1, 2, Inf), "sigma infinite" = c(1, Inf, 1.5))
  for (nm in names(cases)) {
    gsbval <- rbind(cases[[nm]])
    expect_identical(e$h_pointHazard(18L, 0L, 0L, 0L, gsbval, rbind(c(1, 1)),
                                     rbind(c(0, 0))), NaN, label = nm)
    expect_identical(ref_pointHazard(18L, 0L, 0L, 0L, gsbval, rbind(c(1, 1)),
                                     rbind(c(0, 0))), NaN, label = nm)
  }
  expect_identical(e$h_pointHazard(18L, 0L, 0L, 0L, rbind(c(1, 2, 1.5)),
                                   rbind(c(Inf, 0)), rbind(c(0, 0))), NaN)
  # far in the tail the value is tiny but exact, not an error
  far <- e$h_pointHazard(18L, 0L, 0L, 0L, rbind(c(1, 2, 1.5)), rbind(c(60, 0)),
                         rbind(c(0, 0)))
  expect_equal(far, pgamma(60, 1.5, rate = 0.75, lower.tail = FALSE),
               tolerance = 1e-12)
})

test_that("pointHazard refuses codes outside 14 to 19", {
  e <- internals()
  for (code in c(13L, 20L, 0L, -1L)) {
    expect_error(e$h_pointHazard(code, 0L, 0L, 0L, rbind(c(1, 2, 1)), rbind(c(1, 1)),
                                 rbind(c(0, 0))),
                 "unknown or invalid detection function", fixed = TRUE)
  }
})
