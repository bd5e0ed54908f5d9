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
#' @param data A data frame with one row per detection and columns `animal`
#'   (any identifier), `occasion` (1, 2, ...), `detector` (number in the
#'   detector order, or name) and `x`, `y` (where the animal was detected, in
#'   metres). An `sf` table of points may give `x` and `y` as its geometry.
#' @param detectors A `ravelkin_detectors` object from [survey_detectors()].
#' @param tolerance Largest distance in metres between a recorded position
#'   and its detector: positions farther outside a search area, or farther
#'   from a transect, are refused.
#' @return An object of class `ravelkin_detections`.
#' @examples
#' square <- cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))
#' dets <- survey_detectors(polygons = list(square = square), usage = matrix(1, 1, 2))
#' obs <- data.frame(animal = c("a", "a", "b"), occasion = c(1, 2, 2),
#'                   detector = "square", x = c(10, 40, 80), y = c(20, 35, 90))
#' survey_detections(obs, dets)
#' @export
survey_detections <- function(data, detectors, tolerance = 1) {
  check_class(detectors, "ravelkin_detectors", "survey_detections", "detectors",
              "survey_detectors()")
  check_positive_number(tolerance, "survey_detections", "tolerance", zero = TRUE)
  data <- detection_columns(data)
  k <- detector_index(data$detector, detectors)
  check_detection_rows(data, k, detectors, tolerance)
  check_detection_type(data, k, detectors)
  data$detector <- factor(detectors$names[k], levels = detectors$names)
  order <- order(data$animal, data$occasion, k)
  data <- data[order, , drop = FALSE]
  rownames(data) <- NULL
  structure(list(data = data, detectors = detectors,
                 histories = capture_layout(data, detectors)),
            class = "ravelkin_detections")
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

# The five columns, with their types checked row by row.
detection_columns <- function(data) {
  if (inherits(data, "sf")) {
    need_sf()
    check_projected(data, "data")
    xy <- sf::st_coordinates(data)
    data <- sf::st_drop_geometry(data)
    data$x <- xy[, 1]
    data$y <- xy[, 2]
  }
  if (!is.data.frame(data))
    stop("survey_detections: `data` must be a data frame with columns animal, ",
         "occasion, detector, x and y.", call. = FALSE)
  wanted <- c("animal", "occasion", "detector", "x", "y")
  missing <- setdiff(wanted, names(data))
  if (length(missing))
    stop("survey_detections: `data` lacks the column", plural(length(missing)), " ",
         paste(missing, collapse = ", "), ".", call. = FALSE)
  data <- as.data.frame(data)[wanted]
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
                                 paste(detectors$names, collapse = ", ")),
                     detector), call. = FALSE)
  k
}

# Occasions within the usage matrix, effort on that occasion, and every
# recorded position on (or within `tolerance` of) its detector.
check_detection_rows <- function(data, k, detectors, tolerance) {
  S <- ncol(detectors$usage)
  bad <- which(data$occasion > S)
  if (length(bad))
    stop(row_message(bad, sprintf("occasion beyond the %d occasion%s of `usage`",
                                  S, plural(S)), data$occasion), call. = FALSE)
  bad <- which(detectors$usage[cbind(k, data$occasion)] == 0)
  if (length(bad))
    stop(row_message(bad, "the detector was not used on that occasion (usage 0)",
                     sprintf("%s on occasion %d", detectors$names[k], data$occasion)),
         call. = FALSE)
  off <- numeric(nrow(data))
  for (j in unique(k)) {
    rows <- which(k == j)
    off[rows] <- distance_outside(data$x[rows], data$y[rows], detectors, j)
  }
  bad <- which(off > tolerance)
  if (length(bad))
    stop(row_message(bad, sprintf(paste0(
      "the position lies farther than `tolerance` (%g m) from its detector; ",
      "check x, y and the detector, or the coordinate system"), tolerance),
      sprintf("%.4g m from %s", off, detectors$names[k])), call. = FALSE)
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
    paste0(" (", paste(format(values[shown]), collapse = ", "), ")")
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
