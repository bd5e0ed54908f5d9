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
      sum(vapply(parts, function(p) abs(polygon_signed_area(p)), 0)) / 1e4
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

plural <- function(n) if (n == 1) "" else "s"

# Numbers to `digits` significant digits, never in scientific notation
# (UTM northings and large areas read as written).
plain_number <- function(x, digits = 7) {
  vapply(x, function(v) format(signif(v, digits), scientific = FALSE, trim = TRUE,
                               digits = digits), "")
}

# Names for messages: quoted and unpadded, so that a trailing blank shows
# ("north_meadow "), at most `max` of them.
quoted <- function(x, max = 10L) {
  x <- as.character(x)
  shown <- paste0("\"", utils::head(x, max), "\"", collapse = ", ")
  if (length(x) > max) paste0(shown, sprintf(" and %d more", length(x) - max))
  else shown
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

need_sf <- function() {
  if (!requireNamespace("sf", quietly = TRUE))
    stop("reading sf geometries needs the 'sf' package: install.packages(\"sf\").",
         call. = FALSE)
}

# The effort matrix, detectors x occasions, rows in detector order, with the
# occasions' labels (or NULL) as its attribute "occasions".
check_usage <- function(usage, names) {
  K <- length(names)
  if (is.null(usage)) return(matrix(1, K, 1L, dimnames = list(names, "1")))
  occasions <- NULL
  if (is.data.frame(usage)) {
    usage <- usage_from_table(usage, names)
    occasions <- attr(usage, "occasions")
  }
  if (is.null(dim(usage)) && K == 1L) usage <- matrix(usage, 1L)
  if (!is.matrix(usage) || !is.numeric(usage))
    stop("survey_detectors: `usage` must be a numeric matrix, one row per ",
         "detector and one column per occasion, or a data frame (a `detector` ",
         "column and one column per occasion, or columns detector, occasion ",
         "and effort).", call. = FALSE)
  if (is.null(occasions) && !is.null(colnames(usage))) occasions <- colnames(usage)
  usage <- usage_rows(usage, names)
  bad <- which(!is.finite(usage) | usage < 0, arr.ind = TRUE)
  if (nrow(bad))
    stop(sprintf("survey_detectors: `usage` [%d, %d] is %s (detector %s); effort must be finite and 0 or more.",
                 bad[1, 1], bad[1, 2], format(usage[bad[1, 1], bad[1, 2]]),
                 quoted(names[bad[1, 1]])),
         call. = FALSE)
  if (ncol(usage) == 0L)
    stop("survey_detectors: `usage` needs at least one occasion (column).", call. = FALSE)
  if (all(usage == 0))
    warning("survey_detectors: `usage` is 0 for every detector on every ",
            "occasion, so nothing was searched and no detection can be fitted; ",
            "give the effort spent (1 where a detector was searched once).",
            call. = FALSE)
  storage.mode(usage) <- "double"
  dimnames(usage) <- list(names, as.character(seq_len(ncol(usage))))
  if (!is.null(occasions) && length(occasions) == ncol(usage))
    attr(usage, "occasions") <- occasion_dates(as.character(occasions))
  usage
}

# Occasion labels that are dates as read.csv() names columns ("2024-05-01"
# becomes "X2024.05.01") are read back as the dates, with a message, so
# that detections dated "2024-05-01" find their occasion.
occasion_dates <- function(labels) {
  mangled <- grepl("^X[0-9]{4}[.][0-9]{2}[.][0-9]{2}$", labels)
  if (!any(mangled)) return(labels)
  dates <- sub("^X([0-9]{4})[.]([0-9]{2})[.]([0-9]{2})$", "\\1-\\2-\\3", labels[mangled])
  valid <- !is.na(as.Date(dates, optional = TRUE))
  if (!all(valid)) return(labels)
  message("survey_detectors: read the occasions of `usage` ", quoted(labels[mangled], 3L),
          " as the dates ", quoted(dates, 3L), " (read.csv() prefixes column ",
          "names that start with a digit with \"X\").")
  labels[mangled] <- dates
  labels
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

# Rows of `usage` that name no detector, refused with every such name.
refuse_unknown_rows <- function(unknown, names) {
  if (length(unknown))
    stop("survey_detectors: `usage` has rows for ", quoted(unknown), ", which ",
         if (length(unknown) == 1L) "is not a detector" else "are not detectors",
         "; the detectors are ", quoted(names, 50L), ".", call. = FALSE)
}

# Rows of the effort matrix in detector order. Rows named by detector are
# matched by name, and every name must be a detector's, once; unnamed rows
# (or rows named 1, 2, ... as R numbers them) are taken in detector order.
usage_rows <- function(usage, names) {
  K <- length(names)
  rows <- rownames(usage)
  byPosition <- is.null(rows) ||
    (!all(rows %in% names) && identical(rows, as.character(seq_len(nrow(usage)))))
  if (byPosition) {
    if (nrow(usage) != K)
      stop(sprintf("survey_detectors: `usage` has %d rows but there are %d detectors (%s).",
                   nrow(usage), K, quoted(names)), call. = FALSE)
    return(usage)
  }
  repeated <- unique(rows[duplicated(rows)])
  if (length(repeated))
    stop("survey_detectors: `usage` has more than one row for ", quoted(repeated),
         "; give each detector one row.", call. = FALSE)
  unknown <- setdiff(rows, names)
  refuse_unknown_rows(unknown, names)
  absent <- setdiff(names, rows)
  if (length(absent))
    stop("survey_detectors: `usage` has no row for ", quoted(absent),
         "; give every detector a row (0 on the occasions it was not used).",
         call. = FALSE)
  usage[match(names, rows), , drop = FALSE]
}

# Effort kept as a spreadsheet keeps it, as a matrix with rows named by
# detector. Long form: detector, occasion, effort. Wide form: a detector
# column (`detector`, or a first column that is not numeric) and one numeric
# column per occasion. A data frame of numbers only is a matrix as before.
usage_from_table <- function(usage, names) {
  columns <- base::names(usage)
  if (all(c("detector", "occasion", "effort") %in% columns))
    return(usage_from_long(usage, names))
  detectorColumn <- if ("detector" %in% columns) "detector"
                    else if (ncol(usage) > 1L && !is.numeric(usage[[1]])) columns[1]
  if (is.null(detectorColumn)) {
    m <- as.matrix(usage)
    if (.row_names_info(usage) < 0L) rownames(m) <- NULL
    return(m)
  }
  values <- usage[setdiff(columns, detectorColumn)]
  bad <- names(values)[!vapply(values, is.numeric, TRUE)]
  if (length(bad))
    stop("survey_detectors: `usage` column ", quoted(bad), " is not numeric; ",
         "a wide effort table has the column ", quoted(detectorColumn),
         " and one numeric column of effort per occasion.", call. = FALSE)
  m <- as.matrix(values)
  detector <- usage[[detectorColumn]]
  if (anyNA(detector))
    stop("survey_detectors: `usage` row ", which(is.na(detector))[1],
         " has no detector name.", call. = FALSE)
  rownames(m) <- as.character(detector)
  attr(m, "occasions") <- colnames(m)
  m
}

usage_from_long <- function(usage, names) {
  detector <- as.character(usage$detector)
  effort <- usage$effort
  if (!is.numeric(effort))
    stop("survey_detectors: `usage` column \"effort\" must be numeric.", call. = FALSE)
  occasion <- usage$occasion
  # dates read from a CSV file arrive as text
  if (is.character(occasion) && length(occasion) &&
      all(grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}$", occasion)) &&
      !anyNA(as.Date(occasion, optional = TRUE)))
    occasion <- as.Date(occasion)
  if (inherits(occasion, "Date") || is.ordered(occasion)) {
    labels <- if (is.ordered(occasion)) levels(droplevels(occasion))
              else as.character(sort(unique(occasion)))
    index <- match(as.character(occasion), labels)
  } else if (is.numeric(occasion)) {
    bad <- which(!is.finite(occasion) | occasion < 1 | occasion != round(occasion))
    if (length(bad))
      stop("survey_detectors: `usage` row ", bad[1], ": `occasion` must be ",
           "a whole number 1, 2, ..., a date or an ordered factor.", call. = FALSE)
    labels <- NULL
    index <- as.integer(occasion)
  } else {
    stop("survey_detectors: `usage` column \"occasion\" must be numbers 1, ",
         "2, ..., dates (as.Date) or an ordered factor, not ", class(occasion)[1],
         ".", call. = FALSE)
  }
  if (anyNA(detector) || anyNA(index))
    stop("survey_detectors: `usage` row ", which(is.na(detector) | is.na(index))[1],
         " has a missing detector or occasion.", call. = FALSE)
  S <- if (is.null(labels)) max(index) else length(labels)
  unknown <- setdiff(detector, names)
  refuse_unknown_rows(unknown, names)
  k <- match(detector, names)
  repeated <- which(duplicated(cbind(k, index)))
  if (length(repeated))
    stop(sprintf("survey_detectors: `usage` gives detector %s on occasion %s more than once (row %d).",
                 quoted(detector[repeated[1]]), format(occasion[repeated[1]]),
                 repeated[1]), call. = FALSE)
  m <- matrix(0, length(names), S, dimnames = list(names, labels))
  m[cbind(k, index)] <- effort
  absent <- length(m) - nrow(usage)
  if (absent > 0L)
    message(sprintf("survey_detectors: `usage` leaves out %d detector-occasion pair%s; their effort is 0.",
                    absent, plural(absent)))
  attr(m, "occasions") <- labels
  m
}
