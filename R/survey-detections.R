# Detection tables: one row per detection, checked against the detectors
# before any fit, and turned into the capture-history layout that the
# history routines read (animal x occasion x detector cells, each pointing
# at its run of recorded positions).

#' Detections of a survey
#'
#' Checks a table of detections against the survey's detectors and prepares
#' it for [fit_density()]. Every problem is reported with the row of `data`
#' and what is wrong, and nothing is fitted on a table that fails.
#'
#' @section Positions off their detector:
#' The model places a transect detection on its transect and a search-area
#' detection inside its area: the recorded position says where along the
#' line, or where in the area, the animal was found, and the likelihood
#' weighs it by the detection hazard at that point. A position recorded by
#' GPS lies off the walked line by the GPS error; left there, it would stand
#' for a place the transect never searched. Such a position, if it
#' lies within `tolerance` of its detector, is taken to mean the nearest
#' point of the detector (of the transect, or of the area's boundary), and
#' is moved there when the table is built; one message says how many
#' positions were moved, the largest and the median distance. Positions
#' farther away are refused, with the tolerance that would accept them:
#' they usually mean a wrong detector, a typing error in x or y, or another
#' coordinate system.
#'
#' @param data A data frame with one row per detection and columns `animal`
#'   (any identifier), `occasion`, `detector` (number in the detector order,
#'   or name) and `x`, `y` (where the animal was detected, in metres). An
#'   `sf` table of points may give `x` and `y` as its geometry; in another
#'   coordinate reference system than the detectors it is transformed to
#'   theirs, with a message. `occasion` is a number (1, 2, ...: the column
#'   of `usage`), or a label of the occasions (a date, as `Date` or as text
#'   `"2024-05-01"`, or a level of a factor) when the effort table gave its
#'   occasions labels (see [survey_detectors()]); without labels, dates or
#'   an ordered factor with as many distinct values as there are occasions
#'   are taken in order. Either way a message shows which occasion each
#'   value became.
#' @param detectors A `ravelkin_detectors` object from [survey_detectors()].
#' @param animal,occasion,detector,x,y The columns of `data` that hold the
#'   animal, the occasion, the detector and the position, when the field
#'   sheet names them otherwise: `animal = "animal_id", occasion = "date",
#'   detector = "site", x = "easting", y = "northing"`.
#' @param tolerance Largest distance in metres between a recorded position
#'   and its detector, separately for search areas and transects:
#'   `c(area = 1, transect = 30)` by default. A position in a search area
#'   is expected inside it; one along a transect is off the line by the GPS
#'   error, typically 3-15 m. Give one number for both, or name the one to
#'   change (`tolerance = c(transect = 50)`).
#' @return An object of class `ravelkin_detections`.
#' @examples
#' square <- cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))
#' dets <- survey_detectors(polygons = list(square = square), usage = matrix(1, 1, 2))
#' obs <- data.frame(animal = c("a", "a", "b"), occasion = c(1, 2, 2),
#'                   detector = "square", x = c(10, 40, 80), y = c(20, 35, 90))
#' survey_detections(obs, dets)
#'
#' # positions along a transect, off the line by GPS error
#' walk <- survey_detectors(transects = list(ridge = cbind(c(0, 500), c(0, 0))),
#'                          usage = matrix(1, 1, 2))
#' gps <- data.frame(animal = c(1, 1, 2), occasion = c(1, 2, 1), detector = "ridge",
#'                   x = c(40, 210, 380), y = c(4.2, -7.9, 2.5))
#' survey_detections(gps, walk)
#' @export
survey_detections <- function(data, detectors, tolerance = c(area = 1, transect = 30),
                              animal = "animal", occasion = "occasion",
                              detector = "detector", x = "x", y = "y") {
  check_class(detectors, "ravelkin_detectors", "survey_detections", "detectors",
              "survey_detectors()")
  tolerance <- detection_tolerance(tolerance)
  columns <- detection_column_names(animal = animal, occasion = occasion,
                                    detector = detector, x = x, y = y)
  data <- detection_columns(data, detectors, columns)
  warn_repeated_detections(data)
  k <- detector_index(data$detector, detectors)
  data <- check_detection_rows(data, k, detectors, tolerance)
  check_detection_type(data, k, detectors)
  data$detector <- factor(detectors$names[k], levels = detectors$names)
  order <- order(data$animal, data$occasion, k)
  data <- data[order, , drop = FALSE]
  rownames(data) <- NULL
  structure(list(data = data, detectors = detectors,
                 histories = capture_layout(data, detectors)),
            class = "ravelkin_detections")
}

