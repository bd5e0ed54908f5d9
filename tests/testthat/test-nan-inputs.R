# A NaN or NA parameter, mask coordinate or vertex makes every quadrature
# that meets it NaN. The detector integrals then stop each quadrature at its
# first NaN estimate instead of bisecting to the subdivision limit (about a
# second per polygon cell); the value must be the one the full computation
# returns, NA where NA went in. integral1DToEnd and integral2DToEnd run the
# full computation.

nan_paths <- list(
  transect = list(vertices = cbind(c(0, 10, 20), c(0, 5, 0)), dimension = 1L,
                  convex = TRUE),
  convex = list(vertices = rectangle(0, 10, 0, 10), dimension = 2L, convex = TRUE),
  # A C shape: its notch leaves the vertical lines through it two pieces.
  nonconvex = list(vertices = cbind(c(0, 30, 30, 10, 10, 30, 30, 0, 0),
                                    c(0, 0, 10, 10, 20, 20, 30, 30, 0)),
                   dimension = 2L, convex = FALSE))

# Parameters (lambda0, sigma, shape or radius) of each form; the bad value
# replaces one of them, a mask coordinate or a coordinate of vertex 2.
nan_forms <- list(hn = list(fncode = 14L, par = c(1, 3)),
                  hr = list(fncode = 15L, par = c(1, 3, 2)),
                  an = list(fncode = 17L, par = c(1, 3, 1)),
                  vp = list(fncode = 19L, par = c(1, 3, 1.5)))

nan_case <- function(form, where, bad, path) {
  f <- nan_forms[[form]]
  p <- nan_paths[[path]]
  par <- f$par
  mask <- rbind(c(5, 5), c(12, 4))
  v <- p$vertices
  switch(where,
         lambda0 = par[1] <- bad, sigma = par[2] <- bad, shape = par[3] <- bad,
         maskx = mask[1, 1] <- bad, masky = mask[1, 2] <- bad,
         vertexx = v[2, 1] <- bad, vertexy = v[2, 2] <- bad)
  list(fncode = f$fncode, gsbval = matrix(par, 1), vertices = v, mask = mask,
       last = nrow(v) - 1L, dimension = p$dimension, convex = p$convex)
}

detector_integral <- function(e, a, to_end) {
  if (a$dimension == 1L) {
    f <- if (to_end) e$h_integral1DToEnd else e$h_integral1D
    f(a$fncode, a$gsbval, a$vertices, a$mask, 0L, a$last)
  } else {
    f <- if (to_end) e$h_integral2DToEnd else e$h_integral2D
    f(a$fncode, a$gsbval, a$vertices, a$mask, 0L, a$last, a$convex)
  }
}

test_that("detector integrals with a NaN or NA input equal the full computation", {
  e <- internals()
  cases <- rbind(
    expand.grid(form = "hn", path = names(nan_paths),
                where = c("lambda0", "sigma", "maskx", "masky", "vertexx", "vertexy"),
                stringsAsFactors = FALSE),
    expand.grid(form = c("hr", "an", "vp"), path = c("transect", "convex"),
                where = "shape", stringsAsFactors = FALSE))
  for (r in seq_len(nrow(cases))) for (bad in c(NaN, NA)) {
    a <- nan_case(cases$form[r], cases$where[r], bad, cases$path[r])
    label <- sprintf("%s %s of %s on the %s path", format(bad), cases$where[r],
                     cases$form[r], cases$path[r])
    full <- detector_integral(e, a, to_end = TRUE)
    quick <- detector_integral(e, a, to_end = FALSE)
    expect_identical(quick, full, label = label)
    # The answer is R's NA exactly when NA went in.
    expect_identical(is.nan(quick), is.na(quick) & is.nan(bad), label = label)
  }
})

test_that("the detection arrays and the summed hazard with NaN or NA inputs equal the full computation, on any thread count", {
  e <- internals()
  # Row 1 of gsbval is finite, row 2 has the bad value; mask point 1 is bad
  # where a coordinate is.
  cases <- list(
    list(path = "convex", where = "sigma", bad = NA),
    list(path = "nonconvex", where = "lambda0", bad = NaN),
    list(path = "convex", where = "maskx", bad = NA),
    list(path = "transect", where = "masky", bad = NaN),
    list(path = "nonconvex", where = "vertexy", bad = NA))
  for (case in cases) {
    a <- nan_case("hn", case$where, case$bad, case$path)
    good <- nan_case("hn", "none", NaN, case$path)$gsbval
    g <- rbind(good, a$gsbval)
    label <- sprintf("%s %s on the %s path", format(case$bad), case$where, case$path)
    one <- makegk(g, c(0L, a$last + 1L), a$vertices, a$mask, fncode = a$fncode,
                  dimension = a$dimension, convex = a$convex)
    two <- makegk(g, c(0L, a$last + 1L), a$vertices, a$mask, fncode = a$fncode,
                  dimension = a$dimension, convex = a$convex, nthreads = 2L)
    expect_identical(two, one, label = label)
    # The integral I of every row and mask point, computed to the end.
    I <- matrix(NA_real_, 2, 2)
    for (c in 1:2) for (m in 1:2) {
      b <- a
      b$gsbval <- g[c, , drop = FALSE]
      b$mask <- a$mask[m, , drop = FALSE]
      I[c, m] <- detector_integral(e, b, to_end = TRUE)
    }
    # Cell (c, 1, m) = (I lambda0) / H[c].
    want <- as.vector((I * g[, 1]) / one$H)
    expect_identical(one$hk, want, label = label)
    expect_identical(one$gk, 1 - exp(-want), label = label)

    # The summed hazard of the bad row, one occasion of effort 2.
    par <- g[2, ]
    hd <- lapply(c(1L, 2L), function(threads)
      hdot(a$mask, a$vertices, matrix(2), 1L, c(0L, a$last + 1L), par,
           fncode = a$fncode, convex = a$convex, dimension = a$dimension,
           nthreads = threads))
    expect_identical(hd[[2]], hd[[1]], label = label)
    H <- if (a$dimension == 1L) e$h_hintegral1D(a$fncode, par) else
      e$h_hintegral2D(a$fncode, par)
    expect_identical(hd[[1]], 0 + 2 * ((I[2, ] * par[1]) / H), label = label)
  }
})
