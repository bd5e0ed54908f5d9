# Figure of a simulated survey: the mask, the detectors, the recorded
# positions and true centres (left), and one animal's activity-centre
# density with its detections (right). Base graphics, drawn on the current
# device.

# Polygons filled (or outlined only, so that what lies beneath stays
# visible), transects as lines; names optional.
draw_detectors <- function(design, labels = FALSE, fill = TRUE) {
  for (group in design$groups) {
    for (name in names(group$shapes)) {
      shape <- group$shapes[[name]]
      if (group$kind == "polygon") {
        graphics::polygon(shape, col = if (!fill) NA else if (group$convex) "#DDE8D4" else "#E9DDF0",
                          border = if (group$convex) "#3B7A2A" else "#6A3D9A", lwd = 1.5)
      } else {
        graphics::lines(shape, col = "#1F4E79", lwd = 2.5)
      }
      if (labels && group$kind == "polygon") {
        text <- if (group$convex) name else paste(name, "(convex = FALSE)")
        graphics::text(mean(range(shape[, 1])), min(shape[, 2]), text, pos = 1,
                       cex = 0.7, col = "grey20")
      } else if (labels) {
        graphics::text(shape[nrow(shape), 1], shape[nrow(shape), 2], name, pos = 4,
                       cex = 0.7, col = "grey20")
      }
    }
  }
}

plot_survey <- function(design, simulation, histories, density, animal) {
  kindOf <- unlist(lapply(design$groups, function(g) rep(g$kind, length(g$shapes))))
  detections <- simulation$detections
  colour <- c(polygon = "#D95F02", transect = "#0072B2")
  oldPar <- graphics::par(mfrow = c(1, 2), mar = c(4, 4, 3, 1), mgp = c(2.2, 0.7, 0))
  on.exit(graphics::par(oldPar))

  # Left: the whole survey.
  mask <- design$mask
  graphics::plot(mask, type = "n", asp = 1, xlab = "x (m)", ylab = "y (m)",
                 main = "Simulated survey", xlim = range(mask[, 1]),
                 ylim = range(mask[, 2]) + c(0, 150))
  graphics::points(mask, pch = 16, cex = 0.35, col = "grey75")
  draw_detectors(design, labels = TRUE)
  graphics::points(simulation$centres, pch = 3, cex = 0.5, col = "grey35")
  graphics::points(detections$x, detections$y, pch = 16, cex = 0.55,
                   col = colour[kindOf[detections$detector]])
  graphics::rect(min(density$x), min(density$y), max(density$x), max(density$y),
                 border = "black", lty = 2)
  graphics::legend("top", ncol = 2, bty = "n", cex = 0.7, inset = 0,
                   legend = c("mask point", "true centre", "area-search detection",
                              "transect detection"),
                   pch = c(16, 3, 16, 16), pt.cex = c(0.6, 0.7, 0.8, 0.8),
                   col = c("grey60", "grey35", colour))

  # Right: one animal's activity-centre density.
  id <- histories$animal[animal]
  own <- detections[detections$animal == id, ]
  # Cells below 1% of the peak stay white.
  peak <- max(density$z)
  graphics::image(density$x, density$y, density$z, asp = 1,
                  col = c("white", grDevices::hcl.colors(40, "YlOrRd", rev = TRUE)),
                  breaks = c(0, seq(0.01 * peak, peak, length.out = 41)),
                  xlab = "x (m)", ylab = "y (m)",
                  main = sprintf("Animal %d: where its centre lies", id))
  graphics::mtext("activity-centre density (polygonfxicpp) at the estimates",
                  side = 3, line = 0.3, cex = 0.75)
  graphics::contour(density$x, density$y, density$z, add = TRUE, drawlabels = FALSE,
                    levels = peak * c(0.05, 0.25, 0.5, 0.75), col = "grey40", lwd = 0.6)
  draw_detectors(design, fill = FALSE)
  graphics::points(own$x, own$y, pch = 21, bg = colour[kindOf[own$detector]],
                   col = "white", cex = 1.3)
  graphics::points(simulation$centres[id, 1], simulation$centres[id, 2], pch = 4,
                   lwd = 2.5, cex = 1.6)
  graphics::legend("topleft", bty = "o", bg = "white", cex = 0.7,
                   legend = c("true centre", "area-search detection",
                              "transect detection"),
                   pch = c(4, 21, 21), pt.bg = c(NA, colour), pt.cex = c(1, 1.2, 1.2),
                   col = c("black", "white", "white"))
  graphics::box()
}