# Tolerances by kind of detector, from one number or a vector named by kind.
detection_tolerance <- function(tolerance) {
  out <- c(area = 1, transect = 30)
  given <- names(tolerance)
  ok <- is.numeric(tolerance) && length(tolerance) %in% 1:2 &&
    all(is.finite(tolerance)) && all(tolerance >= 0) &&
    (if (is.null(given)) length(tolerance) == 1L
     else all(given %in% names(out)) && !anyDuplicated(given))
  if (!ok)
    stop("survey_detections: `tolerance` must be one non-negative number of ",
         "metres, or named by kind of detector, e.g. c(area = 1, transect = 30).",
         call. = FALSE)
  if (is.null(given)) out[] <- tolerance else out[given] <- tolerance
  out
}

#' @export
print.ravelkin_detections <- function(x, ...) {
  h <- x$histories
  cat(sprintf("Detections: %d of %d animal%s on %d occasion%s at %d detector%s\n",
              nrow(x$data), h$n, plural(h$n), ncol(x$detectors$usage),
              plural(ncol(x$detectors$usage)), length(x$detectors$names),
              plural(length(x$detectors$names))))
  per <- table(factor(x$data$detector, levels = x$detectors$names))
  animals <- tapply(x$data$animal, x$data$detector, function(a) length(unique(a)))
  print(data.frame(detector = names(per), detections = as.vector(per),
                   animals = as.vector(ifelse(is.na(animals), 0L, animals))),
        row.names = FALSE)
  invisible(x)
}

#' @export
as.data.frame.ravelkin_detections <- function(x, ...) x$data

# The columns of `data` that hold each of the five fields, named by field.
detection_column_names <- function(...) {
  columns <- c(...)
  given <- list(...)
  ok <- vapply(given, function(v) is.character(v) && length(v) == 1L && !is.na(v) &&
                 nzchar(v), TRUE)
  if (!all(ok))
    stop("survey_detections: `", names(given)[!ok][1], "` must be the name of ",
         "a column of `data`, e.g. ", names(given)[!ok][1], " = \"",
         names(given)[!ok][1], "\".", call. = FALSE)
  columns
}

# Detections recorded twice, row for row, are usually a row pasted twice
# in the field sheet; they count as two detections, so say which they are.
warn_repeated_detections <- function(data) {
  key <- do.call(paste, c(unname(as.list(data)), sep = "\r"))
  again <- which(duplicated(key))
  if (length(again) == 0L) return(invisible())
  firstOf <- match(key[again], key)
  shown <- utils::head(seq_along(again), 5L)
  warning(sprintf(paste0(
    "survey_detections: %d row%s of `data` repeat%s an earlier row exactly (%s%s); ",
    "each counts as a detection of its own. Drop repeated rows with ",
    "data[!duplicated(data), ] if they were entered twice."),
    length(again), plural(length(again)), if (length(again) == 1L) "s" else "",
    paste(sprintf("row %d repeats row %d", again[shown], firstOf[shown]), collapse = ", "),
    if (length(again) > 5L) sprintf(" and %d more", length(again) - 5L) else ""),
    call. = FALSE)
}

