# Checks that say when a fit's own inputs make it doubtful. They look only at
# the detections, the mask and the fitted values, never at how the optimum
# was found, so that they hold whatever optimiser fit_density() uses.
#   check_sessions_information(), check_histories_reach(): before fitting,
#     data that cannot identify the parameters, and animals that no activity
#     centre on the mask can explain;
#   check_fitted(): after fitting, estimates that are not finite, a mask
#     whose edge is within reach of the detectors, and a spacing coarse for
#     the fitted sigma.

# Share of the effective sampling area that animals centred beyond the
# mask's edge would add, above which the mask is said to be too small: about
# the bias it gives density.
missing_limit <- 0.01
# The largest spacing, in fitted sigmas, at which sums over the mask stand for
# the integrals they approximate: on the test design density moved by about
# 1% between spacings of sigma / 4 and sigma, 2% at 1.6 sigma and 6 to 10%
# at 2 sigma.
spacing_limit <- 1.5

# Before fitting: too little information over all sessions (a session
# without detections is valid data: its effort says where animals were not
# found); check_histories_reach() then looks at each session's histories.
check_sessions_information <- function(sessions) {
  for (j in seq_along(sessions))
    if (all(sessions[[j]]$detectors$usage == 0))
      stop("fit_density: the effort (`usage` of survey_detectors()) is 0 for ",
           "every detector on every occasion",
           if (length(sessions) > 1L) paste0(" in session ", j), "; nothing was ",
           "searched, so there is nothing to fit. Give the effort spent (1 where ",
           "a detector was searched once).", call. = FALSE)
  data <- do.call(rbind, lapply(seq_along(sessions), function(j) {
    d <- sessions[[j]]$data
    data.frame(animal = paste(rep(j, nrow(d)), d$animal, sep = "\r"))
  }))
  if (nrow(data) == 0L)
    stop("fit_density: there are no detections to fit.", call. = FALSE)
  if (nrow(data) == 1L)
    stop("fit_density: there is only one detection; density, lambda0 and ",
         "sigma cannot be estimated from it.", call. = FALSE)
  times <- table(data$animal)
  if (max(times) < 2L)
    stop(sprintf(paste0(
      "fit_density: no animal was detected more than once (%d animals, one ",
      "detection each); without animals seen twice the spatial scale sigma ",
      "cannot be told from lambda0 and density, and the estimates would be ",
      "meaningless. More occasions or larger search areas give recaptures."),
      length(times)), call. = FALSE)
  invisible()
}

# An animal's activity centre lies on the mask, and the mask's buffer says
# how far from its centre an animal can be detected. An animal detected at
# places so far apart that no mask point lies within the buffer of all of
# them contradicts the mask: a warning. Beyond two and a half buffers (two
# areas 100 km apart in one history, as when two animals share an
# identifier) no detection scale the mask is made for explains it: an error.
check_histories_reach <- function(data, mask, nearest) {
  buffer <- if (is.finite(mask$buffer)) mask$buffer else max(nearest)
  points <- mask$points
  found <- list()
  for (rows in split(seq_len(nrow(data)), data$animal)) {
    if (length(rows) < 2L) next
    xy <- unique(cbind(data$x[rows], data$y[rows]))
    apart <- if (nrow(xy) > 1L) max(stats::dist(xy)) else 0
    # some mask point lies within a cell of any detection, and so within
    # `apart` plus a cell of all of them
    if (apart <= buffer) next
    farthest <- rep(0, nrow(points))
    for (j in seq_len(nrow(xy)))
      farthest <- pmax(farthest, sqrt((points[, 1] - xy[j, 1])^2 + (points[, 2] - xy[j, 2])^2))
    need <- min(farthest)
    if (need > buffer + mask$spacing)
      found[[length(found) + 1L]] <- list(animal = data$animal[rows[1]], apart = apart,
                                          need = need, rows = rows)
  }
  if (length(found) == 0L) return(invisible())
  need <- vapply(found, `[[`, 0, "need")
  fatal <- need > 2.5 * buffer + mask$spacing
  pick <- if (any(fatal)) found[fatal] else found
  first <- pick[[1]]
  where <- unique(paste0(data$detector[first$rows], " (occasion ",
                         data$occasion[first$rows], ")"))
  others <- vapply(utils::head(pick[-1], 5L), function(b) format(b$animal), "")
  message <- sprintf(paste0(
    "animal %s was detected at places %s apart (%s): no point of the mask ",
    "lies within %s of all of them, while the mask's buffer is %s%s. %s"),
    format(first$animal), format_distance(first$apart),
    paste(utils::head(where, 4L), collapse = ", "), format_distance(first$need),
    format_distance(buffer),
    if (length(others)) paste0("; so were animals ", paste(others, collapse = ", ")) else "",
    if (any(fatal)) paste0("No activity centre on the mask explains such a ",
                           "history: check the animal's identifier.")
    else "Check the animal's identifier, or widen the mask's buffer.")
  if (any(fatal)) stop("fit_density: ", message, call. = FALSE)
  warning("fit_density: ", message, call. = FALSE)
}

