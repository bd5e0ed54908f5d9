# Several surveys fitted as one model: years, sites or seasons, each with
# its own detectors, detections and mask, sharing whatever coefficients the
# model does not make session-specific. The log-likelihood is the sum over
# sessions; `session` is a factor every formula may use.

#' Several surveys in one model
#'
#' Groups the detections of several surveys (sessions: years, sites,
#' seasons) so that [fit_density()] fits them as one model. Each session
#' keeps its own detectors, effort and detections, and gets its own mask;
#' the log-likelihood is the sum over sessions, and `session` is a factor
#' that every formula of the model may use: `D ~ session` with the
#' detection parameters shared is one line, and a model where every
#' parameter has a `session` term equals separate fits.
#'
#' @param ... `ravelkin_detections` objects from [survey_detections()],
#'   named by session (`year1 = obs1, year2 = obs2`), or one named list of
#'   them. Sessions whose detectors came with a coordinate reference system
#'   must share one: sessions in two systems are refused.
#' @return An object of class `ravelkin_sessions`: a named list of
#'   detections.
#' @seealso [fit_density()], whose `mask` is then a named list with one
#'   mask per session (or one mask for all).
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          usage = matrix(1, 1, 4))
#' mask <- survey_mask(dets, buffer = 150, spacing = 30)
#' y1 <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 1)
#' y2 <- simulate_survey(dets, mask, density = 5, lambda0 = 0.8, sigma = 30, seed = 2)
#' both <- survey_sessions(year1 = y1, year2 = y2)
#' both
#' fit <- fit_density(both, mask, model = list(D ~ session), nthreads = 1)
#' predict(fit)
#' @export
survey_sessions <- function(...) {
  sessions <- list(...)
  if (length(sessions) == 1L && is.list(sessions[[1]]) &&
      !inherits(sessions[[1]], "ravelkin_detections") && is.null(names(sessions)))
    sessions <- sessions[[1]]
  labels <- names(sessions)
  if (length(sessions) == 0L || is.null(labels) || any(is.na(labels) | labels == ""))
    stop("survey_sessions: name every session, e.g. survey_sessions(year1 = obs1, ",
         "year2 = obs2).", call. = FALSE)
  if (anyDuplicated(labels))
    stop("survey_sessions: session \"", labels[anyDuplicated(labels)],
         "\" is given twice.", call. = FALSE)
  for (j in seq_along(sessions))
    check_class(sessions[[j]], "ravelkin_detections", "survey_sessions",
                paste0("session \"", labels[j], "\""), "survey_detections()")
  check_sessions_crs(sessions)
  structure(sessions, class = "ravelkin_sessions")
}

# Sessions share one coordinate system wherever they say which: positions
# in two systems would be read as one (a density trend in x, a map), even
# where both are in metres.
check_sessions_crs <- function(sessions) {
  crs <- lapply(sessions, function(s) s$detectors$crs)
  known <- which(!vapply(crs, is.null, TRUE))
  if (length(known) < 2L) return(invisible())
  first <- known[1]
  for (j in known[-1]) {
    if (crs_differ(crs[[j]], crs[[first]]))
      stop("survey_sessions: session \"", names(sessions)[j], "\" is in ",
           describe_crs(crs[[j]]), ", session \"", names(sessions)[first], "\" in ",
           describe_crs(crs[[first]]), "; the sessions must share one coordinate ",
           "system. Transform one session's layers with sf::st_transform() before ",
           "survey_detectors().", call. = FALSE)
  }
  invisible()
}

#' @export
print.ravelkin_sessions <- function(x, ...) {
  cat(sprintf("Sessions: %d\n", length(x)))
  print(data.frame(
    session = names(x),
    detectors = vapply(x, function(s) length(s$detectors$names), 1L),
    occasions = vapply(x, function(s) ncol(s$detectors$usage), 1L),
    animals = vapply(x, function(s) s$histories$n, 1L),
    detections = vapply(x, function(s) nrow(s$data), 1L)), row.names = FALSE)
  invisible(x)
}

# The sessions of a fit as a list of (name, detections, mask); a single
# survey is one session without a name, and `session` is then no term.
session_inputs <- function(detections, mask, fun = "fit_density") {
  if (!inherits(detections, "ravelkin_sessions")) {
    check_class(detections, "ravelkin_detections", fun, "detections",
                "survey_detections() or survey_sessions()")
    if (is.list(mask) && !is.data.frame(mask) && !inherits(mask, "ravelkin_mask"))
      stop(fun, ": `mask` is a list, but `detections` is a single survey; ",
           "give one mask.", call. = FALSE)
    return(list(list(name = NULL, data = detections,
                     mask = same_crs_mask(as_survey_mask(mask), detections$detectors,
                                          "`mask`", fun))))
  }
  labels <- names(detections)
  masks <- if (inherits(mask, "ravelkin_mask") || is.data.frame(mask) || is.matrix(mask)) {
    rep(list(mask), length(labels))
  } else {
    if (!is.list(mask) || is.null(names(mask)) || !setequal(names(mask), labels))
      stop(fun, ": `mask` must be one mask, or a list of masks named by the sessions (",
           paste0('"', labels, '"', collapse = ", "), ").", call. = FALSE)
    mask[labels]
  }
  lapply(seq_along(labels), function(j)
    list(name = labels[j], data = detections[[j]],
         mask = same_crs_mask(as_survey_mask(masks[[j]]), detections[[j]]$detectors,
                              sprintf("the mask of session \"%s\"", labels[j]), fun)))
}
