# Detector sets: search areas (polygons) and transects (lines), with the
# effort spent on each on each occasion (read by survey-effort.R). Every
# detector is stored as the parts it was given (a multipolygon or
# multilinestring has several) and as the pieces its hazard is integrated
# over: vertical trapezoids of each polygon part, and the parts themselves
# for transects.

#' Search areas and transects of a survey
#'
#' Builds the set of detectors of a survey: areas searched as a whole
#' (polygons) and lines searched along their length (transects), with the
#' effort spent on each of them on each occasion.
#'
#' Coordinates are in metres; coordinates that look like longitude and
#' latitude (all within their ranges, the whole survey under a metre
#' across) are warned about. Polygons may be non-convex and listed in
#' either orientation; they must not cross themselves and may not have
#' holes. A polygon given as a multipolygon, or a transect given as a
#' multilinestring, is one detector made of several parts. Search areas come
#' first in the detector order, then transects.
#'
#' An `sf` layer in a projected coordinate reference system whose unit is
#' not the metre (US survey feet, say) is converted to the same projection
#' in metres, with a message; a layer in longitude/latitude is refused. If
#' `polygons` and `transects` are in different systems, `transects` is
#' transformed to that of `polygons`, with a message. Every layer given later
#' (`habitat` of [survey_mask()], `region` of [predict()][predict.ravelkin_fit],
#' sf detections) is compared with the detectors' system in the same way.
#'
#' A multipolygon whose parts overlap is merged into their union
#' (`sf::st_union`), with a message, so that the overlap is searched once.
#'
#' @param polygons Search areas: a list of two-column coordinate matrices
#'   (x, y; closed or not), or an `sf`/`sfc` object of POLYGON or
#'   MULTIPOLYGON geometries. Names come from the list's names or, for `sf`,
#'   from the column named by `names` (by default `name`); otherwise
#'   `"area1"`, `"area2"`, ... (for `sf`, with a message).
#' @param transects Transects: a list of two-column coordinate matrices
#'   (vertices in walking order) or an `sf`/`sfc` object of LINESTRING or
#'   MULTILINESTRING geometries; names as for `polygons`, by default
#'   `"transect1"`, ...
#' @param usage Effort: 0 means the detector was not used on that occasion;
#'   2 means twice the effort of 1. The default is effort 1 on a single
#'   occasion. One of
#'   * a numeric matrix with one row per detector and one column per
#'     occasion; rows in detector order (search areas first, then
#'     transects) or named by detector, each detector once;
#'   * a data frame in wide form, as a spreadsheet keeps it: a column
#'     `detector` (or a first column of names) and one numeric column per
#'     occasion, in order;
#'   * a data frame in long form: columns `detector`, `occasion` (numbers,
#'     dates or an ordered factor) and `effort`, one row per detector and
#'     occasion; pairs left out get effort 0, with a message.
#'
#'   Rows are matched to detectors by name. The occasions' labels (column
#'   names of a wide table, dates of a long one) are kept, so that
#'   [survey_detections()] can read occasions given as dates; column names
#'   that `read.csv()` made of dates (`X2024.05.01`) are read back as the
#'   dates, with a message. Effort that is 0 everywhere is warned about
#'   (and refused by [fit_density()]).
#' @param names For `sf` layers: the column holding the detectors' names,
#'   when it is not called `name`; one column name for both layers, or
#'   `c(polygons = "site", transects = "route")`.
#' @param type What a search records: `"count"` (any number of detections
#'   of an animal per detector and occasion, each with its position),
#'   `"binary"` (at most one detection of an animal per detector and
#'   occasion) or `"exclusive"` (at most one detection of an animal per
#'   occasion over all detectors, as when animals are caught by hand).
#' @param covariates Optional covariates of the detectors for detection
#'   models (see [fit_density()]): a data frame with one row per detector
#'   (in detector order, or matched by a `detector` column of names). The
#'   attribute columns of `sf` inputs are taken as covariates too. The names
#'   `t`, `T`, `b`, `h2`, `kind` and `session` are terms of detection models
#'   and are refused.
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
#'
#' # effort as kept in a spreadsheet: one row per detector, one column per day
#' effort <- data.frame(detector = c("north", "ell", "square"),
#'                      "2024-05-01" = c(1, 1, 0), "2024-05-02" = 1,
#'                      check.names = FALSE)
#' survey_detectors(polygons = list(square = square, ell = ell),
#'                  transects = list(north = line), usage = effort)
#' @export
survey_detectors <- function(polygons = NULL, transects = NULL, usage = NULL,
                             type = c("count", "binary", "exclusive"),
                             covariates = NULL, names = NULL) {
  type <- match.arg(type)
  crs <- detector_crs(polygons, transects)
  polygons <- match_crs(polygons, crs, "polygons", "survey_detectors")
  transects <- match_crs(transects, crs, "transects", "survey_detectors")
  areas <- as_detector_parts(polygons, "polygon", "polygons", names)
  lines <- as_detector_parts(transects, "transect", "transects", names)
  parts <- c(areas, lines)
  if (length(parts) == 0L)
    stop("survey_detectors: give at least one search area (`polygons`) or ",
         "transect (`transects`).", call. = FALSE)
  labels <- names(parts)
  duplicated_names <- unique(labels[duplicated(labels)])
  if (length(duplicated_names))
    stop("survey_detectors: detector names must be unique; repeated: ",
         quoted(duplicated_names), ".", call. = FALSE)
  kind <- rep(c("polygon", "transect"), c(length(areas), length(lines)))
  pieces <- Map(function(p, k) {
    if (k == "polygon") unlist(lapply(p, convex_pieces), recursive = FALSE) else p
  }, parts, kind)
  warn_degree_coordinates(parts, crs)
  usage <- check_usage(usage, labels)
  occasions <- attr(usage, "occasions")
  attr(usage, "occasions") <- NULL
  structure(list(
    names = labels, kind = kind, parts = unname(parts),
    pieces = unname(pieces),
    usage = usage,
    crs = crs,
    occasions = occasions, type = type,
    covariates = detector_covariates(covariates, polygons, transects, labels, unlist(names))),
    class = "ravelkin_detectors")
}

