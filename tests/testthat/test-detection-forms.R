# Detection functions: hazard forms, probability forms, the forms on R
# vectors, the selectors, pfnS and the array index helpers.

# Each hazard form written in R with the same operations in the same order,
# so that the results must agree to the last bit.
r_forms <- list(
  hn = function(p, r) { t <- ((-r) * r) * 0.5; t <- t / p[2]; t <- t / p[2]; exp(t) * p[1] },
  hr = function(p, r) { q <- (r / p[2])^(-p[3]); (1 - exp(-q)) * p[1] },
  ex = function(p, r) exp((-r) / p[2]) * p[1],
  an = function(p, r) {
    d <- r - p[3]; t <- ((-d) * d) * 0.5; t <- t / p[2]; t <- t / p[2]; exp(t) * p[1]
  },
  cg = function(p, r) { e <- exp((-r) / p[2]); 1 - exp(e * (-p[1])) },
  vp = function(p, r) { q <- (r / p[2])^p[3]; exp(-q) * p[1] }
)
codes <- c(hn = 14L, hr = 15L, ex = 16L, an = 17L, cg = 18L, vp = 19L)

r_values <- c(0, 1e-9, 0.3, 1, 1.7, 2.5, exp(1), 7.123456789, 31, 250)
parameter_sets <- list(
  c(1, 1, 1.5, 0),
  c(0.37, 2.9, 4.2, 99),     # the spare fourth slot is never read
  c(2.5, 0.61, 0.8, 0),
  c(1e-3, 13.1, 7, 0)
)

test_that("every hazard form evaluates its formula in the stated order", {
  e <- internals()
  for (tag in names(codes)) for (p in parameter_sets) {
    expect_identical(e$h_hazard(codes[[tag]], p, r_values), r_forms[[tag]](p, r_values),
                     label = sprintf("%s with detpar (%s)", tag, toString(p)))
  }
})

test_that("hazards evaluated all at once, as the integrals do, equal the single ones", {
  e <- internals()
  # An odd count leaves one distance to the scalar code.
  r <- c(r_values, NaN, Inf, -Inf, -2, -0, 1e-300, 40, 1e6, NA)
  for (code in codes) for (p in parameter_sets) {
    expect_identical(e$h_hazard_each(code, p, r), e$h_hazard(code, p, r),
                     label = sprintf("code %d, detpar (%s)", code, toString(p)))
  }
})

test_that("the probability forms equal 1 - exp(-h) of the hazard forms exactly", {
  e <- internals()
  for (code in codes) for (p in parameter_sets) {
    h <- e$h_hazard(code, p, r_values)
    expect_identical(e$h_probability(code, p, r_values), 1 - exp(-h),
                     label = sprintf("code %d, detpar (%s)", code, toString(p)))
  }
})

test_that("the R-vector forms equal the plain forms when the vector is long enough", {
  e <- internals()
  for (code in codes) for (p in parameter_sets) {
    expect_identical(e$h_hazardR(code, p, r_values), e$h_hazard(code, p, r_values))
    # Only lambda0, sigma and (for hr, an, vp) the third element are read.
    needed <- if (code %in% c(15L, 17L, 19L)) 3 else 2
    expect_no_warning(short <- e$h_hazardR(code, p[seq_len(needed)], r_values))
    expect_identical(short, e$h_hazard(code, p, r_values))
  }
})

