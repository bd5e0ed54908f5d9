# Covariates of mask points: what density models (D ~ habitat) read at each
# candidate activity centre. They come from a table with a row per point,
# from polygons (the attributes of the polygon holding each point) or from
# rasters (the value of the cell holding each point); every layer is first
# put in the detectors' coordinate system, since a covariate read at the
# wrong place would give a plausible but wrong density.

# The mask with its covariates attached (or `mask` unchanged without any).
# Points where a covariate is missing are an error, or, with
# missing = "drop", are dropped with a message.
attach_mask_covariates <- function(mask, covariates, missing, crs, fun) {
  if (is.null(covariates)) return(mask)
  layers <- if (is.data.frame(covariates) || inherits(covariates, c("sf", "sfc", "SpatRaster")))
    list(covariates) else covariates
  if (!is.list(layers) || length(layers) == 0L)
    stop(fun, ": `covariates` must be a data frame with one row per mask point, ",
         "an sf polygon layer, a terra SpatRaster, or a list of these.", call. = FALSE)
  tables <- lapply(seq_along(layers), function(j)
    covariates_at(layers[[j]], mask$points, crs,
                  if (length(layers) > 1L) sprintf("covariates[[%d]]", j) else "covariates",
                  fun))
  table <- do.call(cbind, unname(tables))
  check_covariate_names(names(table), fun)
  rownames(table) <- NULL
  absent <- vapply(table, function(v) sum(is.na(v)), 0)
  if (any(absent > 0)) {
    if (missing == "error") {
      first <- which(absent > 0)[1]
      stop(sprintf(paste0("%s: covariate `%s` is missing at %d of %d mask points%s; ",
                          "cover the whole mask with it, or give missing = \"drop\" ",
                          "to leave those points out of the mask."),
                   fun, names(table)[first], absent[[first]], nrow(table),
                   if (sum(absent > 0) > 1L)
                     sprintf(" (and %s at %s)", paste0("`", names(table)[absent > 0][-1], "`",
                                                       collapse = ", "),
                             paste(absent[absent > 0][-1], collapse = ", "))
                   else ""), call. = FALSE)
    }
    keep <- stats::complete.cases(table)
    if (!any(keep))
      stop(fun, ": no mask point has every covariate; check that the covariate ",
           "layers cover the mask.", call. = FALSE)
    message(sprintf("%s: dropped %d of %d mask points where %s missing (%s).",
                    fun, sum(!keep), length(keep),
                    if (sum(absent > 0) > 1L) "covariates are" else "a covariate is",
                    paste0(names(table)[absent > 0], " ", absent[absent > 0],
                           collapse = ", ")))
    mask$points <- mask$points[keep, , drop = FALSE]
    mask$area <- mask$area[keep]
    table <- table[keep, , drop = FALSE]
    rownames(table) <- NULL
  }
  # a class present on no mask point (water on a raster of land cover, say)
  # would give density a coefficient the data cannot inform
  for (v in names(table)) if (is.factor(table[[v]])) table[[v]] <- droplevels(table[[v]])
  mask$covariates <- table
  mask$covariateLayers <- spatial_layers(layers)
  mask
}

# The spatial layers among `covariates`, kept so that predictions beyond the
# mask can read covariates there; rasters packed, since a SpatRaster does
# not survive saving the mask (saveRDS) without it.
spatial_layers <- function(layers) {
  spatial <- Filter(function(l) inherits(l, c("sf", "SpatRaster")), layers)
  if (length(spatial) == 0L) return(NULL)
  lapply(spatial, function(l) if (inherits(l, "SpatRaster")) terra::wrap(l) else l)
}

# x and y are the (scaled) coordinates in density formulas, so a covariate
# of either name would be silently replaced.
check_covariate_names <- function(names, fun) {
  reserved <- intersect(names, c("x", "y"))
  if (length(reserved))
    stop(fun, ": a mask covariate is named `", reserved[1], "`, which density ",
         "formulas use for the mask coordinates; rename it.", call. = FALSE)
  twice <- unique(names[duplicated(names)])
  if (length(twice))
    stop(fun, ": covariate `", twice[1], "` is given by more than one layer of ",
         "`covariates`; rename or drop one.", call. = FALSE)
}