# The five columns, with their types checked row by row; `columns` gives,
# by field, the column of `data` that holds it.
detection_columns <- function(data, detectors,
                              columns = c(animal = "animal", occasion = "occasion",
                                          detector = "detector", x = "x", y = "y")) {
  if (inherits(data, "sf")) {
    data <- match_crs(data, detectors$crs, "data", "survey_detections")
    xy <- sf::st_coordinates(data)
    data <- sf::st_drop_geometry(data)
    data[[columns[["x"]]]] <- xy[, 1]
    data[[columns[["y"]]]] <- xy[, 2]
  }
  if (!is.data.frame(data))
    stop("survey_detections: `data` must be a data frame with columns animal, ",
         "occasion, detector, x and y.", call. = FALSE)
  wanted <- names(columns)
  missing <- !columns %in% names(data)
  if (any(missing))
    stop("survey_detections: `data` lacks the column", plural(sum(missing)), " ",
         paste0("\"", columns[missing], "\"", collapse = ", "),
         "; its columns are ", quoted(names(data), 20L), ". Name the columns ",
         "that hold ", if (sum(missing) == 1L) "it" else "them", ", e.g. ",
         "survey_detections(data, detectors, ",
         paste0(wanted[missing], " = \"<column>\"", collapse = ", "), ").",
         call. = FALSE)
  data <- as.data.frame(data)[columns]
  names(data) <- wanted
  # a sheet without rows (a session that detected nothing) reads as logical
  if (nrow(data) == 0L)
    for (column in c("occasion", "x", "y")) data[[column]] <- as.numeric(data[[column]])
  data$occasion <- occasion_numbers(data$occasion, detectors)
  for (column in wanted) {
    bad <- which(is.na(data[[column]]))
    if (column %in% c("x", "y", "occasion")) {
      if (!is.numeric(data[[column]]))
        stop("survey_detections: column `", column, "` must be numeric.", call. = FALSE)
      bad <- which(!is.finite(data[[column]]))
    }
    if (length(bad))
      stop(row_message(bad, paste0("`", column, "` is missing or not finite")),
           call. = FALSE)
  }
  bad <- which(data$occasion != round(data$occasion) | data$occasion < 1)
  if (length(bad))
    stop(row_message(bad, "`occasion` must be a whole number 1, 2, ..."), call. = FALSE)
  data$occasion <- as.integer(data$occasion)
  if (is.factor(data$animal)) data$animal <- as.character(data$animal)
  data$x <- as.double(data$x)
  data$y <- as.double(data$y)
  data
}