#' @export
print.ravelkin_detectors <- function(x, ...) {
  K <- length(x$names)
  areas <- sum(x$kind == "polygon")
  cat(sprintf("Survey detectors (%s): %d search area%s, %d transect%s, %d occasion%s\n",
              detector_type(x), areas, plural(areas), K - areas, plural(K - areas),
              ncol(x$usage), plural(ncol(x$usage))))
  print(detector_table(x), row.names = FALSE)
  invisible(x)
}

# One row per detector: what it is, its size and the effort spent on it.
# Vertices are counted as drawn: a polygon's closing vertex repeats its first.
detector_table <- function(detectors) {
  polygon <- detectors$kind == "polygon"
  size <- vapply(seq_along(detectors$names), function(k) {
    parts <- detectors$parts[[k]]
    if (polygon[k])
      hectares(sum(vapply(parts, function(p) abs(polygon_signed_area(p)), 0)))
    else sum(vapply(parts, function(p) sum(segment_lengths(p)), 0))
  }, 0)
  vertices <- vapply(detectors$parts, function(p) sum(vapply(p, nrow, 1L)), 1L)
  vertices[polygon] <- vertices[polygon] - lengths(detectors$parts[polygon])
  data.frame(
    detector = detectors$names,
    kind = ifelse(polygon, "area", "transect"),
    vertices = vertices,
    size = ifelse(polygon, paste(plain_number(size, 3), "ha"),
                  paste(plain_number(size, 4), "m")),
    pieces = ifelse(polygon, lengths(detectors$pieces), NA_integer_),
    occasions = rowSums(detectors$usage > 0),
    effort = rowSums(detectors$usage))
}

