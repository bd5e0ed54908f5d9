# Detector sets: search areas (polygons) and transects (lines), with the
# effort spent on each on each occasion. Every detector is stored as the
# parts it was given (a multipolygon or multilinestring has several) and as
# the pieces its hazard is integrated over: vertical trapezoids of each polygon
# part, and the parts themselves for transects.

#' Search areas and transects of a survey
#'
#' Builds the set of detectors of a survey: areas searched as a whole
#' (polygons) and lines searched along their length (transects), with the
#' effort spent on each of them on each occasion.
#'
#' Coordinates are in metres. Polygons may be non-convex and listed in
#' either orientation; they must not cross themselves and may not have
#' holes. A polygon given as a multipolygon, or a transect given as a
#' multilinestring, is one detector made of several parts. Search areas come
#' first in the detector order, then transects.
#'
#' @param polygons Search areas: a list of two-column coordinate matrices
#'   (x, y; closed or not), or an `sf`/`sfc` object of POLYGON or
#'   MULTIPOLYGON geometries. Names come from the list's names or, for `sf`,
#'   from a `name` column; otherwise `"area1"`, `"area2"`, ...
#' @param transects Transects: a list of two-column coordinate matrices
#'   (vertices in walking order) or an `sf`/`sfc` object of LINESTRING or
#'   MULTILINESTRING geometries; names as for `polygons`, by default
#'   `"transect1"`, ...
#' @param usage Effort: a matrix with one row per detector (search areas
#'   first, then transects, or rows named by detector) and one column per
#'   occasion. 0 means the detector was not used on that occasion; 2 means
#'   twice the effort of 1. The default is effort 1 on a single occasion.
#' @return An object of class `ravelkin_detectors`.
#' @seealso [survey_mask()], [survey_detections()], [fit_density()]
#' @examples
#' square <- cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))
#' ell <- cbind(c(200, 400, 400, 300, 300, 200), c(0, 0, 80, 80, 200, 200))
#' line <- cbind(c(0, 200, 400), c(300, 350, 300))
#' dets <- survey_detectors(polygons = list(square = square, ell = ell),
#'                          transects = list(north = line),
#'                          usage = matrix(1, 3, 2))
#' dets
#' @export
survey_detectors <- function(polygons = NULL, transects = NULL, usage = NULL) {
  crs <- common_crs(polygons, transects)
  areas <- as_detector_parts(polygons, "polygon", "polygons")
  lines <- as_detector_parts(transects, "transect", "transects")
  parts <- c(areas, lines)
  if (length(parts) == 0L)
    stop("survey_detectors: give at least one search area (`polygons`) or ",
         "transect (`transects`).", call. = FALSE)
  names <- names(parts)
  duplicated_names <- unique(names[duplicated(names)])
  if (length(duplicated_names))
    stop("survey_detectors: detector names must be unique; repeated: ",
         paste(duplicated_names, collapse = ", "), ".", call. = FALSE)
  kind <- rep(c("polygon", "transect"), c(length(areas), length(lines)))
  pieces <- Map(function(p, k) {
    if (k == "polygon") unlist(lapply(p, convex_pieces), recursive = FALSE) else p
  }, parts, kind)
  structure(list(
    names = names, kind = kind, parts = unname(parts),
    pieces = unname(pieces),
    usage = check_usage(usage, names),
    crs = crs),
    class = "ravelkin_detectors")
}

#' @export
print.ravelkin_detectors <- function(x, ...) {
  K <- length(x$names)
  areas <- sum(x$kind == "polygon")
  cat(sprintf("Survey detectors: %d search area%s, %d transect%s, %d occasion%s\n",
              areas, plural(areas), K - areas, plural(K - areas),
              ncol(x$usage), plural(ncol(x$usage))))
  print(detector_table(x), row.names = FALSE)
  invisible(x)
}

