# Effort: how much each detector was searched on each occasion, as a matrix
# of detectors x occasions, read from what users keep (a matrix, a wide
# table with a column per occasion, or a long table of detector, occasion
# and effort), with rows matched to detectors by name and occasion labels
# that read.csv() mangled read back as dates.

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