# Turns one of survey_detectors()'s geometry arguments into a named list of
# detectors, each a list of parts (two-column matrices, polygons closed).
as_detector_parts <- function(x, kind, argument, names = NULL) {
  if (is.null(x)) return(list())
  madeUpMessage <- NULL
  if (inherits(x, c("sf", "sfc"))) {
    parts <- sf_detector_parts(x, kind, argument, name_column(names, argument))
    madeUpMessage <- if (inherits(x, "sf")) "Give the column that holds the names as `names =`."
                     else "Give an sf table with a column of names (see `names`)."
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
  madeUp <- is.na(labels) | labels == ""
  labels[madeUp] <- paste0(prefix, seq_along(parts))[madeUp]
  # an sf layer's names are meant to come from its attributes: say which
  # were made up, before later messages list them
  if (!is.null(madeUpMessage) && any(madeUp))
    message("survey_detectors: `", argument, "` has ",
            if (all(madeUp)) "no names" else "features without a name",
            "; called them ", quoted(labels[madeUp]), ". ", madeUpMessage)
  parts <- Map(function(p, label, i) {
    lapply(p, check_shape, kind = kind,
           where = sprintf("`%s` element %d (%s)", argument, i, quoted(label)))
  }, parts, labels, seq_along(parts))
  stats::setNames(parts, labels)
}

# The name column for one layer from survey_detectors()'s `names`: one
# column name for both layers, or a vector named by layer.
name_column <- function(names, argument) {
  if (is.null(names)) return(NULL)
  if (!is.character(names) || anyNA(names) ||
      (is.null(base::names(names)) && length(names) != 1L))
    stop("survey_detectors: `names` must be the name of a column, or ",
         "c(polygons = \"...\", transects = \"...\").", call. = FALSE)
  if (is.null(base::names(names))) names else names[argument][[1]]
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
sf_detector_parts <- function(x, kind, argument, column = NULL) {
  need_sf()
  geometry <- sf::st_geometry(x)
  labels <- names(geometry)
  if (!is.null(column)) {
    if (!inherits(x, "sf") || !column %in% names(x))
      stop("survey_detectors: `names` gives the column ", quoted(column),
           ", which `", argument, "` does not have",
           if (inherits(x, "sf")) paste0("; its columns are ",
                                         quoted(setdiff(names(x), attr(x, "sf_column")))),
           ".", call. = FALSE)
    labels <- as.character(x[[column]])
  } else if (inherits(x, "sf") && "name" %in% names(x)) {
    labels <- as.character(x$name)
  }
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
    if (inherits(g, "MULTIPOLYGON")) g <- merge_overlapping_parts(g, argument, i)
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

# A multipolygon whose parts overlap would have the overlap searched, and
# its hazard counted, twice, while an animal there is one animal in one
# place: such parts are replaced by their union, with a message. Parts that
# only touch are kept as they are. Parts that GEOS cannot relate (a part
# crossing itself) are left to the shape checks, which name the fault.
merge_overlapping_parts <- function(g, argument, i) {
  polygons <- sf::st_cast(sf::st_sfc(g), "POLYGON")
  if (length(polygons) < 2L) return(g)
  related <- tryCatch(sf::st_relate(polygons, polygons, pattern = "2********"),
                      error = function(e) NULL)
  if (is.null(related)) return(g)
  pairs <- do.call(rbind, lapply(seq_along(related), function(a)
    if (length(b <- related[[a]][related[[a]] > a])) cbind(a, b)))
  if (is.null(pairs)) return(g)
  message(sprintf(paste0("survey_detectors: `%s` feature %d: parts %s overlap; ",
                         "merged them into their union (sf::st_union), so ",
                         "that the overlap is searched once."),
                  argument, i,
                  paste(sprintf("%d and %d", pairs[, 1], pairs[, 2]), collapse = ", ")))
  sf::st_union(polygons)[[1]]
}

# The system the detectors are modelled in: from the first sf layer that
# has one (in metres; see survey_crs()), or NULL.
detector_crs <- function(polygons, transects) {
  layers <- list(polygons = polygons, transects = transects)
  for (what in names(layers)) {
    x <- layers[[what]]
    if (!inherits(x, c("sf", "sfc"))) next
    need_sf()
    crs <- survey_crs(x, what, "survey_detectors")
    if (!is.null(crs)) return(crs)
  }
  NULL
}

# Coordinates within longitude and latitude ranges whose whole extent is
# below a metre are almost surely degrees taken as metres.
warn_degree_coordinates <- function(parts, crs) {
  if (!is.null(crs)) return(invisible())
  xy <- do.call(rbind, unlist(parts, recursive = FALSE))
  extent <- max(diff(range(xy[, 1])), diff(range(xy[, 2])))
  if (extent < 1 && all(abs(xy[, 1]) <= 180) && all(abs(xy[, 2]) <= 90))
    warning(sprintf(paste0(
      "survey_detectors: the detectors span %s m and lie within longitude and ",
      "latitude ranges (x %s to %s, y %s to %s): they look like degrees, but ",
      "coordinates are taken as metres. Project them first, e.g. ",
      "sf::st_transform() to a UTM zone, and give projected coordinates."),
      plain_number(extent, 3), plain_number(min(xy[, 1])), plain_number(max(xy[, 1])),
      plain_number(min(xy[, 2])), plain_number(max(xy[, 2]))), call. = FALSE)
  invisible()
}

# Covariates of the detectors: the attribute columns of sf inputs, then the
# columns of `covariates` (one row per detector, in detector order or
# matched by a `detector` column), as one data frame in detector order.
detector_covariates <- function(covariates, polygons, transects, detectorNames,
                                nameColumn = NULL) {
  attributes <- function(x, count) {
    if (!inherits(x, "sf")) return(data.frame(row.names = seq_len(count)))
    out <- sf::st_drop_geometry(x)
    out[setdiff(names(out), c("name", nameColumn))]
  }
  counts <- c(if (!is.null(polygons)) NROW(if (inherits(polygons, c("sf", "sfc"))) polygons else seq_along(polygons)),
              if (!is.null(transects)) NROW(if (inherits(transects, c("sf", "sfc"))) transects else seq_along(transects)))
  tables <- list()
  if (!is.null(polygons)) tables[[1]] <- attributes(polygons, counts[1])
  if (!is.null(transects)) tables[[length(tables) + 1]] <- attributes(transects, counts[length(counts)])
  columns <- unique(unlist(lapply(tables, names)))
  out <- data.frame(row.names = seq_along(detectorNames))
  for (v in columns) {
    out[[v]] <- unlist(lapply(tables, function(t)
      if (v %in% names(t)) as.vector(t[[v]]) else rep(NA, nrow(t))))
    if (is.character(out[[v]])) out[[v]] <- factor(out[[v]])
  }
  if (is.null(covariates)) return(out)
  if (!is.data.frame(covariates))
    stop("survey_detectors: `covariates` must be a data frame with one row per ",
         "detector.", call. = FALSE)
  if ("detector" %in% names(covariates)) {
    row <- match(detectorNames, as.character(covariates$detector))
    if (anyNA(row))
      stop("survey_detectors: `covariates` has no row for detector",
           plural(sum(is.na(row))), " ",
           paste0('"', detectorNames[is.na(row)], '"', collapse = ", "), ".", call. = FALSE)
    covariates <- covariates[row, setdiff(names(covariates), "detector"), drop = FALSE]
  } else if (nrow(covariates) != length(detectorNames)) {
    stop(sprintf("survey_detectors: `covariates` has %d rows but there are %d detectors.",
                 nrow(covariates), length(detectorNames)), call. = FALSE)
  }
  for (v in names(covariates)) {
    out[[v]] <- covariates[[v]]
    if (is.character(out[[v]])) out[[v]] <- factor(out[[v]])
  }
  reserved_detector_covariates(names(out))
  out
}

# Detection models give t, T, b, h2, kind and session their own meaning; a
# detector attribute of such a name would be replaced by the term.
reserved_detector_covariates <- function(columns) {
  clash <- intersect(columns, c(detection_terms, "kind", "session"))
  if (length(clash))
    stop("survey_detectors: a covariate of the detectors (an attribute column ",
         "of the sf layers, or a column of `covariates`) is named ", quoted(clash),
         ", which ", if (length(clash) == 1L) "is a reserved term" else "are reserved terms",
         " of detection models (", paste(c(detection_terms, "kind", "session"), collapse = ", "),
         "); rename ", if (length(clash) == 1L) "it" else "them", ".", call. = FALSE)
}

