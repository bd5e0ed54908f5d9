# A survey design: groups of detectors with their effort, the occasions, and
# the habitat mask. A group is a set of detectors that one call of
# makegkPolygoncpp or hdotpolycpp handles together: polygons integrated on the
# convex path, polygons integrated on the non-convex path, or transects.

# One group of detectors. `shapes` is a list of two-column matrices (x, y): a
# closed vertex run per polygon (last row repeats the first) or an open
# polyline per transect. `effort` has one row per detector and one column per
# occasion of the whole design (0 where the detector was not used).
detector_group <- function(label, kind = c("polygon", "transect"), shapes,
                           effort, convex = TRUE) {
  kind <- match.arg(kind)
  stopifnot(is.list(shapes), length(shapes) >= 1L, is.matrix(effort),
            nrow(effort) == length(shapes), all(effort >= 0))
  if (kind == "polygon") {
    closed <- vapply(shapes, function(p) all(p[1, ] == p[nrow(p), ]), logical(1))
    if (!all(closed)) stop("polygon vertex runs must repeat their first vertex last")
  }
  vertices <- do.call(rbind, lapply(shapes, function(p) unname(as.matrix(p))))
  storage.mode(vertices) <- "double"
  list(label = label, kind = kind, convex = isTRUE(convex) || kind == "transect",
       shapes = shapes, effort = effort, vertices = vertices,
       vertexStart = as.integer(c(0L, cumsum(vapply(shapes, nrow, integer(1))))),
       # dimension argument of the routines: 1 = transects, 2 = polygons
       dimension = if (kind == "transect") 1L else 2L,
       # parameter row of the history routines: polygons and transects need
       # rows of their own because their normalising integrals H differ
       parameterRow = if (kind == "transect") 2L else 1L)
}

# Mask points on a square grid of the given spacing, kept within `buffer` of
# some detector (inside a polygon counts as distance 0). Each point stands for
# a square cell of side `spacing`; the habitat is the union of those cells.
habitat_mask <- function(groups, spacing, buffer) {
  vertices <- do.call(rbind, lapply(groups, `[[`, "vertices"))
  grid <- as.matrix(expand.grid(
    x = seq(min(vertices[, 1]) - buffer, max(vertices[, 1]) + buffer, by = spacing),
    y = seq(min(vertices[, 2]) - buffer, max(vertices[, 2]) + buffer, by = spacing)))
  distance <- rep(Inf, nrow(grid))
  for (group in groups) {
    for (shape in group$shapes) {
      d <- distance_to_polyline(grid[, 1], grid[, 2], shape)
      if (group$kind == "polygon") d[point_in_polygon(grid[, 1], grid[, 2], shape)] <- 0
      distance <- pmin(distance, d)
    }
  }
  grid[distance <= buffer, , drop = FALSE]
}

# The design: detector groups, occasions and mask. Distances are in metres;
# cellArea, the area a mask point stands for, is in hectares, so densities are
# animals per hectare.
survey_design <- function(groups, spacing, buffer) {
  occasions <- unique(vapply(groups, function(g) ncol(g$effort), integer(1)))
  stopifnot(length(occasions) == 1L)
  sizes <- vapply(groups, function(g) length(g$shapes), integer(1))
  last <- cumsum(sizes)
  for (j in seq_along(groups)) groups[[j]]$detectors <- (last[j] - sizes[j] + 1L):last[j]
  list(groups = groups, occasions = occasions, detectors = sum(sizes),
       mask = habitat_mask(groups, spacing, buffer), spacing = spacing,
       buffer = buffer, cellArea = spacing^2 / 1e4)
}

# Effort of all detectors (rows in group order) on all occasions.
design_effort <- function(design) {
  do.call(rbind, lapply(design$groups, `[[`, "effort"))
}
