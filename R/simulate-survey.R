# Simulated surveys: a Poisson population of activity centres over the
# mask, Poisson numbers of detections per animal, occasion and detector
# with the same integrated hazards the likelihood uses, and a recorded
# position for each detection drawn from the hazard kernel restricted to
# the detector.

#' Simulate the detections of a survey
#'
#' Draws a population of activity centres (a Poisson process of the given
#' density over the mask, uniform within each cell) and the detections that
#' the survey's detectors make of it under the model of [fit_density()].
#' Each detection is recorded where it happened: within the search area, or
#' on the transect. What is recorded follows the detectors' `type`: counts,
#' binary records per detector and occasion, or at most one record per
#' occasion (exclusive).
#'
#' A survey whose expected population over the mask is above a million
#' animals, or that draws more than ten million detections, is refused
#' before any detection is placed: at that size a survey takes minutes, and
#' the cause is usually a density or `lambda0` on the wrong scale.
#'
#' @inheritParams survey_mask
#' @param mask A `ravelkin_mask` from [survey_mask()].
#' @param density Animals per hectare.
#' @param lambda0,sigma Detection parameters: hazard scale per occasion and
#'   spatial scale in metres.
#' @param detectfn Detection function: `"hn"`, `"hr"` or `"ex"`.
#' @param seed Optional seed; the random number stream of the session is
#'   left as it was.
#' @param z Shape of the hazard-rate detection function (`"hr"` only).
#' @param model,coefficients Optional: a model as for [fit_density()] (a
#'   list of formulas) with its coefficients, named as [coef()] of a fit
#'   names them (`D.(Intercept)`, `lambda0.(Intercept)`, `lambda0.b`,
#'   `sigma.(Intercept)`, `pmix`, ...). They then define the process and
#'   `density`, `lambda0`, `sigma` and `z` are not used. A density model
#'   draws an inhomogeneous population; `b` makes detection change after an
#'   animal's first detection; `h2` draws each animal's class.
#' @param occasions Covariates of the occasions used by `model`, as for
#'   [fit_density()].
#' @return A `ravelkin_detections` object, as from [survey_detections()],
#'   with an extra element `simulation` holding the activity centres
#'   (`centres`, rows numbered as the `animal` column of the detections),
#'   each animal's latent `class`, the true `coefficients` and, without a
#'   `model`, the true values `truth`.
#' @examples
#' dets <- survey_detectors(polygons = list(a = cbind(c(0, 200, 200, 0), c(0, 0, 200, 200))),
#'                          transects = list(t = cbind(c(0, 200), c(300, 300))),
#'                          usage = matrix(1, 2, 3))
#' mask <- survey_mask(dets, buffer = 150, spacing = 25)
#' obs <- simulate_survey(dets, mask, density = 3, lambda0 = 0.8, sigma = 30, seed = 1)
#' obs
#' head(as.data.frame(obs))
#' @export
simulate_survey <- function(detectors, mask, density, lambda0, sigma,
                            detectfn = "hn", seed = NULL, z = NULL,
                            model = NULL, coefficients = NULL, occasions = NULL) {
  check_class(detectors, "ravelkin_detectors", "simulate_survey", "detectors",
              "survey_detectors()")
  mask <- same_crs_mask(as_survey_mask(mask), detectors, "`mask`", "simulate_survey")
  check_detectfn(detectfn, "simulate_survey")
  if (is.null(coefficients)) {
    if (!is.null(model))
      stop("simulate_survey: a `model` needs its `coefficients` (named as coef() ",
           "of a fit names them).", call. = FALSE)
    if (detectfn == "hr" && is.null(z))
      stop("simulate_survey: the hazard-rate function needs its shape `z`.", call. = FALSE)
    # each checked on its own: c() would rename a vector's elements
    # (density1, density2) and let it pass as several numbers
    given <- list(density = density, lambda0 = lambda0, sigma = sigma)
    if (detectfn == "hr") given$z <- z
    for (p in names(given)) {
      v <- given[[p]]
      if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v <= 0)
        stop("simulate_survey: `", p, "` must be a single positive number, not ",
             deparse1(v), ".", call. = FALSE)
    }
    truth <- unlist(given)
    coefficients <- stats::setNames(log(truth), paste0(c("D", names(truth)[-1]), ".(Intercept)"))
  }
  process <- simulation_model(detectors, mask, detectfn, model, coefficients, occasions)
  out <- with_seed(seed, simulate_process(detectors, mask, process), "simulate_survey")
  out$simulation$coefficients <- coefficients
  out$simulation$truth <- if (is.null(model)) c(D = density, lambda0 = lambda0,
                                                sigma = sigma, z = z)
  out
}