# Occasions given as labels (dates, factor levels, text) become the numbers
# of the usage columns, with a message showing the mapping: by the labels
# the effort table gave its occasions, or else, for dates and ordered
# factors with one value per occasion, in order. Anything else would be a
# guess, and is refused with how to convert it. Numbers pass unchanged.
occasion_numbers <- function(occasion, detectors) {
  if (is.numeric(occasion) && !inherits(occasion, c("Date", "POSIXt"))) return(occasion)
  if (is.logical(occasion) && all(is.na(occasion))) return(as.numeric(occasion))
  S <- ncol(detectors$usage)
  if (inherits(occasion, "POSIXt")) occasion <- as.Date(occasion)
  # dates read from a CSV file arrive as text
  if (is.character(occasion) &&
      all(grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}$", occasion[!is.na(occasion)])))
    occasion <- as.Date(occasion)
  value <- as.character(occasion)
  labels <- detectors$occasions
  given <- unique(value[!is.na(value)])
  how <- NULL
  if (!is.null(labels) && !all(given %in% labels) &&
      all(make.names(given) %in% labels)) {
    # column names of an effort table read by read.csv() are mangled
    # ("2024-05-01" becomes "X2024.05.01")
    value <- make.names(value)
    value[is.na(occasion)] <- NA
    given <- make.names(given)
  }
  if (!is.null(labels) && all(given %in% labels)) {
    how <- "by the occasions of `usage`"
  } else if ((inherits(occasion, "Date") || is.ordered(occasion)) && !is.null(labels)) {
    # the effort table labels its occasions: a value not among them is not
    # an occasion of the survey, whatever its rank (taking them in order
    # would shift every occasion after a day without detections)
    stop("survey_detections: `occasion` has ",
         if (inherits(occasion, "Date")) "dates" else "values",
         " that are not occasions of `usage`: ", quoted(setdiff(given, labels)),
         "; the occasions of `usage` are ", quoted(labels, 50L), ". Label the ",
         "occasions of `usage` as the detections do (dates as \"2024-05-01\"), ",
         "or give `occasion` as numbers 1 to ", S, ".", call. = FALSE)
  } else if (inherits(occasion, "Date") || is.ordered(occasion)) {
    ordered <- if (is.ordered(occasion)) levels(occasion) else as.character(sort(unique(occasion)))
    if (length(ordered) == S) {
      labels <- ordered
      how <- if (is.ordered(occasion)) "in the order of its levels" else "in date order"
    } else {
      stop(sprintf(paste0("survey_detections: `occasion` has %d distinct %s but ",
                          "`usage` has %d occasion%s, so which is which is not ",
                          "known; give `occasion` as numbers 1 to %d (e.g. ",
                          "match(occasion, <the occasions' dates in order>)), or ",
                          "give `usage` with the occasions as column names or ",
                          "dates (see ?survey_detectors)."),
                   length(ordered), if (is.ordered(occasion)) "levels" else "dates",
                   S, plural(S), S), call. = FALSE)
    }
  } else {
    stop(sprintf(paste0("survey_detections: column `occasion` must be numbers 1 ",
                        "to %d (the columns of `usage`), not %s values such as %s",
                        "%s; convert it, e.g. with ",
                        "as.integer(factor(occasion, levels = <occasions in order>)), ",
                        "or give dates (as.Date) or an ordered factor."),
                 S, class(occasion)[1], quoted(utils::head(given, 3L)),
                 if (is.null(labels)) "" else
                   paste0(" (the occasions of `usage` are ", quoted(labels), ")")),
         call. = FALSE)
  }
  index <- match(value, labels)
  used <- sort(unique(index))
  # read by rank, every value is shown: that is the only record of the match
  shown <- if (is.null(detectors$occasions)) length(used) else min(length(used), 10L)
  message("survey_detections: `occasion` read ", how, ": ",
          paste(sprintf("%s = %d", quoted_each(labels[used]),
                        used)[seq_len(shown)], collapse = ", "),
          if (length(used) > shown) ", ...", ".")
  index
}

# Detector numbers, 1-based, from names or numbers.
detector_index <- function(detector, detectors) {
  K <- length(detectors$names)
  if (is.factor(detector)) detector <- as.character(detector)
  if (is.numeric(detector)) {
    bad <- which(detector != round(detector) | detector < 1 | detector > K)
    if (length(bad))
      stop(row_message(bad, sprintf("`detector` must be a number from 1 to %d", K),
                       detector), call. = FALSE)
    return(as.integer(detector))
  }
  k <- match(as.character(detector), detectors$names)
  # numbers read as text (a column mixing names and numbers) count as numbers
  number <- suppressWarnings(as.numeric(detector))
  byNumber <- is.na(k) & !is.na(number) & number %in% seq_len(K)
  k[byNumber] <- as.integer(number[byNumber])
  bad <- which(is.na(k))
  if (length(bad))
    stop(row_message(bad, paste0("unknown detector; the detectors are ",
                                 quoted(detectors$names, 50L)),
                     quoted_each(detector)), call. = FALSE)
  k
}

# Occasions within the usage matrix, effort on that occasion, and every
# recorded position on its detector or within the tolerance for its kind,
# where it is moved to the nearest point of the detector. Returns `data`
# with the positions moved.
check_detection_rows <- function(data, k, detectors, tolerance) {
  S <- ncol(detectors$usage)
  bad <- which(data$occasion > S)
  if (length(bad))
    stop(row_message(bad, sprintf("occasion beyond the %d occasion%s of `usage`",
                                  S, plural(S)), data$occasion), call. = FALSE)
  bad <- which(detectors$usage[cbind(k, data$occasion)] == 0)
  if (length(bad))
    stop(row_message(bad, "the detector was not used on that occasion (usage 0)",
                     sprintf("%s on occasion %d", quoted_each(detectors$names[k]),
                             data$occasion)),
         call. = FALSE)
  nearest <- list(x = data$x, y = data$y, distance = numeric(nrow(data)))
  for (j in unique(k)) {
    rows <- which(k == j)
    p <- nearest_on_detector(data$x[rows], data$y[rows], detectors, j)
    nearest$x[rows] <- p$x
    nearest$y[rows] <- p$y
    nearest$distance[rows] <- p$distance
  }
  off <- nearest$distance
  kind <- ifelse(detectors$kind[k] == "polygon", "area", "transect")
  limit <- tolerance[kind]
  bad <- which(off > limit)
  if (length(bad)) {
    kinds <- unique(kind[bad])
    wider <- vapply(kinds, function(kd) round_up(max(off[bad][kind[bad] == kd])), 0)
    stop(row_message(bad, sprintf(paste0(
      "the position lies farther from its detector than `tolerance` allows ",
      "(%s); `tolerance = c(%s)` would accept %s. Check x, y and the detector, ",
      "or the coordinate system"),
      paste(sprintf("%s %g m", names(tolerance), tolerance), collapse = ", "),
      paste(sprintf("%s = %g", kinds, wider), collapse = ", "),
      if (length(bad) == 1L) "it" else sprintf("these %d rows", length(bad))),
      sprintf("%s m from %s", plain_number(off, 4), quoted_each(detectors$names[k]))),
      call. = FALSE)
  }
  # positions within a micrometre are on the detector already (rounding of
  # coordinates computed on it); moving them would change nothing
  moved <- off > 1e-6
  if (any(moved)) {
    data$x[moved] <- nearest$x[moved]
    data$y[moved] <- nearest$y[moved]
    what <- c(area = "outside %s search area to its nearest edge",
              transect = "off %s transect to its nearest point")
    parts <- vapply(intersect(c("transect", "area"), kind[moved]), function(kd) {
      d <- off[moved & kind == kd]
      sprintf("%d position%s %s (farthest %s m, median %s m)", length(d),
              plural(length(d)), sprintf(what[[kd]], if (length(d) == 1L) "its" else "their"),
              plain_number(max(d), 3), plain_number(stats::median(d), 3))
    }, "")
    message("survey_detections: moved ", paste(parts, collapse = "; and "),
            ", as the model places detections on their detector.")
  }
  data
}

# The nearest point of detector k to each point, and how far it is: points
# inside a search area are their own nearest point, at distance 0.
nearest_on_detector <- function(x, y, detectors, k) {
  out <- list(x = x, y = y, distance = rep(Inf, length(x)))
  for (part in detectors$parts[[k]]) {
    p <- nearest_on_polyline(x, y, part)
    if (detectors$kind[k] == "polygon") {
      inside <- point_in_polygon(x, y, part)
      p$x[inside] <- x[inside]
      p$y[inside] <- y[inside]
      p$distance[inside] <- 0
    }
    nearer <- p$distance < out$distance
    out$x[nearer] <- p$x[nearer]
    out$y[nearer] <- p$y[nearer]
    out$distance[nearer] <- p$distance[nearer]
  }
  out
}

# A distance rounded up to two significant digits: a tolerance to suggest.
round_up <- function(d) {
  if (d <= 0) return(0)
  unit <- 10^(floor(log10(d)) - 1)
  ceiling(d / unit * (1 + 1e-12)) * unit
}

# Binary searches record an animal at most once per detector and occasion;
# exclusive ones at most once per occasion over all detectors.
check_detection_type <- function(data, k, detectors) {
  type <- detector_type(detectors)
  if (type == "count") return(invisible())
  key <- if (type == "binary") paste(data$animal, data$occasion, k, sep = "\r")
         else paste(data$animal, data$occasion, sep = "\r")
  again <- which(duplicated(key) | duplicated(key, fromLast = TRUE))
  if (length(again))
    stop(row_message(again, if (type == "binary")
      "an animal is recorded more than once at one detector on one occasion, which binary searches cannot record (use type = \"count\" in survey_detectors() if they are counts)"
      else "an animal is recorded more than once on one occasion, which exclusive searches cannot record (use type = \"binary\" or \"count\" in survey_detectors())",
      sprintf("animal %s, occasion %d, %s", data$animal, data$occasion,
              detectors$names[k])), call. = FALSE)
}

# "survey_detections: row 3: ..." naming up to five offending rows.
row_message <- function(rows, what, values = NULL) {
  shown <- utils::head(rows, 5L)
  detail <- if (is.null(values)) "" else
    paste0(" (", paste(as.character(values[shown]), collapse = ", "), ")")
  more <- if (length(rows) > 5L) sprintf(" and %d more rows", length(rows) - 5L) else ""
  sprintf("survey_detections: row%s %s%s: %s%s.", plural(length(rows)),
          paste(shown, collapse = ", "), more, what, detail)
}

# The capture-history inputs of the history routines: counts per
# (animal, occasion, detector) cell in R's array order, the 0-based row of
# each cell's first recorded position, and the positions in cell order.
capture_layout <- function(data, detectors) {
  animals <- unique(data$animal)
  n <- length(animals)
  S <- ncol(detectors$usage)
  K <- length(detectors$names)
  i <- match(data$animal, animals)
  k <- as.integer(data$detector)
  cell <- (i - 1L) + n * (data$occasion - 1L) + n * S * (k - 1L)
  order <- order(cell)
  cell <- cell[order]
  positionStart <- integer(n * S * K)
  first <- !duplicated(cell)
  positionStart[cell[first] + 1L] <- which(first) - 1L
  list(n = n, animals = animals,
       captures = tabulate(cell + 1L, nbins = n * S * K),
       positionStart = positionStart,
       positions = cbind(x = data$x[order], y = data$y[order]),
       detected = unique(data.frame(animal = i, detector = k)))
}
