# The layout of the built-in example, in metres: an area-search survey of
# three search areas (occasions 1-4) and a transect survey of three zigzag
# transects north of them (occasions 5-7).
#
# The third search area is C-shaped, so a vertical line through its opening
# meets it twice and it must be integrated on the non-convex path
# (convex = FALSE). Its edges lie at a half and at a quarter and three
# quarters of its bounding box, where the adaptive integrator bisects its
# ranges, so the jumps of the masked integrand fall on subinterval ends and
# each integral takes milliseconds. A C-shape whose edges lie elsewhere costs
# a second or so per integral near the polygon; inst/examples/survey.R
# measures both.
example_design <- function(nonconvex = TRUE, spacing = 40, buffer = 200) {
  square <- function(x0, y0, side) {
    cbind(x = x0 + c(0, side, side, 0, 0), y = y0 + c(0, 0, side, side, 0))
  }
  pentagon <- local({
    angle <- pi / 2 + 2 * pi * (0:5) / 5
    cbind(x = round(400 + 110 * cos(angle), 1), y = round(100 + 110 * sin(angle), 1))
  })
  cshape <- cbind(x = c(600, 800, 800, 700, 700, 800, 800, 600, 600),
                  y = c(0, 0, 50, 50, 150, 150, 200, 200, 0))
  zigzag <- function(y0) {
    cbind(x = c(0, 200, 400, 600, 800), y = y0 + c(0, 50, 0, 50, 0))
  }
  occasions <- 7L
  searched <- function(on, detectors) {
    effort <- matrix(0, detectors, occasions)
    effort[, on] <- 1
    effort
  }
  convexEffort <- searched(1:4, 2L)
  convexEffort[2, 4] <- 0            # the pentagon was not searched on occasion 4
  transectEffort <- searched(5:7, 3L)
  transectEffort[3, 7] <- 2          # the third transect was walked twice on occasion 7
  groups <- list(
    detector_group("convex search areas", "polygon",
                   list(square = square(0, 0, 200), pentagon = pentagon),
                   convexEffort, convex = TRUE),
    if (nonconvex)
      detector_group("non-convex search area", "polygon", list(cshape = cshape),
                     searched(1:4, 1L), convex = FALSE),
    detector_group("transects", "transect",
                   list(north1 = zigzag(280), north2 = zigzag(380), north3 = zigzag(480)),
                   transectEffort))
  survey_design(Filter(Negate(is.null), groups), spacing = spacing, buffer = buffer)
}