# One survey drawn from a simulated process: the population, each animal's
# class, and its detections, checked as survey_detections() checks data.
simulate_process <- function(detectors, mask, process, fun = "simulate_survey") {
  centres <- simulate_centres(mask, process$density, fun)
  class <- if (length(process$pmix) > 1L)
    sample.int(2L, nrow(centres), replace = TRUE, prob = process$pmix) else
    rep(1L, nrow(centres))
  data <- simulate_detections(detectors, centres, class, process, fun)
  smallest <- min(process$values[, , , , "sigma"])
  out <- survey_detections(data, detectors, tolerance = 1e-6 * max(1, smallest))
  out$simulation <- list(centres = centres, class = class)
  out
}

# The simulated process: density per mask point, the class proportions,
# and the detection parameters of every (detector, occasion, class,
# learned response) as a K x S x classes x 2 x parameters array, from the
# same formulas and designs a fit uses; from a fit, with the frames of its
# designs (`frames`, see parameter_design), so that its coefficients mean
# what they meant in the fit.
simulation_model <- function(detectors, mask, detectfn, model, coefficients, occasions,
                             session = NULL, xyScale = xy_scale(mask$points),
                             frames = list()) {
  formulas <- model_formulas(model, detectfn, "simulate_survey")
  K <- length(detectors$names)
  S <- ncol(detectors$usage)
  params <- detection_parameters(detectfn)
  classes <- if (any(vapply(formulas[params], function(f) "h2" %in% all.vars(f), TRUE))) 2L else 1L
  occasionTable <- occasion_covariates(occasions, S, "simulate_survey")
  built <- design_cells(detectors, occasionTable, classes, state = 0:1,
                        b = function(grid) grid$state, session = session)
  grid <- built$grid
  cells <- built$cells
  known <- "a term of detection models (t, T, b, h2, kind) nor a covariate of the detectors or the occasions"
  values <- vapply(params, function(p) {
    X <- parameter_design(formulas[[p]], cells, p, known, "simulate_survey", frames[[p]])
    exp(drop(X %*% simulation_coefficients(coefficients, colnames(X))))
  }, numeric(nrow(grid)))
  values <- array(values, c(K, S, classes, 2L, length(params)),
                  dimnames = list(NULL, NULL, NULL, NULL, params))
  X <- density_design(formulas$D, mask, "simulate_survey", session, xyScale, frames$D)
  density <- exp(drop(X %*% simulation_coefficients(coefficients, colnames(X))))
  pmix <- if (classes == 2L) {
    p2 <- stats::plogis(simulation_coefficients(coefficients, "pmix"))
    c(1 - p2, p2)
  } else 1
  list(detectfn = detectfn, values = values, density = density, pmix = pmix,
       type = detector_type(detectors), learned = any(vapply(formulas[params], function(f)
         "b" %in% all.vars(f), TRUE)))
}

simulation_coefficients <- function(coefficients, names) {
  missing <- setdiff(names, names(coefficients))
  if (length(missing))
    stop("simulate_survey: `coefficients` lacks ", paste(missing, collapse = ", "),
         ".", call. = FALSE)
  coefficients[names]
}

# Runs `expr` with the given seed and puts the session's stream back. The
# seed is checked before `expr` is evaluated, so that a bad one is named by
# the function `fun` that took it rather than by set.seed().
with_seed <- function(seed, expr, fun = "simulate_survey") {
  if (is.null(seed)) return(expr)
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed))
    stop(fun, ": `seed` must be NULL or a single finite number, not ",
         deparse1(seed), ".", call. = FALSE)
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    saved <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
  } else {
    on.exit(if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
      rm(".Random.seed", envir = globalenv()))
  }
  set.seed(seed)
  expr
}

# The most animals and detections a simulated survey may have. Placing a
# detection takes microseconds of R code, so at these bounds a survey
# takes a minute or two; beyond them a mistyped density or lambda0 (per
# square metre, or on the log scale given as a value) would run for hours
# or exhaust memory, as survey_mask() bounds its grid for the same reason.
simulation_limits <- c(animals = 1e6, detections = 1e7)