# One row per detector: what it is, its size and the effort spent on it.
detector_table <- function(detectors) {
  size <- vapply(seq_along(detectors$names), function(k) {
    parts <- detectors$parts[[k]]
    if (detectors$kind[k] == "polygon")
      sum(vapply(parts, function(p) abs(polygon_signed_area(p)), 0)) / 1e4
    else sum(vapply(parts, function(p) sum(segment_lengths(p)), 0))
  }, 0)
  data.frame(
    detector = detectors$names,
    kind = ifelse(detectors$kind == "polygon", "area", "transect"),
    vertices = vapply(detectors$parts, function(p) sum(vapply(p, nrow, 1L)), 1L),
    size = ifelse(detectors$kind == "polygon", sprintf("%.3g ha", size),
                  sprintf("%.4g m", size)),
    pieces = ifelse(detectors$kind == "polygon",
                           lengths(detectors$pieces), NA_integer_),
    occasions = rowSums(detectors$usage > 0),
    effort = rowSums(detectors$usage))
}

plural <- function(n) if (n == 1) "" else "s"

# Turns one of survey_detectors()'s geometry arguments into a named list of
# detectors, each a list of parts (two-column matrices, polygons closed).
as_detector_parts <- function(x, kind, argument) {
  if (is.null(x)) return(list())
  if (inherits(x, c("sf", "sfc"))) {
    parts <- sf_detector_parts(x, kind, argument)
  } else if (is.list(x) && !is.data.frame(x)) {
    parts <- lapply(x, function(m) list(m))
  } else if (is.matrix(x) || is.data.frame(x)) {
    stop("survey_detectors: `", argument, "` must be a list of coordinate ",
         "matrices (wrap a single one in list()) or an sf object.", call. = FALSE)
  } else {
    stop("survey_detectors: `", argument, "` must be a list of two-column ",
         "coordinate matrices or an sf object, not ", class(x)[1], ".",
         call. = FALSE)
  }
  prefix <- if (kind == "polygon") "area" else "transect"
  labels <- names(parts)
  if (is.null(labels)) labels <- rep("", length(parts))
  labels[is.na(labels) | labels == ""] <-
    paste0(prefix, seq_along(parts))[is.na(labels) | labels == ""]
  parts <- Map(function(p, label, i) {
    lapply(p, check_shape, kind = kind,
           where = sprintf("`%s` element %d (%s)", argument, i, label))
  }, parts, labels, seq_along(parts))
  stats::setNames(parts, labels)
}

# Validates one part and returns it as a plain numeric matrix with columns
# x and y (a polygon closed: last row repeats the first).
check_shape <- function(m, kind, where) {
  if (is.data.frame(m)) m <- as.matrix(m)
  if (!is.matrix(m) || !is.numeric(m) || ncol(m) != 2L)
    stop(where, ": must be a numeric matrix with two columns (x, y).", call. = FALSE)
  m <- matrix(as.double(m), ncol = 2L, dimnames = list(NULL, c("x", "y")))
  bad <- which(!is.finite(m[, 1]) | !is.finite(m[, 2]))
  if (length(bad))
    stop(where, ": vertex ", bad[1], " has a missing or non-finite coordinate.",
         call. = FALSE)
  if (kind == "transect") {
    if (nrow(m) < 2L || sum(segment_lengths(m)) <= 0)
      stop(where, ": a transect needs at least two distinct vertices.", call. = FALSE)
    return(m)
  }
  if (nrow(m) > 1L && all(m[1, ] == m[nrow(m), ])) m <- m[-nrow(m), , drop = FALSE]
  # a crossing is reported before the area, which crossing lobes can cancel
  if (nrow(unique(m)) < 3L || nrow(drop_degenerate_vertices(m)) < 3L)
    stop(where, ": a search area needs at least three vertices enclosing a ",
         "positive area.", call. = FALSE)
  m <- rbind(m, m[1, ])
  if (polygon_self_intersects(m))
    stop(where, ": the boundary crosses or touches itself; split it into ",
         "simple polygons (a multipolygon is one detector of several parts).",
         call. = FALSE)
  m
}

