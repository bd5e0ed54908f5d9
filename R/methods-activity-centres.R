# Where a detected animal's activity centre lies: its history probability at
# each mask point, weighted by the cell area and normalised over the mask.

#' Where detected animals' activity centres lie
#'
#' For each detected animal, the probability that its activity centre lies
#' in each mask cell, given its detections and recorded positions, at the
#' fitted detection parameters.
#'
#' @param fit A `ravelkin_fit` from [fit_density()].
#' @param animal Animals to give, as identifiers from the detections table
#'   (or their positions among the detected animals); by default all.
#' @param session The session whose animals to give, by its name or number.
#'   A fit of one survey has one session. For a fit of several sessions
#'   (from [survey_sessions()]) it defaults to the first; name another to
#'   see its animals on its own mask.
#' @return A data frame with one row per animal and mask point: `animal`,
#'   `x`, `y` and `probability` (summing to 1 over the mask for each
#'   animal).
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          usage = matrix(1, 1, 4))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 2)
#' fit <- fit_density(obs, mask, nthreads = 1)
#' where <- activity_centres(fit, animal = 1)
#' where[which.max(where$probability), ]
#' @export
activity_centres <- function(fit, animal = NULL, session = 1) {
  check_class(fit, "ravelkin_fit", "activity_centres", "fit", "fit_density()")
  check_fit_sessions(fit, "activity_centres")
  # a session's animals, on its own mask
  part <- fit_session(fit, session, "activity_centres")
  h <- part$data$histories
  rows <- animal_rows(animal, h$animals)
  fxi <- history_by_point(part, coef(fit))
  points <- part$mask$points
  do.call(rbind, lapply(rows, function(i) {
    p <- fxi[i, ]
    data.frame(animal = h$animals[i], x = points[, 1], y = points[, 2],
               probability = p / sum(p))
  }))
}

animal_rows <- function(animal, animals) {
  if (is.null(animal)) return(seq_along(animals))
  rows <- match(animal, animals)
  if (is.numeric(animal)) rows[is.na(rows)] <- animal[is.na(rows)]
  bad <- is.na(rows) | rows < 1 | rows > length(animals)
  if (any(bad))
    stop("`animal` ", format(animal[bad][1]), " is not among the ",
         length(animals), " detected animals.", call. = FALSE)
  as.integer(rows)
}

# Each of a session's detected animals' history probability at every mask
# point, weighted by cell area and density and mixed over latent classes
# (n x mask points), at coefficients `beta` (the fitted ones, or others for
# derivatives).
history_by_point <- function(part, beta) {
  setup <- part$setup
  design <- part$design
  values <- combination_values(design, beta)
  shapes <- shape_hazards(design, values$theta, local_hazards(setup))
  weight <- setup$area * density_values(design, beta)$relative
  inputs <- model_history_inputs(setup, design, setup$rows, values, shapes, weight)
  out <- 0
  for (x in seq_len(design$classes))
    out <- out + values$pmix[x] * do.call(polygonfxicpp, for_class(inputs, setup$rows, x))
  out
}