# Activity centres of a Poisson process with the given density (animals
# per hectare, one value or one per mask point), uniform within each cell.
simulate_centres <- function(mask, density, fun = "simulate_survey") {
  expected <- density * mask$area
  total <- sum(expected)
  if (!(total <= simulation_limits[["animals"]]))
    stop(sprintf(paste0(
      "%s: the population expected over the mask (density x cell area, ",
      "summed over %s ha) is %.3g animals, more than the %.0e a survey is ",
      "simulated with; lower the density (`density`, or the density ",
      "coefficients), or use a smaller mask."),
      fun, plain_number(sum(mask$area), 4), total, simulation_limits[["animals"]]),
      call. = FALSE)
  N <- stats::rpois(1L, total)
  cell <- sample.int(nrow(mask$points), N, replace = TRUE, prob = expected)
  half <- sqrt(square_metres(mask$area[cell])) / 2
  cbind(x = mask$points[cell, 1] + stats::runif(N, -half, half),
        y = mask$points[cell, 2] + stats::runif(N, -half, half))
}

# Detections of the simulated animals. Counts without a learned response
# are drawn detector by detector; otherwise occasion by occasion, since an
# animal's parameters change once it has been detected and an exclusive
# search finds it at one detector at most.
simulate_detections <- function(detectors, centres, class, process,
                                fun = "simulate_survey") {
  K <- length(detectors$names)
  S <- ncol(detectors$usage)
  usage <- detectors$usage
  empty <- data.frame(animal = integer(0), occasion = integer(0),
                      detector = character(0), x = numeric(0), y = numeric(0))
  N <- nrow(centres)
  if (N == 0L) return(empty)
  values <- process$values
  # hazards with lambda0 = 1 at every centre, once per distinct (sigma, z)
  shapeOf <- apply(values[, , , , -1, drop = FALSE], 1:4, paste, collapse = " ")
  shapes <- unique(as.vector(shapeOf))
  setup <- hazard_setup(detectors, centres, process$detectfn, skip = FALSE)
  unit <- lapply(shapes, function(key) {
    at <- which(shapeOf == key, arr.ind = TRUE)[1, ]
    theta <- values[at[1], at[2], at[3], at[4], ]
    theta[["lambda0"]] <- 1
    list(theta = theta, hk = detector_hazards(setup, theta)$hk)
  })
  shapeIndex <- array(match(shapeOf, shapes), dim(shapeOf))
  lambda0Array <- array(values[, , , , "lambda0"], dim(shapeOf))
  # mean number of detections of every animal at detector k on occasion s
  # with learned state b
  mean <- function(k, s, b) {
    x <- cbind(k, s, class, b + 1L)
    lambda0 <- lambda0Array[x]
    shape <- shapeIndex[x]
    share <- numeric(N)
    for (g in unique(shape)) share[shape == g] <- unit[[g]]$hk[k, shape == g]
    usage[k, s] * lambda0 * share
  }
  # detections are held as counts per (animal, occasion, detector) until
  # all are drawn: drawing counts is cheap at any rate, placing each
  # detection is not, and a survey beyond the limit is refused before that
  hits <- list()
  record <- function(animal, occasion, k, times = 1L) {
    if (length(animal))
      hits[[length(hits) + 1L]] <<- data.frame(animal = animal, occasion = occasion,
                                               k = k, times = times)
  }
  if (process$type == "count" && !process$learned) {
    for (k in seq_len(K)) {
      rate <- vapply(seq_len(S), function(s) mean(k, s, 0L), numeric(N))
      counts <- matrix(stats::rpois(N * S, rate), N, S)
      hit <- which(counts > 0, arr.ind = TRUE)
      record(hit[, 1], hit[, 2], k, counts[hit])
    }
  } else {
    seen <- integer(N)
    for (s in seq_len(S)) {
      rates <- vapply(seq_len(K), function(k) mean(k, s, seen), numeric(N))
      rates <- matrix(rates, N, K)
      if (process$type == "count") {
        counts <- matrix(stats::rpois(N * K, rates), N, K)
        hit <- which(counts > 0, arr.ind = TRUE)
        record(hit[, 1], rep(s, nrow(hit)), hit[, 2], counts[hit])
      } else if (process$type == "binary") {
        hit <- which(matrix(stats::runif(N * K) < -expm1(-rates), N, K), arr.ind = TRUE)
        record(hit[, 1], rep(s, nrow(hit)), hit[, 2])
      } else {
        total <- rowSums(rates)
        caught <- which(stats::runif(N) < -expm1(-total))
        k <- vapply(caught, function(i) sample.int(K, 1L, prob = rates[i, ]), 1L)
        record(caught, rep(s, length(caught)), k)
      }
      detected <- unique(unlist(lapply(hits, function(h) h$animal[h$occasion == s])))
      seen[detected] <- 1L
    }
  }
  if (length(hits) == 0L) return(empty)
  hits <- do.call(rbind, hits)
  drawn <- sum(as.double(hits$times))
  if (drawn > simulation_limits[["detections"]])
    stop(sprintf(paste0(
      "%s: the survey drew %.3g detections of %d animals, more than the %.0e ",
      "a survey is simulated with; lower the rate of detection (`lambda0`, or ",
      "its coefficients) or the effort (`usage` of the detectors)."),
      fun, drawn, N, simulation_limits[["detections"]]), call. = FALSE)
  hits <- hits[rep(seq_len(nrow(hits)), hits$times), c("animal", "occasion", "k")]
  out <- list()
  for (k in sort(unique(hits$k))) {
    at <- hits[hits$k == k, ]
    at <- at[order(at$animal, at$occasion), ]
    xy <- matrix(NA_real_, nrow(at), 2L)
    # positions follow the kernel of each animal's own shape on its occasion
    shape <- shapeIndex[cbind(k, at$occasion, class[at$animal], 1L)]
    for (g in unique(shape)) {
      rows <- which(shape == g)
      theta <- unit[[g]]$theta
      xy[rows, ] <- if (detectors$kind[k] == "polygon")
        area_positions(at$animal[rows], centres, detectors$parts[[k]], process$detectfn,
                       theta, unit[[g]]$hk[k, ])
      else line_positions(at$animal[rows], centres, detectors$parts[[k]], process$detectfn, theta)
    }
    out[[length(out) + 1L]] <- data.frame(animal = at$animal, occasion = at$occasion,
                                          detector = detectors$names[k],
                                          x = xy[, 1], y = xy[, 2])
  }
  do.call(rbind, out)
}

