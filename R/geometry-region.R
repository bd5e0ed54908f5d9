# Regions that numbers of animals are predicted for: an area given as a
# polygon (coordinates or sf) or as a mask. A region is covered by the mask
# cells whose points lie inside it and, where it reaches beyond the mask, by
# points of its own laid on the mask's grid (same spacing and alignment), so
# that the region's cells and the mask's never overlap.

# The region checked to be an area: NULL, a mask, a coordinate matrix of a
# polygon, or sf polygons. Lines and points enclose no area, and the number
# of animals "in" them is not a quantity of the model.
check_region <- function(region, fun = "predict") {
  if (is.null(region) || inherits(region, "ravelkin_mask")) return(region)
  if (inherits(region, c("sf", "sfc"))) {
    need_sf()
    types <- unique(as.character(sf::st_geometry_type(region)))
    if (length(types) == 0L || !all(types %in% c("POLYGON", "MULTIPOLYGON")))
      stop(fun, ": `region` must be an area (sf POLYGON or MULTIPOLYGON features); ",
           "it has ", if (length(types)) paste(types, collapse = ", ") else "no geometry",
           ". To count animals near a line or a point, give an area around it, ",
           "e.g. sf::st_buffer(region, dist = <metres>).", call. = FALSE)
    return(region)
  }
  if (is.data.frame(region)) region <- as.matrix(region)
  if (!is.matrix(region) || !is.numeric(region) || ncol(region) != 2L)
    stop(fun, ": `region` must be an area: a two-column coordinate matrix of a ",
         "polygon's vertices, an sf polygon layer or a mask; not ",
         if (is.numeric(region) && is.null(dim(region))) "a vector (a single point?)"
         else paste("a", class(region)[1]), ".", call. = FALSE)
  closed <- nrow(region) > 1L && all(region[1, ] == region[nrow(region), ])
  if (nrow(unique(region)) < 3L)
    stop(fun, ": `region` has ", nrow(unique(region)), " distinct vertices ",
         if (closed) "" else "(a point or a line) ",
         "and encloses no area; give at least three vertices of a polygon.",
         call. = FALSE)
  check_shape(region, "polygon", paste0(fun, ": `region`"))
}

# Where a region lies on the fit's mask and beyond it: `inside`, the mask
# cells whose points lie in the region, and `beyond`, the points of the
# mask's grid in the region that are not mask points, with their cell area
# (hectares). A mask given as region is all on the mask.
region_cover <- function(mask, region, crs = mask$crs, fun = "predict") {
  none <- matrix(numeric(0), 0L, 2L, dimnames = list(NULL, c("x", "y")))
  if (is.null(region))
    return(list(inside = rep(TRUE, nrow(mask$points)), beyond = none, cellArea = 0))
  if (inherits(region, "ravelkin_mask"))
    return(list(inside = mask_cells(mask, region), beyond = none, cellArea = 0))
  region <- match_crs(region, crs, "region", fun)
  inside <- in_habitat(mask$points, region, paste0(fun, ": `region`"))
  grid <- region_grid(mask, region, fun)
  beyond <- grid[!grid_keys(mask, grid) %in% grid_keys(mask, mask$points), , drop = FALSE]
  if (!any(inside) && nrow(beyond) == 0L)
    stop(fun, ": `region` holds no mask point and no point of the mask's grid (spacing ",
         plain_number(mask$spacing, 6), " m): it is smaller than a mask cell. Give a ",
         "larger area, or check its coordinates.", call. = FALSE)
  list(inside = inside, beyond = beyond, cellArea = hectares(mask$spacing^2))
}

# The points of the mask's grid (spacing and alignment of its first point)
# that lie inside the region polygon.
region_grid <- function(mask, region, fun) {
  box <- if (inherits(region, c("sf", "sfc"))) {
    b <- sf::st_bbox(region)
    rbind(b[c("xmin", "ymin")], b[c("xmax", "ymax")])
  } else apply(region, 2, range)
  s <- mask$spacing
  origin <- mask$points[1, ]
  from <- ceiling((box[1, ] - origin) / s)
  to <- floor((box[2, ] - origin) / s)
  if (any(to < from))
    return(matrix(numeric(0), 0L, 2L, dimnames = list(NULL, c("x", "y"))))
  ix <- seq(from[1], to[1])
  iy <- seq(from[2], to[2])
  if (as.double(length(ix)) * length(iy) > 1e7)
    stop(sprintf(paste0("%s: `region` spans %s by %s m, %.3g points at the mask's ",
                        "spacing of %s m; check its coordinates and coordinate system, ",
                        "or predict for a smaller area."), fun,
                 plain_number(diff(box[, 1]), 6), plain_number(diff(box[, 2]), 6),
                 as.double(length(ix)) * length(iy), plain_number(s, 6)), call. = FALSE)
  grid <- cbind(x = origin[1] + rep(ix, length(iy)) * s, y = origin[2] + rep(iy, each = length(ix)) * s)
  grid[in_habitat(grid, region, paste0(fun, ": `region`")), , drop = FALSE]
}

# The cell of the mask's grid each point falls in, as a key.
grid_keys <- function(mask, points) {
  s <- mask$spacing
  origin <- mask$points[1, ]
  paste(round((points[, 1] - origin[1]) / s), round((points[, 2] - origin[2]) / s))
}

# Whether each point lies in a mask cell (on the mask's grid).
on_mask <- function(mask, points) grid_keys(mask, points) %in% grid_keys(mask, mask$points)

# Distance from each point to the nearest mask point, in chunks so that a
# large set of points does not build one large matrix.
distance_to_mask <- function(mask, points) {
  m <- mask$points
  chunk <- max(1L, floor(2e6 / nrow(m)))
  out <- numeric(nrow(points))
  for (start in seq(1L, nrow(points), by = chunk)) {
    rows <- start:min(nrow(points), start + chunk - 1L)
    d2 <- outer(points[rows, 1], m[, 1], "-")^2 + outer(points[rows, 2], m[, 2], "-")^2
    out[rows] <- sqrt(apply(d2, 1, min))
  }
  out
}

# The cells of `mask` whose points are points of the mask `region` (the
# fit's own mask, or one cut from it).
mask_cells <- function(mask, region) {
  key <- function(p) paste(as.character(p[, 1]), as.character(p[, 2]))
  inside <- key(mask$points) %in% key(region$points)
  if (!any(inside))
    stop("predict: no point of the mask given as `region` is a point of the fit's ",
         "mask; give a mask cut from the fit's mask, or a polygon.", call. = FALSE)
  outside <- nrow(region$points) - sum(inside)
  if (outside > 0L)
    message(sprintf(paste0("predict: %d of the %d points of the mask given as `region` ",
                           "are not points of the fit's mask; the number counts only ",
                           "animals with centres in the fit's mask (give a polygon ",
                           "to extrapolate beyond it)."),
                    outside, nrow(region$points)))
  inside
}
