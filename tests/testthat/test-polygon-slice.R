# The non-convex integrand classifies the points of each vertical line with
# precomputed edge crossings; it must agree with the winding-angle test on
# every point, including points on edges, at vertices and on lines through
# vertices, where rounding decides.
test_that("the crossing classifier agrees with the winding-angle test everywhere", {
  e <- internals()
  closed <- function(x, y) cbind(c(x, x[1]), c(y, y[1]))
  shapes <- list(
    L = closed(c(0, 6, 6, 3, 3, 0), c(0, 0, 2, 2, 5, 5)),
    U_clockwise = closed(rev(c(0, 9, 9, 6, 6, 3, 3, 0)), rev(c(0, 0, 8, 8, 3, 3, 8, 8))),
    star = closed(5 + c(4, 1.2, 0, -1.2, -4, -1.6, -2.5, 0, 2.5, 1.6) * 1.1,
                  5 + c(0, 1, 4, 1, 0, -0.8, -4, -1.7, -4, -0.8)),
    figure_of_eight = closed(c(0, 4, 4, 8, 8, 4, 4, 0), c(0, 4, 0, 0, 4, 4, 0, 4)),
    wound_twice = rbind(closed(c(0, 4, 4, 0), c(0, 0, 4, 4)),
                        closed(c(0, 4, 4, 0), c(0, 0, 4, 4))[-1, ]),
    steep_edge = closed(c(0, 5, 5 + 1e-9, 0), c(0, 0, 6, 6)),
    repeated_vertex = closed(c(0, 3, 3, 3, 0), c(0, 0, 2, 2, 2)),
    large_coordinates = closed(5e6 + c(0, 700, 700, 300, 300, 0),
                               4e6 + c(0, 0, 200, 200, 500, 500)),
    open_run = cbind(c(0, 5, 5, 0), c(0, 0, 5, 5)),
    nan_vertex = closed(c(0, 5, NaN, 0), c(0, 0, 5, 5)))
  set.seed(3)
  for (name in names(shapes)) {
    v <- shapes[[name]]
    last <- nrow(v) - 1L
    finite <- is.finite(v[, 1]) & is.finite(v[, 2])
    xr <- range(v[finite, 1]); yr <- range(v[finite, 2])
    pad <- 0.1 * diff(xr)
    xs <- c(unique(v[finite, 1]), runif(15, xr[1] - pad, xr[2] + pad),
            mean(xr), xr + c(-1, 1) * 1e-12)
    for (x in xs) {
      # Heights of every edge at this x, and next to them, and at random.
      heights <- unlist(lapply(seq_len(last), function(i) {
        x0 <- v[i, 1]; x1 <- v[i + 1, 1]
        if (!is.finite(x0 + x1) || x0 == x1 || x < min(x0, x1) || x > max(x0, x1)) return(NULL)
        y <- v[i, 2] + (x - x0) * (v[i + 1, 2] - v[i, 2]) / (x1 - x0)
        c(y, y * (1 + c(-1, 1) * 1e-15), y + c(-1, 1) * 1e-6)
      }))
      ys <- c(v[finite, 2], heights, runif(40, yr[1] - pad, yr[2] + pad))
      expect_identical(e$h_slice_inside(x, ys, v, 0L, last),
                       e$h_inside(cbind(x, ys), v, 0L, last),
                       info = sprintf("%s at x = %.17g", name, x))
    }
  }
})