# Kernel shape k(r) = h(r) / lambda0, as the engine defines it.
kernel_shape <- function(detectfn, theta, r) {
  detection_kernel(detectfn, r, theta[["sigma"]], shape_z(theta))
}

# Displacements from the centre with density proportional to k(r) over the
# plane (cut at 20 sigma for the hazard rate, as its normalising integral is).
kernel_displacements <- function(m, detectfn, theta) {
  sigma <- theta[["sigma"]]
  if (detectfn == "hn") return(cbind(stats::rnorm(m, 0, sigma), stats::rnorm(m, 0, sigma)))
  r <- if (detectfn == "ex") stats::rgamma(m, shape = 2, scale = sigma) else {
    grid <- seq(0, 20 * sigma, length.out = 20001L)
    weight <- grid * kernel_shape(detectfn, theta, grid)
    weight[1] <- 0
    cdf <- cumsum((weight[-1] + weight[-length(weight)]) / 2)
    stats::approx(c(0, cdf / cdf[length(cdf)]), grid, stats::runif(m), ties = "ordered")$y
  }
  angle <- stats::runif(m, 0, 2 * pi)
  cbind(r * cos(angle), r * sin(angle))
}

# The rows of each animal, in the order the animals first appear: one pass
# over the rows, where finding each animal's rows by comparison would take
# time in the square of the survey's size.
rows_by_animal <- function(animal) {
  split(seq_along(animal), factor(animal, levels = unique(animal)))
}

# Positions within a search area: kernel draws around the centre, kept when
# they fall on the area (exact rejection sampling). The share of the kernel
# on the area, hk / lambda0, sets how many draws to make at a time.
area_positions <- function(animal, centres, parts, detectfn, theta, hk) {
  xy <- matrix(NA_real_, length(animal), 2L)
  for (rows in rows_by_animal(animal)) {
    i <- animal[rows[1]]
    share <- max(hk[i] / theta[["lambda0"]], 1e-6)
    got <- 0L
    while (got < length(rows)) {
      m <- min(1e6, ceiling(1.5 * (length(rows) - got) / share) + 10L)
      p <- sweep(kernel_displacements(m, detectfn, theta), 2, centres[i, ], "+")
      inside <- Reduce(`|`, lapply(parts, function(part)
        point_in_polygon(p[, 1], p[, 2], part)))
      keep <- utils::head(which(inside), length(rows) - got)
      if (length(keep)) xy[rows[got + seq_along(keep)], ] <- p[keep, ]
      got <- got + length(keep)
    }
  }
  xy
}

