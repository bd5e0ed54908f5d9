# The package's adaptive 41-point rule must give, bit for bit, the integral
# and error code of RcppNumerical's integrator, which it replaces in the
# detector integrals. Each case names an integrand shape (see
# harness/quadrature.cpp), its scale a and feature position c, the limits
# and the tolerances.

quadrature_cases <- function() {
  set.seed(20261216)
  n <- 400
  kind <- sample(0:9, n, replace = TRUE)
  lower <- runif(n, -10, 10)
  width <- 10^runif(n, -3, 2) * sample(c(-1, 1), n, replace = TRUE)
  random <- data.frame(kind = kind, a = 10^runif(n, -2, 2), c = lower + width * runif(n),
                       lower = lower, upper = lower + width,
                       absTol = 1e-8, relTol = 1e-6)
  fixed <- data.frame(
    kind   = c(0L,   1L,     1L,   2L,   2L,    3L,   4L,   4L,   5L,  6L,  7L,  8L,  9L,
               9L,   0L,    0L,    9L,        0L),
    a      = c(1e4,  1,      3,    0.5,  -0.5,  200,  1,    1,    1,   1,   1,   1,   2,
               1,    1,     1,     1,         1),
    c      = c(0,    0.3,    1/3,  0,    0,     0,    0,    0.5,  0,   0.2, 0,   0,   0,
               0,    0,     0,     0,         0),
    lower  = c(-1,   0,      0,    -1,   -1,    0,    -1,   0,    0,   0,   -1,  -1,  1,
               1,    -1,    -1,    1,         3),
    upper  = c(1,    1,      1,    1,    1,     1,    1,    1,    1,   1,   1,   1,   1 + 1e-15,
               1 + 4.4e-16, 1,  1,     2,         -3),
    absTol = c(1e-8, 1e-8,   1e-8, 1e-8, 1e-8,  1e-8, 1e-8, 1e-8, 1e-8, 1e-8, 1e-8, 1e-8, 1e-8,
               1e-8, 0,     0,     0,         1e-12),
    relTol = c(1e-6, 1e-6,   1e-6, 1e-6, 1e-6,  1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6,
               1e-6, 1e-15, 1e-17, 1e-20,     1e-14))
  # A jump refined to the limits of double precision stops with code 3.
  jump <- data.frame(kind = 1L, a = 1, c = 1/3, lower = 0, upper = 1, absTol = 0, relTol = 1e-15)
  rbind(fixed, jump, random)
}

test_that("the adaptive rule reproduces the library's integrals and error codes exactly", {
  cases <- quadrature_cases()
  r <- with(cases, harness("quadrature.cpp")$compareWithLibrary(
    as.integer(kind), a, c, lower, upper, absTol, relTol))
  differs <- !mapply(identical, r$ours, r$theirs) | r$ourCode != r$theirCode
  expect_false(any(differs), info = paste(
    capture.output(print(cbind(cases, r)[head(which(differs), 5), ])), collapse = "\n"))
  # The table reaches every way the integrator can end.
  expect_setequal(unique(r$theirCode), c(0L, 1L, 2L, 3L, 6L))
})
