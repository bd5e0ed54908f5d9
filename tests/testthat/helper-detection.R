# Fixtures and closed forms shared by the detection, geometry, integral and
# detection-summary tests.

# Closed polygon runs (last row repeats the first).
rectangle <- function(x1, x2, y1, y2, clockwise = FALSE) {
  v <- cbind(c(x1, x2, x2, x1, x1), c(y1, y1, y2, y2, y1))
  if (clockwise) v[5:1, ] else v
}

# Half-normal hazard integrated over the axis-parallel rectangle
# [x1, x2] x [y1, y2] for an activity centre at (mx, my).
hn_rectangle <- function(lambda0, sigma, x1, x2, y1, y2, mx, my) {
  lambda0 * 2 * pi * sigma^2 *
    (pnorm((x2 - mx) / sigma) - pnorm((x1 - mx) / sigma)) *
    (pnorm((y2 - my) / sigma) - pnorm((y1 - my) / sigma))
}

# Half-normal hazard integrated along the straight segment from along = a to
# along = b of a line at perpendicular distance d from the centre, whose foot
# lies at along = foot.
hn_line <- function(lambda0, sigma, a, b, d, foot = 0) {
  lambda0 * sqrt(2 * pi) * sigma * exp(-d^2 / (2 * sigma^2)) *
    (pnorm((b - foot) / sigma) - pnorm((a - foot) / sigma))
}

# |actual - expected| <= abs + rel * |expected|, elementwise: the form in
# which the integrator's tolerances are stated.
expect_within <- function(actual, expected, rel = 0, abs = 0, label = NULL) {
  bound <- abs + rel * abs(expected)
  err <- abs(actual - expected)
  ok <- !is.na(err) & err <= bound
  expect(all(ok), sprintf(
    "%slargest excess over the bound: error %g vs bound %g (actual %s, expected %s)",
    if (is.null(label)) "" else paste0(label, ": "),
    max(err - bound, na.rm = TRUE), bound[which.max(err - bound)],
    format(actual[which.max(err - bound)], digits = 17),
    format(expected[which.max(err - bound)], digits = 17)))
  invisible(actual)
}

# The two routines with named arguments and defaults for the common case.
makegk <- function(gsbval, vertexStart, vertices, maskPoints, fncode = 14L,
                   dimension = 2L, convex = TRUE, grain = 1L, nthreads = 1L) {
  .Call("_ravelkin_makegkPolygoncpp", fncode, dimension, convex, grain, nthreads,
        gsbval, vertexStart, vertices, maskPoints, PACKAGE = "ravelkin")
}

hdot <- function(maskPoints, vertices, effort, occasionFlags, vertexStart,
                 detpar, fncode = 14L, convex = TRUE, dimension = 2L,
                 grain = 1L, nthreads = 1L) {
  .Call("_ravelkin_hdotpolycpp", maskPoints, vertices, effort, occasionFlags,
        vertexStart, fncode, detpar, convex, dimension, grain, nthreads,
        PACKAGE = "ravelkin")
}

# Evaluates each expression of `exprs` (a list of quoted calls) in a fresh R
# process with the package loaded, so that an input which crashes the
# library fails the test instead of ending the test run. Returns, per
# expression, list(value, error, warnings). A crash of the child is a test
# failure naming the expressions it was given.
in_child <- function(exprs, setup = quote(NULL)) {
  skip_on_cran()
  input <- tempfile(fileext = ".rds")
  output <- tempfile(fileext = ".rds")
  on.exit(unlink(c(input, output)))
  saveRDS(list(exprs = exprs, setup = setup), input)
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    "args <- commandArgs(TRUE)",
    "job <- readRDS(args[1])",
    "suppressPackageStartupMessages(library(ravelkin))",
    "env <- new.env()",
    "eval(job$setup, env)",
    "run <- function(e) {",
    "  warnings <- character(0)",
    "  value <- withCallingHandlers(",
    "    tryCatch(eval(e, env), error = function(err) structure(",
    "      list(message = conditionMessage(err)), class = 'child_error')),",
    "    warning = function(w) {",
    "      warnings <<- c(warnings, conditionMessage(w))",
    "      invokeRestart('muffleWarning')",
    "    })",
    "  if (inherits(value, 'child_error'))",
    "    list(value = NULL, error = value$message, warnings = warnings)",
    "  else list(value = value, error = NULL, warnings = warnings)",
    "}",
    "saveRDS(lapply(job$exprs, run), args[2])"
  ), script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  # (A non-zero exit status is reported below, not as a warning.)
  status <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"),
    c("--vanilla", shQuote(script), shQuote(input), shQuote(output)),
    env = paste0("R_LIBS=", shQuote(libs)), stdout = TRUE, stderr = TRUE))
  code <- attr(status, "status")
  if (!file.exists(output)) {
    fail(sprintf("child R process ended abnormally (status %s) on: %s\n%s",
                 if (is.null(code)) "0" else code,
                 paste(vapply(exprs, function(e) paste(deparse(e), collapse = " "),
                              character(1)), collapse = "; "),
                 paste(utils::tail(status, 5), collapse = "\n")))
    return(NULL)
  }
  readRDS(output)
}

# The y-intervals that the vertical line at x has inside a closed polygon
# run (even-odd rule on the edge crossings): a two-column matrix.
slice_intervals <- function(poly, x) {
  n <- nrow(poly)
  x0 <- poly[-n, 1]; x1 <- poly[-1, 1]; y0 <- poly[-n, 2]; y1 <- poly[-1, 2]
  crossed <- (x0 < x & x < x1) | (x1 < x & x < x0)
  y <- sort(y0[crossed] + (x - x0[crossed]) * (y1[crossed] - y0[crossed]) /
              (x1[crossed] - x0[crossed]))
  matrix(y, ncol = 2, byrow = TRUE)
}

# Hazard h(r) integrated over a polygon for the centre (mx, my), with R's
# own quadrature: an outer integrate() over x, split at the vertices' x, of
# the inner integral over the slice intervals. The inner integral is the
# closed form for the half-normal (inner = "hn") and another integrate()
# otherwise.
polygon_reference <- function(poly, mx, my, hazard, inner = "integrate",
                              lambda0 = NULL, sigma = NULL) {
  slice <- function(x) {
    iv <- slice_intervals(poly, x)
    if (nrow(iv) == 0) return(0)
    if (inner == "hn") {
      lambda0 * sqrt(2 * pi) * sigma * exp(-(x - mx)^2 / (2 * sigma^2)) *
        sum(pnorm((iv[, 2] - my) / sigma) - pnorm((iv[, 1] - my) / sigma))
    } else {
      sum(vapply(seq_len(nrow(iv)), function(i)
        integrate(function(y) hazard(sqrt((x - mx)^2 + (y - my)^2)), iv[i, 1], iv[i, 2],
                  rel.tol = 1e-11, abs.tol = 1e-13, subdivisions = 1000L)$value, 0))
    }
  }
  breaks <- sort(unique(poly[, 1]))
  sum(vapply(seq_len(length(breaks) - 1), function(i)
    integrate(Vectorize(slice), breaks[i], breaks[i + 1], rel.tol = 1e-11, abs.tol = 1e-13,
              subdivisions = 1000L)$value, 0))
}