test_that("the R-vector forms warn for every element missing, in reading order", {
  e <- internals()
  oob <- function(i, n) sprintf("subscript out of bounds (index %d >= vector size %d)", i, n)
  cases <- list(
    list(code = 14L, detpar = 1, expect = oob(1, 1)),
    list(code = 14L, detpar = numeric(0), expect = c(oob(0, 0), oob(1, 0))),
    list(code = 16L, detpar = 2, expect = oob(1, 1)),
    list(code = 18L, detpar = numeric(0), expect = c(oob(0, 0), oob(1, 0))),
    list(code = 15L, detpar = c(1, 2), expect = oob(2, 2)),
    list(code = 15L, detpar = 1, expect = c(oob(2, 1), oob(1, 1))),
    list(code = 17L, detpar = c(1, 2), expect = oob(2, 2)),
    list(code = 17L, detpar = numeric(0), expect = c(oob(0, 0), oob(2, 0), oob(1, 0))),
    list(code = 19L, detpar = 1, expect = c(oob(2, 1), oob(1, 1)))
  )
  for (case in cases) {
    warnings <- character(0)
    withCallingHandlers(
      e$h_hazardR(case$code, case$detpar, 1.5),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_identical(unique(warnings), case$expect,
                     label = sprintf("warnings of code %d with %d values",
                                     case$code, length(case$detpar)))
  }
})

test_that("values at the notable distances and shapes", {
  e <- internals()
  l0 <- 2.5; s <- 1.3; z <- 2.2
  cases <- data.frame(
    code = c(14, 15, 16, 19, 17, 18, 17, 15, 19),
    z    = c(z, z, z, z, 0.7, z, 0.7, 0, 0),
    r    = c(0, 0, 0, 0, 0, 0, 0.7, 3.3, 3.3),
    want = c(l0, l0, l0, l0, l0 * exp(-0.7^2 / (2 * s^2)), 1 - exp(-l0), l0,
             l0 * (1 - exp(-1)), l0 * exp(-1))
  )
  for (i in seq_len(nrow(cases))) with(cases[i, ], {
    expect_equal(e$h_hazard(code, c(l0, s, z), r), want, tolerance = 1e-15,
                 label = sprintf("code %d at r = %g, z = %g", code, r, z))
  })
  # Far away every form vanishes, cg included (hr only as a power of r).
  for (code in codes) expect_lt(e$h_hazard(code, c(l0, s, z), 1e8), 1e-12)
  # An annulus of radius 0 is the half-normal.
  expect_identical(e$h_hazard(17L, c(l0, s, 0), r_values),
                   e$h_hazard(14L, c(l0, s, 99), r_values))
})

test_that("the selectors give hn for every code but 15 to 19", {
  e <- internals()
  for (code in c(14L, 0L, 4L, 20L, -1L, 1L, 13L, NA_integer_))
    expect_identical(e$h_selected(code), rep("hn", 3), label = paste("code", code))
  for (tag in names(codes))
    expect_identical(e$h_selected(codes[[tag]]), rep(tag, 3))
})

test_that("pfnS is the probability form at the root of d2, cut strictly beyond w2", {
  e <- internals()
  detpar <- c(1.7, 2.3, 1.9)
  extrapar <- 0.25
  for (code in c(codes, 4L)) {
    for (d2 in c(0, 0.49, 6.25, 10)) {
      want <- e$h_probability(code, c(detpar, extrapar), sqrt(d2))
      expect_identical(e$h_pfnS(code, d2, detpar, extrapar, 10), want)
    }
    expect_identical(e$h_pfnS(code, 10 * (1 + 2^-52), detpar, extrapar, 10), 0)
    expect_identical(e$h_pfnS(code, 11, detpar, extrapar, 10), 0)
  }
  # A negative squared distance within the cut has no root.
  expect_true(is.nan(e$h_pfnS(14L, -1, detpar, extrapar, 10)))
})

test_that("i3 and i4 address R arrays, first index fastest", {
  e <- internals()
  expect_identical(e$h_i3(1L, 2L, 3L, 4L, 5L), 69L)
  expect_identical(e$h_i4(1L, 1L, 1L, 1L, 2L, 3L, 4L), 33L)
  a <- array(seq_len(4 * 5 * 6) - 1L, c(4, 5, 6))
  b <- array(seq_len(2 * 3 * 4 * 3) - 1L, c(2, 3, 4, 3))
  for (ijk in list(c(0, 0, 0), c(3, 4, 5), c(2, 0, 3)))
    expect_identical(e$h_i3(ijk[1], ijk[2], ijk[3], 4L, 5L),
                     a[ijk[1] + 1, ijk[2] + 1, ijk[3] + 1])
  for (ijkl in list(c(1, 2, 3, 2), c(0, 1, 0, 1)))
    expect_identical(e$h_i4(ijkl[1], ijkl[2], ijkl[3], ijkl[4], 2L, 3L, 4L),
                     b[ijkl[1] + 1, ijkl[2] + 1, ijkl[3] + 1, ijkl[4] + 1])
})
