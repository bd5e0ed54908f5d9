# Figures of a survey: the mask, the detectors, the recorded positions, and
# where one animal's activity centre lies.

#' Plot a survey or a fitted model
#'
#' `plot()` on detectors draws the search areas and transects; on detections
#' it adds the recorded positions; on a fit it draws the survey with its
#' detections over the mask; with `what = "density"` it maps the fitted
#' density, each mask cell coloured by its density (animals per hectare, see
#' [density_surface()]) with a legend, the detectors drawn over it; given
#' `animal`, it shades the mask cells by the probability that this animal's
#' activity centre lies there (see [activity_centres()]).
#'
#' @param x A `ravelkin_detectors`, `ravelkin_detections` or `ravelkin_fit`.
#' @param mask Optional `ravelkin_mask` whose points are drawn underneath.
#' @param what For a fit: `"survey"` (the detectors and detections over the
#'   mask) or `"density"` (the map of fitted density).
#' @param animal For a fit: the animals whose activity centres to show, as
#'   identifiers from the detections table (or positions among the detected
#'   animals). Given several animals, each cell is shaded by the largest of
#'   their probabilities, each relative to its own peak, and every one of
#'   their detections is drawn.
#' @param session For a fit: the session to draw, by its name or number. A
#'   fit of one survey has one session. For a fit of several sessions (from
#'   [survey_sessions()]) it defaults to the first; name another to draw its
#'   detectors, detections, mask and density.
#' @param ... Further graphical parameters for the base plot.
#' @return `x`, invisibly.
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          transects = list(t = cbind(c(0, 200), c(300, 300))),
#'                          usage = matrix(1, 2, 3))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 1)
#' plot(obs, mask = mask)
#' fit <- fit_density(obs, mask, nthreads = 1)
#' plot(fit, animal = 1)
#' trend <- fit_density(obs, mask, model = list(D ~ y), start = fit, nthreads = 1)
#' plot(trend, what = "density")
#' @name plot.ravelkin
NULL

#' @rdname plot.ravelkin
#' @export
plot.ravelkin_detectors <- function(x, mask = NULL, ...) {
  survey_frame(x, mask, ...)
  draw_detectors(x)
  invisible(x)
}

#' @rdname plot.ravelkin
#' @export
plot.ravelkin_detections <- function(x, mask = NULL, ...) {
  survey_frame(x$detectors, mask, ...)
  draw_detectors(x$detectors)
  draw_detections(x$data, x$detectors)
  invisible(x)
}

#' @rdname plot.ravelkin
#' @export
plot.ravelkin_fit <- function(x, what = c("survey", "density"), animal = NULL,
                              session = 1, ...) {
  what <- match.arg(what)
  check_fit_sessions(x, "plot")
  # one session's survey, on its own mask
  part <- fit_session(x, session, "plot")
  mask <- part$mask
  detections <- part$data
  detectors <- detections$detectors
  if (what == "density") {
    if (!is.null(animal))
      message("plot: `animal` is ignored with what = \"density\".")
    draw_density(x, session = session, ...)
    return(invisible(x))
  }
  if (is.null(animal)) {
    survey_frame(detectors, mask, ...)
    draw_detectors(detectors)
    draw_detections(detections$data, detectors)
    return(invisible(x))
  }
  if (length(animal) == 0L || anyNA(animal) || anyDuplicated(animal))
    stop("plot: `animal` must give one or more distinct animals, not ",
         deparse1(animal), ".", call. = FALSE)
  where <- activity_centres(x, animal = animal, session = session)
  ids <- unique(where$animal)
  M <- nrow(mask$points)
  # each animal relative to its own peak, so that every one of them shows;
  # a cell takes the largest of these
  relative <- matrix(where$probability, M)
  relative <- apply(sweep(relative, 2, apply(relative, 2, max), "/"), 1, max)
  # frame the cells that hold all but a sliver of the probability
  held <- relative >= 1e-3
  margin <- 4 * mask$spacing
  title <- if (length(ids) == 1L) sprintf("Where animal %s's centre lies", format(ids))
           else sprintf("Where animals %s%s have their centres",
                        paste(format(utils::head(ids, 6L)), collapse = ", "),
                        if (length(ids) > 6L) ", ..." else "")
  survey_frame(detectors, mask, points = FALSE, main = title,
               xlim = range(mask$points[held, 1]) + c(-1, 1) * margin,
               ylim = range(mask$points[held, 2]) + c(-1, 1) * margin, ...)
  shade <- grDevices::hcl.colors(40, "YlOrRd", rev = TRUE)
  level <- pmax(1L, ceiling(40 * relative))
  half <- sqrt(square_metres(mask$area)) / 2
  # cells below 1% of the peak stay white
  show <- relative >= 0.01
  px <- mask$points[, 1]
  py <- mask$points[, 2]
  graphics::rect(px[show] - half[show], py[show] - half[show],
                 px[show] + half[show], py[show] + half[show],
                 col = shade[level[show]], border = NA)
  draw_detectors(detectors, fill = FALSE)
  own <- detections$data[detections$data$animal %in% ids, ]
  draw_detections(own, detectors, cex = 1.2)
  invisible(x)
}

