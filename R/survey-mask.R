# Habitat masks: the candidate activity centres, each standing for the cell
# of habitat around it. Cell areas are kept in hectares so that density
# comes out in animals per hectare when coordinates are in metres.

#' Habitat mask around a survey's detectors
#'
#' Lays a square grid of candidate activity centres over the survey and keeps
#' the points within `buffer` metres of any detector (points inside a search
#' area are at distance 0), optionally only those inside a `habitat`
#' polygon. Each point stands for a square cell of side `spacing`; its area,
#' in hectares, is kept with it.
#'
#' The buffer should be wide enough that an animal centred farther away has
#' practically no chance of detection: about four times the spatial scale
#' sigma for the half-normal detection function.
#'
#' @param detectors A `ravelkin_detectors` object from [survey_detectors()].
#' @param buffer Distance in metres from the detectors within which mask
#'   points are kept.
#' @param spacing Distance in metres between neighbouring mask points.
#' @param habitat Optional habitat: a two-column coordinate matrix of one
#'   polygon, or an `sf`/`sfc` object of (multi)polygons. Only points inside
#'   it are kept. An `sf` habitat in another coordinate reference system
#'   than the detectors is transformed to theirs, with a message.
#' @param covariates Optional covariates of the mask points, for density
#'   models such as `D ~ habitat` in [fit_density()]: a data frame with one
#'   row per mask point (in the order of `as.data.frame(mask)`; to compute
#'   it from the points, build the mask first and add it with
#'   `as_survey_mask(mask, covariates = )`); an `sf`
#'   layer of polygons, whose attributes are taken from the polygon holding
#'   each point (the first one where a point lies on a shared edge, or,
#'   with a warning, where polygons overlap); a `terra::SpatRaster`, whose layers are read at each point
#'   (the cell holding it); or a list of these. A layer in another
#'   coordinate reference system than the detectors is transformed to
#'   theirs, with a message (a raster is projected, by nearest neighbour
#'   when it has categorical layers, bilinearly otherwise). `x` and `y` are
#'   reserved for the coordinates.
#' @param missing What to do with mask points where a covariate is missing
#'   (outside every polygon or off the raster, or `NA`): `"error"` (the
#'   default) refuses them, naming the covariate and the count; `"drop"`
#'   leaves those points out of the mask, with a message.
#' @return An object of class `ravelkin_mask`: a list with `points` (a
#'   two-column matrix x, y), `area` (cell area of each point in hectares),
#'   `spacing`, `buffer` and `covariates` (a data frame with a row per point,
#'   or `NULL`). `as.data.frame()` gives x, y, area and the covariates.
#' @seealso [as_survey_mask()] for a mask made elsewhere.
#' @examples
#' dets <- survey_detectors(polygons = list(cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))))
#' mask <- survey_mask(dets, buffer = 200, spacing = 25)
#' mask
#' # habitat from a polygon layer: sand west of x = 50, scrub east of it
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   soil <- sf::st_sf(habitat = c("sand", "scrub"), geometry = sf::st_sfc(
#'     sf::st_polygon(list(cbind(c(-300, 50, 50, -300, -300), c(-300, -300, 400, 400, -300)))),
#'     sf::st_polygon(list(cbind(c(50, 400, 400, 50, 50), c(-300, -300, 400, 400, -300))))))
#'   mask <- survey_mask(dets, buffer = 200, spacing = 25, covariates = soil)
#'   mask
#' }
#' @export
survey_mask <- function(detectors, buffer, spacing, habitat = NULL,
                        covariates = NULL, missing = c("error", "drop")) {
  missing <- match.arg(missing)
  check_class(detectors, "ravelkin_detectors", "survey_mask", "detectors",
              "survey_detectors()")
  check_positive_number(buffer, "survey_mask", "buffer", zero = TRUE)
  check_positive_number(spacing, "survey_mask", "spacing")
  habitat <- match_crs(habitat, detectors$crs, "habitat", "survey_mask")
  grid <- grid_near_detectors(detectors, buffer, spacing)
  if (nrow(grid) == 0L) {
    # a finer grid always has points near a detector: the spacing is the cause
    vertices <- do.call(rbind, unlist(detectors$parts, recursive = FALSE))
    reach <- max(apply(vertices, 2, function(v) diff(range(v)))) + 2 * buffer
    stop(sprintf(paste0(
      "survey_mask: `spacing` (%s m) is too coarse: no point of a grid that ",
      "wide falls within `buffer` (%s m) of a detector, as the detectors and ",
      "their buffer span only %s m. Use a spacing well below that, e.g. ",
      "spacing = %s (about a fifth of the buffer, or of sigma)."),
      plain_number(spacing, 4), plain_number(buffer, 4), plain_number(reach, 4),
      plain_number(signif(max(buffer, reach / 10) / 5, 1), 1)), call. = FALSE)
  }
  if (!is.null(habitat)) grid <- grid[in_habitat(grid, habitat), , drop = FALSE]
  if (nrow(grid) == 0L)
    stop("survey_mask: no grid point within `buffer` of a detector lies inside ",
         "`habitat`; check that the habitat covers the detectors (and is in ",
         "their coordinate system).", call. = FALSE)
  mask <- new_mask(grid, rep(hectares(spacing^2), nrow(grid)), spacing, buffer, detectors$crs)
  attach_mask_covariates(mask, covariates, missing, detectors$crs, "survey_mask")
}

#' Use a mask made elsewhere
#'
#' Turns a table of mask points into a `ravelkin_mask`: a matrix or a data
#' frame with columns `x` and `y` (metres) and, optionally, `area` (each
#' point's cell area in hectares). Without `area`, every point gets the area
#' of a square cell of side `spacing`. A point given twice would count its
#' cell twice: repeated points are dropped (the first is kept), with a
#' message.
#'
#' @param points Matrix or data frame of mask points: columns `x`, `y` and
#'   optionally `area`, by name (an unnamed matrix has two columns, x and y).
#' @param spacing Cell side in metres, used when `points` has no `area`
#'   column. By default the smallest distance between distinct x (or y)
#'   coordinates, which is the spacing of a square grid (differences below
#'   1e-9 of the largest coordinate are taken as rounding, not spacing).
#' @param covariates,missing Covariates of the mask points and what to do
#'   where they are missing, as for [survey_mask()]; a data frame gives one
#'   row per row of `points` (repeated points dropped with them). The
#'   points are taken to be in the coordinate system of the spatial layers.
#' @return An object of class `ravelkin_mask`.
#' @examples
#' pts <- expand.grid(x = seq(0, 500, 50), y = seq(0, 300, 50))
#' as_survey_mask(pts)
#' as_survey_mask(cbind(x = pts$x, y = pts$y, area = 0.2))
#' as_survey_mask(pts, covariates = data.frame(road = abs(pts$y - 150)))
#' @export
as_survey_mask <- function(points, spacing = NULL, covariates = NULL,
                           missing = c("error", "drop")) {
  missing <- match.arg(missing)
  if (inherits(points, "ravelkin_mask")) {
    if (is.null(covariates)) return(points)
    return(attach_mask_covariates(points, covariates, missing, points$crs,
                                  "as_survey_mask"))
  }
  if (is.matrix(points) && is.numeric(points)) {
    if (is.null(colnames(points)) && ncol(points) > 2L)
      stop("as_survey_mask: `points` has ", ncol(points), " unnamed columns; ",
           "name them (x, y and, for cell areas in hectares, area).", call. = FALSE)
    points <- as.data.frame(points)
  }
  area <- NULL
  if (is.data.frame(points)) {
    if (!all(c("x", "y") %in% names(points)) && ncol(points) >= 2L)
      names(points)[1:2] <- c("x", "y")
    area <- points$area
    points <- cbind(x = points$x, y = points$y)
  }
  if (!is.matrix(points) || !is.numeric(points) || ncol(points) < 2L || nrow(points) == 0L)
    stop("as_survey_mask: `points` must be a numeric matrix or data frame with ",
         "columns x and y and at least one row.", call. = FALSE)
  points <- cbind(x = as.double(points[, 1]), y = as.double(points[, 2]))
  bad <- which(!is.finite(points[, 1]) | !is.finite(points[, 2]))
  if (length(bad))
    stop("as_survey_mask: mask point ", bad[1], " has a missing or non-finite ",
         "coordinate.", call. = FALSE)
  if (!is.null(area) && !is.numeric(area))
    stop("as_survey_mask: `area` must be numeric (hectares).", call. = FALSE)
  repeated <- which(duplicated(points))
  if (length(repeated)) {
    message(sprintf("as_survey_mask: dropped %d repeated mask point%s (row%s %s%s); each cell counts once.",
                    length(repeated), plural(length(repeated)),
                    plural(length(repeated)), paste(utils::head(repeated, 5L), collapse = ", "),
                    if (length(repeated) > 5L) ", ..." else ""))
    if (length(area) == nrow(points)) area <- area[-repeated]
    if (is.data.frame(covariates) && nrow(covariates) == nrow(points))
      covariates <- covariates[-repeated, , drop = FALSE]
    points <- points[-repeated, , drop = FALSE]
  }
  if (is.null(area)) {
    if (is.null(spacing)) spacing <- grid_spacing(points)
    check_positive_number(spacing, "as_survey_mask", "spacing")
    area <- rep(hectares(spacing^2), nrow(points))
  }
  bad <- which(!is.finite(area) | area <= 0)
  if (length(bad))
    stop("as_survey_mask: `area` of mask point ", bad[1], " is ", area[bad[1]],
         "; cell areas must be positive hectares.", call. = FALSE)
  mask <- new_mask(points, rep_len(as.double(area), nrow(points)),
                   spacing %||% sqrt(square_metres(mean(area))), NA_real_, NULL)
  attach_mask_covariates(mask, covariates, missing, NULL, "as_survey_mask")
}

new_mask <- function(points, area, spacing, buffer, crs, covariates = NULL) {
  dimnames(points) <- list(NULL, c("x", "y"))
  structure(list(points = points, area = area, spacing = spacing,
                 buffer = buffer, crs = crs, covariates = covariates),
            class = "ravelkin_mask")
}

#' @export
print.ravelkin_mask <- function(x, ...) {
  r <- apply(x$points, 2, range)
  cat("Habitat mask: ", nrow(x$points), " points, ", plain_number(sum(x$area), 4), " ha",
      if (is.finite(x$spacing)) paste0(", spacing ", plain_number(x$spacing, 4), " m"),
      if (is.finite(x$buffer)) paste0(", buffer ", plain_number(x$buffer, 4), " m"),
      "\n", sep = "")
  cat(sprintf("  x from %s to %s, y from %s to %s\n", plain_number(r[1, 1], 10),
              plain_number(r[2, 1], 10), plain_number(r[1, 2], 10),
              plain_number(r[2, 2], 10)))
  if (length(x$covariates))
    cat("  covariates: ", paste(names(x$covariates), collapse = ", "), "\n", sep = "")
  invisible(x)
}

#' @export
as.data.frame.ravelkin_mask <- function(x, ...) {
  out <- data.frame(x = x$points[, 1], y = x$points[, 2], area = x$area)
  if (length(x$covariates)) out <- cbind(out, x$covariates)
  out
}

# The points of a square grid that lie within `buffer` of a detector, in the
# order of expand.grid (x fastest). The grid is anchored at the lower left
# of the survey's extent widened by `buffer`, but only the cells around each
# polygon part and each transect segment are laid out: the work and memory
# follow the number of points kept, not the survey's bounding box, which
# for detectors far apart is mostly empty.
grid_near_detectors <- function(detectors, buffer, spacing) {
  vertices <- do.call(rbind, unlist(detectors$parts, recursive = FALSE))
  x0 <- min(vertices[, 1]) - buffer
  y0 <- min(vertices[, 2]) - buffer
  # the extent of the whole grid, as seq() would lay it out
  # (as doubles: the cell numbers below can pass the integer range)
  nx <- as.double(length(seq(x0, max(vertices[, 1]) + buffer, by = spacing)))
  ny <- as.double(length(seq(y0, max(vertices[, 2]) + buffer, by = spacing)))
  index <- function(v, origin, n, round) pmin(pmax(round((v - origin) / spacing), 0), n - 1)
  keys <- list()
  for (k in seq_along(detectors$names)) {
    # boxes around each polygon part, or around each segment of a transect
    boxes <- do.call(rbind, lapply(detectors$parts[[k]], function(part) {
      if (detectors$kind[k] == "polygon") return(c(range(part[, 1]), range(part[, 2])))
      n <- nrow(part)
      cbind(pmin(part[-n, 1], part[-1, 1]), pmax(part[-n, 1], part[-1, 1]),
            pmin(part[-n, 2], part[-1, 2]), pmax(part[-n, 2], part[-1, 2]))
    }))
    boxes <- matrix(boxes, ncol = 4L)
    ix0 <- index(boxes[, 1] - buffer, x0, nx, floor)
    ix1 <- index(boxes[, 2] + buffer, x0, nx, ceiling)
    iy0 <- index(boxes[, 3] - buffer, y0, ny, floor)
    iy1 <- index(boxes[, 4] + buffer, y0, ny, ceiling)
    count <- sum((ix1 - ix0 + 1) * (iy1 - iy0 + 1))
    if (count > 5e7)
      stop(sprintf("survey_mask: a spacing of %g m around detector %s gives %.3g grid points; use a larger `spacing`.",
                   spacing, detectors$names[k], count), call. = FALSE)
    candidates <- unique(unlist(lapply(seq_len(nrow(boxes)), function(b)
      outer(ix0[b]:ix1[b], iy0[b]:iy1[b], function(i, j) j * nx + i))))
    ix <- candidates %% nx
    iy <- candidates %/% nx
    near <- distance_outside(x0 + ix * spacing, y0 + iy * spacing, detectors, k) <= buffer
    keys[[k]] <- candidates[near]
  }
  keys <- sort(unique(unlist(keys)))
  cbind(x = x0 + (keys %% nx) * spacing, y = y0 + (keys %/% nx) * spacing)
}

# Smallest gap between sorted distinct coordinates: the spacing of a square
# grid, whichever points it has lost to clipping. Coordinates computed by
# different routes differ in their last digits, and such a gap would pass
# for a spacing of 1e-13 m (and densities of 1e28): gaps below 1e-9 of the
# largest coordinate are rounding, not spacing. Doubles hold about 16
# digits, so that bound leaves room for rounding piled up over millions of
# operations, and still stays below 1 cm at UTM northings of 1e7 m, far
# below the spacing of any habitat mask.
grid_spacing <- function(points) {
  gaps <- c(diff(sort(unique(points[, 1]))), diff(sort(unique(points[, 2]))))
  gaps <- gaps[gaps > 1e-9 * max(abs(points))]
  if (length(gaps) == 0L)
    stop("as_survey_mask: cannot tell the grid spacing of a single point; ",
         "give `spacing` or an `area` column.", call. = FALSE)
  min(gaps)
}

# Whether each point lies inside the habitat (a coordinate matrix of one
# polygon, or sf polygons already in the points' coordinate system).
in_habitat <- function(points, habitat, where = "survey_mask: `habitat`") {
  if (inherits(habitat, c("sf", "sfc"))) {
    need_sf()
    pts <- sf::st_as_sf(as.data.frame(points), coords = c("x", "y"),
                        crs = sf::st_crs(habitat))
    return(lengths(sf::st_intersects(pts, sf::st_union(sf::st_geometry(habitat)))) > 0L)
  }
  habitat <- check_shape(habitat, "polygon", where)
  point_in_polygon(points[, 1], points[, 2], habitat)
}

# Distance from each point to each detector (0 inside a search area), as a
# detectors x points matrix.
detector_distances <- function(detectors, points) {
  matrix(vapply(seq_along(detectors$names), function(k)
    distance_outside(points[, 1], points[, 2], detectors, k), numeric(nrow(points))),
    nrow = length(detectors$names), byrow = TRUE)
}

# How far each point lies outside detector k (0 inside a search area).
distance_outside <- function(x, y, detectors, k) {
  d <- rep(Inf, length(x))
  for (part in detectors$parts[[k]]) {
    dk <- distance_to_polyline(x, y, part)
    if (detectors$kind[k] == "polygon") dk[point_in_polygon(x, y, part)] <- 0
    d <- pmin(d, dk)
  }
  d
}