format_distance <- function(metres) {
  if (metres >= 1e4) sprintf("%.4g km", metres / 1e3) else sprintf("%.4g m", metres)
}

# After fitting: returns the fit with `doubts`, the warnings raised, each
# also given as an R warning. Estimates that are not finite are never
# reported as converged.
check_fitted <- function(fit) {
  doubts <- character(0)
  if (!all(is.finite(fit$coefficients)) || !is.finite(fit$loglik)) {
    fit$converged <- FALSE
    doubts <- c(doubts, sprintf(paste0(
      "the fit did not reach finite estimates (%s, log-likelihood %s), so it ",
      "is not a maximum; at the starting values %s the survey may detect ",
      "nothing. Try `start` values of the scale of the distances between an ",
      "animal's detections."),
      paste(sprintf("%s = %.4g", names(fit$coefficients), fit$coefficients), collapse = ", "),
      format(fit$loglik),
      paste(sprintf("%s = %.4g", names(fit$start), fit$start), collapse = ", ")))
  } else {
    doubts <- c(doubts, mask_doubts(fit), shape_doubts(fit))
  }
  for (d in doubts) warning("fit_density: ", d, call. = FALSE)
  fit$doubts <- doubts
  fit
}

# A hazard-rate shape z beyond 20 makes the detection function a step at
# sigma (it falls from 0.95 to 0.05 within a fifth of sigma): there the
# likelihood is nearly flat in z, the optimiser drifts on towards larger
# values, and z itself says little.
shape_doubts <- function(fit) {
  if (!identical(fit$detectfn, "hr")) return(character(0))
  z <- max(combination_values(fit$sessions[[1]]$design, coef(fit))$theta[, "z"])
  if (!(z > 20)) return(character(0))
  sprintf(paste0(
    "the hazard-rate shape z is estimated at %.3g, where the detection function ",
    "is nearly a step at sigma: its likelihood hardly changes with z there, so z ",
    "is poorly determined. A half-normal model may describe these detections as ",
    "well; compare the two with model_table()."), z)
}

# A mask whose edge the survey still reaches, and a spacing coarse for the
# fitted sigma, checked for every session on its own mask, design and
# setup: sessions may have masks of their own, and a doubt about one of them
# is no doubt about the others. A doubt that several sessions share (one
# mask given to all of them) is said once, naming them all.
mask_doubts <- function(fit) {
  found <- lapply(fit$sessions, function(part) session_mask_doubts(fit, part))
  # a single survey's session has no name (see new_ravelkin_fit)
  if (is.null(fit$sessions[[1]]$name)) return(found[[1]])
  names <- rep(vapply(fit$sessions, `[[`, "", "name"), lengths(found))
  doubts <- unlist(found)
  vapply(unique(doubts), function(d) {
    which <- names[doubts == d]
    sprintf("%s %s: %s", if (length(which) > 1L) "sessions" else "session",
            paste0("\"", which, "\"", collapse = ", "), d)
  }, "", USE.NAMES = FALSE)
}

session_mask_doubts <- function(fit, part) {
  mask <- part$mask
  theta <- widest_detection(part$design, coef(fit))
  sigma <- theta[["sigma"]]
  doubts <- character(0)
  cut <- mask_cutoff(fit, part, theta)
  if (!is.null(cut) && cut$share > missing_limit) {
    doubts <- c(doubts, sprintf(paste0(
      "the mask is too small for the fitted sigma (%.4g m): the detection ",
      "probability at its edge reaches %.3g (%s from a detector), and animals ",
      "centred beyond it that could have been detected would add about %.2g%% ",
      "to the effective sampling area: the estimates of density and sigma ",
      "are not to be trusted. %s"),
      sigma, cut$edge, format_distance(cut$at), 100 * cut$share,
      if (is.finite(cut$buffer))
        sprintf("A buffer of about %s (%.3g sigma) would make it negligible: survey_mask(detectors, buffer = %g, spacing = %g).",
                format_distance(cut$buffer), cut$buffer / sigma, cut$buffer, mask$spacing)
      else "No buffer within 60 sigma would make it negligible."))
  }
  if (is.finite(mask$spacing) && mask$spacing > spacing_limit * sigma)
    doubts <- c(doubts, sprintf(paste0(
      "the mask's spacing (%g m) is coarse for the fitted sigma (%.4g m): the ",
      "sums over mask cells stand poorly for the integrals they approximate. ",
      "Rebuild the mask with a spacing of at most %g m (about sigma)."),
      mask$spacing, sigma, floor(signif(sigma, 2))))
  doubts
}