# Parts of each feature of an sf or sfc object, by geometry type.
sf_detector_parts <- function(x, kind, argument) {
  need_sf()
  check_projected(x, argument)
  geometry <- sf::st_geometry(x)
  labels <- if (inherits(x, "sf") && "name" %in% names(x)) as.character(x$name)
            else names(geometry)
  allowed <- if (kind == "polygon") c("POLYGON", "MULTIPOLYGON")
             else c("LINESTRING", "MULTILINESTRING")
  types <- as.character(sf::st_geometry_type(geometry))
  bad <- which(!types %in% allowed)
  if (length(bad))
    stop("survey_detectors: `", argument, "` feature ", bad[1], " is a ",
         types[bad[1]], "; expected ", paste(allowed, collapse = " or "), ".",
         call. = FALSE)
  parts <- lapply(seq_along(geometry), function(i) {
    g <- geometry[[i]]
    if (kind == "transect") {
      if (inherits(g, "LINESTRING")) return(list(unclass(g)[, 1:2, drop = FALSE]))
      return(lapply(unclass(g), function(l) l[, 1:2, drop = FALSE]))
    }
    rings <- if (inherits(g, "POLYGON")) list(unclass(g)) else unclass(g)
    if (any(lengths(rings) > 1L))
      stop("survey_detectors: `", argument, "` feature ", i, " has a hole; ",
           "search areas with holes are not supported (give the searched ",
           "area as polygons without holes).", call. = FALSE)
    lapply(rings, function(r) r[[1]][, 1:2, drop = FALSE])
  })
  if (!is.null(labels)) names(parts) <- labels
  parts
}

# The shared coordinate reference system of the sf inputs, or NULL.
common_crs <- function(...) {
  crs <- lapply(Filter(function(x) inherits(x, c("sf", "sfc")), list(...)),
                function(x) sf::st_crs(x))
  if (length(crs) == 0L) return(NULL)
  if (length(crs) > 1L && !isTRUE(crs[[1]] == crs[[2]]))
    stop("survey_detectors: `polygons` and `transects` have different ",
         "coordinate reference systems; transform one to the other's ",
         "(sf::st_transform).", call. = FALSE)
  crs[[1]]
}

check_projected <- function(x, argument) {
  if (isTRUE(sf::st_is_longlat(x)))
    stop("`", argument, "` is in longitude/latitude; project it first to a ",
         "coordinate reference system in metres, e.g. ",
         "sf::st_transform(x, <UTM zone EPSG code>).", call. = FALSE)
}

need_sf <- function() {
  if (!requireNamespace("sf", quietly = TRUE))
    stop("reading sf geometries needs the 'sf' package: install.packages(\"sf\").",
         call. = FALSE)
}

check_usage <- function(usage, names) {
  K <- length(names)
  if (is.null(usage)) return(matrix(1, K, 1L, dimnames = list(names, "1")))
  if (is.data.frame(usage)) usage <- as.matrix(usage)
  if (is.null(dim(usage)) && K == 1L) usage <- matrix(usage, 1L)
  if (!is.matrix(usage) || !is.numeric(usage))
    stop("survey_detectors: `usage` must be a numeric matrix, one row per ",
         "detector and one column per occasion.", call. = FALSE)
  if (!is.null(rownames(usage)) && setequal(rownames(usage), names) &&
      nrow(usage) == K) {
    usage <- usage[names, , drop = FALSE]
  } else if (nrow(usage) != K) {
    stop(sprintf("survey_detectors: `usage` has %d rows but there are %d detectors (%s).",
                 nrow(usage), K, paste(names, collapse = ", ")), call. = FALSE)
  }
  bad <- which(!is.finite(usage) | usage < 0, arr.ind = TRUE)
  if (nrow(bad))
    stop(sprintf("survey_detectors: `usage` [%d, %d] is %s; effort must be finite and 0 or more.",
                 bad[1, 1], bad[1, 2], format(usage[bad[1, 1], bad[1, 2]])),
         call. = FALSE)
  if (ncol(usage) == 0L)
    stop("survey_detectors: `usage` needs at least one occasion (column).", call. = FALSE)
  storage.mode(usage) <- "double"
  dimnames(usage) <- list(names, as.character(seq_len(ncol(usage))))
  usage
}