detector_colours <- c(polygon = "#3B7A2A", transect = "#1F4E79", detection = "#D95F02")

survey_frame <- function(detectors, mask, points = TRUE, xlab = "x (m)",
                         ylab = "y (m)", main = "Survey", ...) {
  xy <- do.call(rbind, unlist(detectors$parts, recursive = FALSE))
  if (!is.null(mask)) xy <- rbind(xy, mask$points)
  graphics::plot(xy, type = "n", asp = 1, xlab = xlab, ylab = ylab, main = main, ...)
  if (points && !is.null(mask))
    graphics::points(mask$points, pch = 16, cex = 0.3, col = "grey75")
}

draw_detectors <- function(detectors, fill = TRUE) {
  for (k in seq_along(detectors$names)) {
    for (part in detectors$parts[[k]]) {
      if (detectors$kind[k] == "polygon") {
        graphics::polygon(part, col = if (fill) "#DDE8D4" else NA,
                          border = detector_colours[["polygon"]], lwd = 1.5)
      } else {
        graphics::lines(part, col = detector_colours[["transect"]], lwd = 2.5)
      }
    }
  }
}

draw_detections <- function(data, detectors, cex = 0.6) {
  graphics::points(data$x, data$y, pch = 21, bg = detector_colours[["detection"]],
                   col = "white", cex = cex)
}

# The fitted density as coloured mask cells, in classes of equal width,
# and the detectors over it. The legend goes in room added to the right of
# the map within the plot, so that par() is left alone and points or lines
# added afterwards land where their coordinates say.
draw_density <- function(fit, session = 1, main = "Fitted density", classes = 8L,
                         xlim = NULL, ...) {
  # one session's density over its own mask, framed by its detectors
  part <- fit_session(fit, session, "plot")
  surface <- predict_session(fit, part, type = "density", region = NULL, level = 0.95,
                             newdata = NULL, by = NULL, realised = FALSE,
                             covariates = NULL)
  mask <- part$mask
  detectors <- part$data$detectors
  density <- surface$density
  breaks <- pretty(range(density, finite = TRUE), n = classes)
  if (length(breaks) < 2L) breaks <- range(density) + c(-0.5, 0.5) * max(abs(density), 1e-12)
  shade <- grDevices::hcl.colors(length(breaks) - 1L, "YlGnBu", rev = TRUE)
  level <- findInterval(density, breaks, rightmost.closed = TRUE, all.inside = TRUE)
  if (is.null(xlim)) {
    xy <- rbind(do.call(rbind, unlist(detectors$parts, recursive = FALSE)), mask$points)
    xlim <- range(xy[, 1])
    xlim[2] <- xlim[2] + 0.4 * diff(xlim)
  }
  survey_frame(detectors, mask, points = FALSE, main = main, xlim = xlim, ...)
  half <- sqrt(square_metres(mask$area)) / 2
  graphics::rect(surface$x - half, surface$y - half, surface$x + half, surface$y + half,
                 col = shade[level], border = NA)
  # a white halo keeps the detectors visible over dark cells
  for (part in unlist(detectors$parts, recursive = FALSE))
    graphics::lines(part, col = "white", lwd = 4)
  for (k in which(detectors$kind == "polygon"))
    for (part in detectors$parts[[k]]) graphics::polygon(part, border = "white", lwd = 4)
  draw_detectors(detectors, fill = FALSE)
  labels <- sprintf("%s - %s", format(breaks[-length(breaks)]), format(breaks[-1]))
  graphics::legend("topright", legend = rev(labels), fill = rev(shade), border = NA,
                   bty = "n", title = "animals/ha", cex = 0.8)
}