# The detection parameters that reach farthest among a design's distinct
# values at coefficients `beta`: the largest sigma (with its z), with the
# largest lambda0. A mask wide enough for them is wide enough for every
# animal.
widest_detection <- function(design, beta) {
  theta <- combination_values(design, beta)$theta
  widest <- theta[which.max(theta[, "sigma"]), ]
  widest[["lambda0"]] <- max(theta[, "lambda0"])
  widest
}

# How much of a session's effective sampling area lies beyond its mask
# edge (the session's own area: a share of every session's together would
# shrink as sessions are added, while the bias it stands for is the
# session's), from the fitted detection probability at the edge and the
# fitted kernel's tail: each edge point stands for a stretch of edge one
# spacing long, and beyond it the probability falls off as the kernel
# does. Gives that share of the session's area, the largest probability on
# the edge and its distance from the detectors, and the buffer at which
# the share would fall below a tenth of the limit.
mask_cutoff <- function(fit, part, theta) {
  mask <- part$mask
  setup <- part$setup
  nearest <- apply(setup$distance, 2, min)
  edge <- which(mask_edge(mask, nearest))
  # a conditional fit's animals each have their own effective area: the
  # share is taken of the widest, whose detection reaches as far as the
  # widest parameters checked here
  esa <- if (identical(fit$likelihood, "conditional")) max(part$animalEsa) else sum(part$esa)
  if (length(edge) == 0L || !isTRUE(esa > 0)) return(NULL)
  p <- detection_probability(setup, theta, edge)
  d <- nearest[edge]
  tail <- kernel_tail(fit$detectfn, theta)
  beyond <- function(extra)       # hectares beyond a buffer `extra` wider
    hectares(sum(p * mask$spacing * exp(tail$log_fall(d + extra) - tail$log_fall(d)) *
                   tail$length(d + extra)))
  share <- beyond(0) / esa
  wider <- Inf
  if (is.finite(share) && share > 0) {
    for (extra in seq(0, 60 * theta[["sigma"]], length.out = 601L)) {
      if (beyond(extra) / esa <= missing_limit / 10) {
        wider <- max(d) + mask$spacing + extra
        break
      }
    }
    if (is.finite(wider)) wider <- ceiling(wider / 10) * 10
  }
  list(share = share, edge = max(p), at = d[which.max(p)], buffer = wider)
}

# The fitted kernel's fall with distance d beyond the detectors (log scale),
# and the length over which it still counts beyond d: the integral of the
# fall from d outwards divided by its value at d. Both are closed forms on
# the log scale, not the kernel itself (detection_kernel()), because edge
# points lie where the kernel underflows to 0 and only differences of its
# logarithm stay finite there.
kernel_tail <- function(detectfn, theta) {
  sigma <- theta[["sigma"]]
  switch(detectfn,
    hn = list(log_fall = function(d) -d^2 / (2 * sigma^2),
              length = function(d) exp(log(sqrt(2 * pi) * sigma) + d^2 / (2 * sigma^2) +
                                         stats::pnorm(-d / sigma, log.p = TRUE))),
    ex = list(log_fall = function(d) -d / sigma, length = function(d) rep(sigma, length(d))),
    # over an area the hazard-rate kernel's share beyond d falls as
    # d^(2 - z); like the normalising integral, it is cut at 20 sigma
    hr = list(log_fall = function(d) (2 - theta[["z"]]) * log(pmax(d, sigma)),
              length = function(d) {
                d <- pmax(d, sigma)
                a <- 3 - theta[["z"]]
                far <- pmax(20 * sigma, d)
                if (abs(a) < 1e-8) d * log(far / d) else d / a * ((far / d)^a - 1)
              }))
}

# Probability of detecting an animal centred at the given mask rows at all.
detection_probability <- function(setup, theta, rows) {
  hazards <- detector_hazards(setup, theta, rows)
  -expm1(-colSums(hazards$hk * setup$totalEffort))
}

# The mask points on its outer edge: grid points with a missing neighbour
# (on a square grid), among those that the buffer, not a habitat boundary,
# set apart. Off a grid, the outermost band of distance stands for the edge.
mask_edge <- function(mask, nearest) {
  s <- mask$spacing
  p <- mask$points
  if (!is.finite(s) || nrow(p) < 2L) return(rep(FALSE, nrow(p)))
  ix <- (p[, 1] - min(p[, 1])) / s
  iy <- (p[, 2] - min(p[, 2])) / s
  key <- paste(round(ix), round(iy))
  onGrid <- max(abs(ix - round(ix)), abs(iy - round(iy))) < 0.01 && !anyDuplicated(key)
  if (onGrid) {
    has <- function(dx, dy) paste(round(ix) + dx, round(iy) + dy) %in% key
    edge <- !(has(1, 0) & has(-1, 0) & has(0, 1) & has(0, -1))
    if (is.finite(mask$buffer)) edge <- edge & nearest > mask$buffer - 1.5 * s
    return(edge)
  }
  reach <- if (is.finite(mask$buffer)) mask$buffer else max(nearest)
  nearest > reach - 1.5 * s
}