# A data frame of covariates at `points` (a two-column matrix in the
# detectors' system `crs`) from one layer.
covariates_at <- function(layer, points, crs, what, fun) {
  if (inherits(layer, "sfc"))
    stop(fun, ": `", what, "` is a geometry without attributes; give an sf ",
         "layer whose columns are the covariates.", call. = FALSE)
  if (inherits(layer, "sf")) return(polygon_covariates(layer, points, crs, what, fun))
  if (inherits(layer, "SpatRaster")) return(raster_covariates(layer, points, crs, what, fun))
  if (is.matrix(layer)) layer <- as.data.frame(layer)
  if (!is.data.frame(layer))
    stop(fun, ": `", what, "` must be a data frame with one row per mask point, ",
         "an sf polygon layer or a terra SpatRaster, not a ", class(layer)[1], ".",
         call. = FALSE)
  if (nrow(layer) != nrow(points))
    stop(fun, ": `", what, "` has ", nrow(layer), " rows but the mask has ",
         nrow(points), " points; give one row per mask point, in the mask's order ",
         "(as.data.frame(mask)), or a spatial layer.", call. = FALSE)
  if (ncol(layer) == 0L)
    stop(fun, ": `", what, "` has no columns.", call. = FALSE)
  layer
}

# The attributes of the polygon holding each point (the first, where
# polygons overlap or a point lies on a shared edge); NA outside them all.
polygon_covariates <- function(layer, points, crs, what, fun) {
  need_sf()
  types <- unique(as.character(sf::st_geometry_type(layer)))
  if (!all(types %in% c("POLYGON", "MULTIPOLYGON")))
    stop(fun, ": `", what, "` must be a layer of polygons (it has ",
         paste(types, collapse = ", "), "); a covariate of points belongs in a ",
         "data frame with one row per mask point.", call. = FALSE)
  layer <- match_crs(layer, crs, what, fun)
  attributes <- sf::st_drop_geometry(layer)
  if (ncol(attributes) == 0L)
    stop(fun, ": `", what, "` has no attribute columns to take covariates from.",
         call. = FALSE)
  pts <- sf::st_as_sf(as.data.frame(points), coords = c("x", "y"),
                      crs = sf::st_crs(layer))
  holders <- sf::st_intersects(pts, layer)
  holder <- vapply(holders, function(k) if (length(k)) k[1] else NA_integer_, 0L)
  warn_overlapping_polygons(pts, layer, which(lengths(holders) > 1L), what, fun)
  out <- attributes[holder, , drop = FALSE]
  rownames(out) <- NULL
  out
}

# Points inside more than one polygon (not just on a shared edge) take the
# first polygon's attributes; where polygons overlap, which value holds is
# a choice the user should make.
warn_overlapping_polygons <- function(pts, layer, candidates, what, fun) {
  if (length(candidates) == 0L) return(invisible())
  inside <- sf::st_relate(pts[candidates, ], layer, pattern = "0********")
  overlapped <- candidates[lengths(inside) > 1L]
  if (length(overlapped) == 0L) return(invisible())
  pairs <- unique(t(vapply(inside[lengths(inside) > 1L], function(k) k[1:2], integer(2))))
  warning(sprintf(paste0(
    "%s: polygons of `%s` overlap under %d mask point%s (polygons %s); ",
    "there the first polygon's attributes are taken. Make the polygons ",
    "disjoint (e.g. sf::st_difference()) if another value should hold."),
    fun, what, length(overlapped), plural(length(overlapped)),
    paste(utils::head(sprintf("%d and %d", pairs[, 1], pairs[, 2]), 5L), collapse = ", ")),
    call. = FALSE)
}

# The value of every layer of a raster at each point; NA off the raster.
raster_covariates <- function(layer, points, crs, what, fun) {
  need_terra()
  layer <- match_crs(layer, crs, what, fun)
  values <- terra::extract(layer, points)
  values <- as.data.frame(values)
  values$ID <- NULL
  if (ncol(values) != terra::nlyr(layer))
    stop(fun, ": could not read every layer of `", what, "` at the mask points.",
         call. = FALSE)
  names(values) <- names(layer)
  for (v in names(values))
    if (is.numeric(values[[v]])) values[[v]][!is.finite(values[[v]])] <- NA
  values
}

