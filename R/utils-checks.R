# Checks of arguments that every layer makes, and the suggested packages
# some inputs need (sf for vector layers, terra for rasters).

check_class <- function(x, class, fun, argument, maker) {
  if (!inherits(x, class))
    stop(fun, ": `", argument, "` must be made by ", maker, ", not a ",
         class(x)[1], ".", call. = FALSE)
}

check_positive_number <- function(x, fun, argument, zero = FALSE) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 0 || (!zero && x == 0))
    stop(fun, ": `", argument, "` must be a single ", if (zero) "non-negative"
         else "positive", " number (metres).", call. = FALSE)
}

check_level <- function(level, fun) {
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) ||
      level <= 0 || level >= 1)
    stop(fun, ": `level` must be a single number between 0 and 1 (e.g. 0.95), not ",
         deparse1(level), ".", call. = FALSE)
}

need_sf <- function() {
  if (!requireNamespace("sf", quietly = TRUE))
    stop("reading sf geometries needs the 'sf' package: install.packages(\"sf\").",
         call. = FALSE)
}

need_terra <- function() {
  if (!requireNamespace("terra", quietly = TRUE))
    stop("ravelkin: rasters need the terra package; install it with ",
         "install.packages(\"terra\").", call. = FALSE)
}

detector_type <- function(detectors) {
  if (is.null(detectors$type)) "count" else detectors$type
}