# Positions along a transect: uniform draws along its length, kept with
# probability k(d) / k(nearest distance), which is at most 1.
line_positions <- function(animal, centres, parts, detectfn, theta) {
  lengths <- unlist(lapply(parts, segment_lengths))
  starts <- do.call(rbind, lapply(parts, function(p) p[-nrow(p), , drop = FALSE]))
  ends <- do.call(rbind, lapply(parts, function(p) p[-1, , drop = FALSE]))
  xy <- matrix(NA_real_, length(animal), 2L)
  for (rows in rows_by_animal(animal)) {
    i <- animal[rows[1]]
    nearest <- min(unlist(lapply(parts, function(p)
      distance_to_polyline(centres[i, 1], centres[i, 2], p))))
    top <- kernel_shape(detectfn, theta, nearest)
    got <- 0L
    while (got < length(rows)) {
      m <- 4L * (length(rows) - got) + 64L
      segment <- sample.int(length(lengths), m, replace = TRUE, prob = lengths)
      u <- stats::runif(m)
      p <- starts[segment, , drop = FALSE] + u * (ends[segment, , drop = FALSE] -
                                                    starts[segment, , drop = FALSE])
      d <- sqrt((p[, 1] - centres[i, 1])^2 + (p[, 2] - centres[i, 2])^2)
      keep <- which(stats::runif(m) * top < kernel_shape(detectfn, theta, d))
      keep <- utils::head(keep, length(rows) - got)
      if (length(keep)) xy[rows[got + seq_along(keep)], ] <- p[keep, ]
      got <- got + length(keep)
    }
  }
  xy
}

#' @rdname simulate_survey
#' @param object A `ravelkin_fit` from [fit_density()].
#' @param nsim Number of simulated surveys, a whole number, 1 or more.
#' @param ... Unused.
#' @return `simulate()` on a fit returns a list of `nsim` simulated
#'   `ravelkin_detections` (for a fit of several sessions,
#'   `ravelkin_sessions`) from the fitted model, design and mask, with the
#'   seed as attribute `"seed"`, as [stats::simulate()] does. A fit by
#'   conditional likelihood draws each session at its own derived density.
#' @export
simulate.ravelkin_fit <- function(object, nsim = 1, seed = NULL, ...) {
  if (!is.numeric(nsim) || length(nsim) != 1L || !is.finite(nsim) || nsim < 1 ||
      nsim != round(nsim))
    stop("simulate: `nsim` must be a single whole number, 1 or more, not ",
         deparse1(nsim), ".", call. = FALSE)
  fitted <- fitted_processes(object, "simulate")
  parts <- fitted$parts
  sims <- with_seed(seed, fun = "simulate", lapply(seq_len(nsim), function(j) {
    drawn <- Map(function(part, process, beta) {
      out <- simulate_process(part$data$detectors, part$mask, process, "simulate")
      out$simulation$coefficients <- beta
      out
    }, parts, fitted$processes, fitted$coefficients)
    # a fit of sessions simulates all of them
    if (!named_sessions(object)) drawn[[1]]
    else do.call(survey_sessions, stats::setNames(drawn, vapply(parts, `[[`, "", "name")))
  }))
  attr(sims, "seed") <- seed
  sims
}

# The processes a fit simulates from, one per session, with the
# coefficients that define each (a conditional fit's density intercept is
# the session's own derived density, as sessions differ in what they found)
# and the fit's sessions.
fitted_processes <- function(object, fun) {
  check_fit_sessions(object, fun)
  if (!all(is.finite(coef(object))) || !is.finite(object$loglik))
    stop(fun, ": the fit has no finite estimates to simulate from.", call. = FALSE)
  if (object$likelihood == "conditional" && ncol(shared_design(object)$animals) > 0L)
    stop(fun, ": a fit with covariates of animals says nothing about the ",
         "animals not detected, so its surveys cannot be simulated.", call. = FALSE)
  parts <- object$sessions
  coefficients <- lapply(parts, function(part) {
    beta <- coef(object)
    if (object$likelihood == "conditional")
      beta[["D.(Intercept)"]] <- log(density_estimate(object, part)$estimate)
    beta
  })
  processes <- Map(function(part, beta) simulation_model(
    part$data$detectors, part$mask, object$detectfn, fit_model(object), beta,
    if (ncol(part$design$occasions)) part$design$occasions,
    part$design$session, part$design$xyScale, part$design$frames), parts, coefficients)
  list(coefficients = coefficients, parts = parts, processes = processes)
}

# A fit's model as fit_density() takes it: one formula per parameter.
fit_model <- function(object) {
  lapply(names(object$model), function(p)
    stats::as.formula(call("~", as.name(p), object$model[[p]][[2]])))
}
