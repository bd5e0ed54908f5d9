# Models: where `model = list(D ~ ..., lambda0 ~ ..., sigma ~ ...)` becomes
# design matrices. The cells of a detection model are laid out by
# design_cells(), which fits and simulation share; model-rows.R turns a
# design into the parameter rows of the history routines, and prediction
# takes the density design to new places from the fit's density frame
# (methods-density.R).
#
# The detection parameters vary over cells (animal, latent class, occasion,
# detector); density varies over mask points. Every cell's design row is
# built once; cells whose rows for lambda0, sigma and z agree share one
# parameter combination, and combinations that agree on sigma and z share
# one set of detector integrals (lambda0 only scales the hazard).

# The formulas of a model, one per parameter, right-hand sides only; a
# parameter the user did not name is constant (~ 1).
model_formulas <- function(model, detectfn, fun = "fit_density") {
  params <- model_parameters(detectfn)
  if (is.null(model)) model <- list()
  if (inherits(model, "formula")) model <- list(model)
  if (!is.list(model) || !all(vapply(model, inherits, TRUE, "formula")))
    stop(fun, ": `model` must be a formula or a list of formulas such as ",
         "list(lambda0 ~ b, sigma ~ habitat).", call. = FALSE)
  out <- stats::setNames(rep(list(~ 1), length(params)), params)
  seen <- character(0)
  for (f in model) {
    lhs <- if (length(f) == 3L) deparse(f[[2]]) else ""
    if (!lhs %in% params)
      stop(fun, ": each formula in `model` must name one of ",
           paste(params, collapse = ", "), " on its left, as in lambda0 ~ b; got `",
           paste(deparse(f), collapse = " "), "`.", call. = FALSE)
    if (lhs %in% seen)
      stop(fun, ": `model` has two formulas for ", lhs, ".", call. = FALSE)
    seen <- c(seen, lhs)
    out[[lhs]] <- stats::as.formula(call("~", f[[3]]), env = environment(f))
  }
  out
}

formula_variables <- function(formula) all.vars(formula)

# Design of one parameter over a data frame: the model matrix with its
# columns named "parameter.term", checked for variables that are unknown,
# missing or infinite, and for terms that evaluate to values that are not
# finite. As lm() keeps them, the matrix carries as its attribute "frame"
# the terms, the levels of its factors and the contrasts it was built with;
# given a `frame`, the design is built with those, so that data-dependent
# terms (poly(), scale()) and factor levels mean what they meant in the fit.
parameter_design <- function(formula, data, parameter, known, fun = "fit_density",
                             frame = NULL) {
  vars <- formula_variables(formula)
  unknown <- setdiff(vars, names(data))
  if (length(unknown))
    stop(fun, ": the model for ", parameter, " uses ",
         paste0("`", unknown, "`", collapse = ", "), ", which is not ", known, ".",
         call. = FALSE)
  for (v in vars) {
    missing <- sum(is.na(data[[v]]))
    if (missing)
      stop(fun, ": covariate `", v, "` of the model for ", parameter, " is missing ",
           "(NA) in ", missing, " of the cells it applies to; fill it in or ",
           "drop it from the model.", call. = FALSE)
    infinite <- if (is.numeric(data[[v]])) sum(is.infinite(data[[v]])) else 0L
    if (infinite)
      stop(fun, ": covariate `", v, "` of the model for ", parameter, " is infinite ",
           "in ", infinite, " of the cells it applies to; give finite values or ",
           "drop it from the model.", call. = FALSE)
  }
  model <- paste0(parameter, " ~ ", paste(deparse(formula[[length(formula)]]),
                                          collapse = " "))
  # model.matrix() leaves offsets out without a word, and nothing downstream
  # (likelihood, prediction, simulation) would add them back
  offsets <- attr(frame$terms %||% stats::terms(formula), "offset")
  if (length(offsets))
    stop(fun, ": the model for ", parameter, " (`", model, "`) has an offset, which ",
         "is not supported; enter the variable as a term instead, so that its ",
         "coefficient is estimated.", call. = FALSE)
  # NA and NaN that a term makes of finite covariates (log of a negative
  # value) pass to the matrix and are refused there by term
  built <- tryCatch({
    if (is.null(frame)) {
      modelFrame <- stats::model.frame(formula, data, na.action = stats::na.pass)
      X <- stats::model.matrix(formula, modelFrame)
      terms <- stats::terms(modelFrame)
      frame <- list(terms = terms, xlevels = stats::.getXlevels(terms, modelFrame),
                    contrasts = attr(X, "contrasts"))
    } else {
      modelFrame <- stats::model.frame(frame$terms, data, xlev = frame$xlevels,
                                       na.action = stats::na.pass)
      X <- stats::model.matrix(frame$terms, modelFrame, contrasts.arg = frame$contrasts)
    }
    list(X = X, frame = frame)
  }, error = function(e)
    stop(fun, ": the model for ", parameter, " (`", model, "`) cannot be evaluated: ",
         conditionMessage(e), call. = FALSE))
  X <- built$X
  bad <- colSums(!is.finite(X))
  if (any(bad > 0)) {
    term <- colnames(X)[bad > 0][1]
    stop(fun, ": the term `", term, "` of the model for ", parameter, " (`", model,
         "`) is not finite (", paste(unique(as.character(X[!is.finite(X[, term]), term])),
                                     collapse = ", "),
         ") in ", bad[[term]], " of the cells it applies to; change the term so that ",
         "it is defined at every value of its covariates.", call. = FALSE)
  }
  attr(X, "assign") <- NULL
  attr(X, "contrasts") <- NULL
  colnames(X) <- paste0(parameter, ".", colnames(X))
  attr(X, "frame") <- built$frame
  X
}

# A design matrix without the frame it was built with (see parameter_design).
bare_design <- function(X) {
  attr(X, "frame") <- NULL
  X
}

# Everything about a model that does not depend on its coefficients: the
# formulas, the design of every cell, the parameter combinations and their
# rows in the history routines' layout, and which coefficients belong to
# which parameter.
model_design <- function(detections, mask, detectfn, model = NULL,
                         animals = NULL, occasions = NULL,
                         likelihood = "full", fun = "fit_density",
                         session = NULL, xyScale = NULL) {
  formulas <- model_formulas(model, detectfn, fun)
  detectors <- detections$detectors
  h <- detections$histories
  n <- h$n
  S <- ncol(detectors$usage)
  K <- length(detectors$names)
  type <- detector_type(detectors)
  detParams <- detection_parameters(detectfn)
  uses <- function(term) any(vapply(formulas[detParams], function(f)
    term %in% formula_variables(f), TRUE))
  classes <- if (uses("h2")) 2L else 1L
  if (uses("h2") && "h2" %in% formula_variables(formulas$D))
    stop(fun, ": `h2` is a class of animals and cannot enter the model for D.",
         call. = FALSE)
  if (uses("b") && S < 2L)
    stop(fun, ": the learned response `b` needs at least two occasions; ",
         "this survey has one.", call. = FALSE)
  if (uses("t") && S < 2L)
    stop(fun, ": the occasion factor `t` needs at least two occasions; ",
         "this survey has one.", call. = FALSE)

  occasionTable <- occasion_covariates(occasions, S, fun)
  animalTable <- animal_covariates(animals, h$animals, fun)
  if (ncol(animalTable) > 0L) {
    usedAnimal <- intersect(names(animalTable), unlist(lapply(formulas[detParams],
                                                               formula_variables)))
    if (length(usedAnimal) && likelihood != "conditional")
      stop(fun, ": covariates of animals (", paste(usedAnimal, collapse = ", "),
           ") are known only for the animals detected; fit them with ",
           "likelihood = \"conditional\".", call. = FALSE)
  }
  if (likelihood == "conditional" && !identical(formula_variables(formulas$D), character(0)))
    stop(fun, ": a conditional likelihood does not model density; drop the ",
         "formula for D or use likelihood = \"full\".", call. = FALSE)

  # cells: captured animals, then the animals the effective area is for (one
  # naive animal for the full likelihood; each detected animal before its
  # first detection for the conditional one)
  naive <- if (likelihood == "conditional") n else 1L
  groups <- n + naive
  learned <- learned_response(detections)        # n x S, 1 after a first detection
  built <- design_cells(detectors, occasionTable, classes, group = seq_len(groups),
                        b = function(grid) if (n == 0L) numeric(nrow(grid)) else
                          ifelse(grid$group <= n, learned[cbind(pmin(grid$group, n),
                                                                grid$occasion)], 0),
                        session = session)
  grid <- built$grid
  cells <- built$cells
  animalOf <- ifelse(grid$group <= n, grid$group, grid$group - n)
  if (ncol(animalTable) > 0L) {
    index <- if (likelihood == "conditional") animalOf else
      ifelse(grid$group <= n, grid$group, NA_integer_)
    cells <- add_cell_covariates(cells, animalTable, index)
  }
  known <- paste0("a term of detection models (", paste(detection_terms, collapse = ", "),
                  ", kind", if (!is.null(session)) ", session",
                  ") nor a covariate of the detectors, the occasions or the animals")
  for (p in detParams) mask_covariate_in_detection(formulas[[p]], p, cells, mask,
                                                   detectors$names, fun)
  designs <- lapply(detParams, function(p)
    parameter_design(formulas[[p]], cells, p, known, fun))
  names(designs) <- detParams
  frames <- lapply(designs, attr, "frame")
  designs <- lapply(designs, bare_design)

  # distinct parameter combinations, and distinct (sigma, z) among them
  all <- do.call(cbind, designs)
  key <- do.call(paste, c(as.data.frame(all), sep = "\r"))
  combo <- match(key, unique(key))
  first <- !duplicated(key)
  shapeCols <- unlist(lapply(designs[setdiff(detParams, "lambda0")], colnames))
  shapeKey <- do.call(paste, c(as.data.frame(all[first, shapeCols, drop = FALSE]), sep = "\r"))
  shape <- match(shapeKey, unique(shapeKey))
  # the detectors each (sigma, z) is needed at: a detector covariate on
  # sigma needs each value's integrals at its own detectors only
  shapeDetectors <- lapply(seq_len(max(c(0L, shape))), function(g)
    sort(unique(grid$detector[shape[combo] == g])))

  # one labelled row per distinct value of each parameter, for summaries
  levelsOf <- lapply(detParams, function(p) {
    X <- designs[[p]]
    rowKey <- do.call(paste, c(as.data.frame(X), sep = "\r"))
    keep <- which(!duplicated(rowKey))
    vars <- formula_variables(formulas[[p]])
    label <- if (length(vars) == 0L) rep("", length(keep)) else
      do.call(paste, c(lapply(vars, function(v) paste0(v, " = ", format(cells[[v]][keep]))),
                       sep = ", "))
    list(X = X[keep, , drop = FALSE], label = label)
  })
  names(levelsOf) <- detParams
  if (is.null(xyScale)) xyScale <- xy_scale(mask$points)
  maskDesign <- density_design(formulas$D, mask, fun, session, xyScale)
  frames <- c(list(D = attr(maskDesign, "frame")), frames)
  maskDesign <- bare_design(maskDesign)
  if (!"D.(Intercept)" %in% colnames(maskDesign))
    stop(fun, ": the model for D needs an intercept (drop the `- 1` or `+ 0`).",
         call. = FALSE)
  coefNames <- c(if (likelihood == "full") colnames(maskDesign),
                 unlist(lapply(designs, colnames)), if (classes == 2L) "pmix")
  structure(list(
    formulas = formulas, detectfn = detectfn, likelihood = likelihood, type = type,
    n = n, S = S, K = K, classes = classes, groups = groups,
    cells = grid, combo = combo,
    comboDesign = lapply(designs, function(X) X[first, , drop = FALSE]),
    shape = shape, nShapes = max(c(0L, shape)), shapeDetectors = shapeDetectors,
    maskDesign = maskDesign, coefNames = coefNames, levels = levelsOf, frames = frames,
    session = session, xyScale = xyScale,
    usage = detectors$usage, kind = detectors$kind,
    occasions = occasionTable, animals = animalTable),
    class = "ravelkin_design")
}

# A detection formula that names a covariate of the mask points (habitat,
# say): detection happens at the detectors, so the covariate must be given
# per detector. The refusal shows how, with the survey's own detector names.
mask_covariate_in_detection <- function(formula, parameter, cells, mask, detectorNames,
                                        fun) {
  onMask <- setdiff(intersect(formula_variables(formula), names(mask$covariates)),
                    names(cells))
  if (length(onMask) == 0L) return(invisible())
  v <- onMask[1]
  stop(fun, ": the model for ", parameter, " uses `", v, "`, a covariate of the mask ",
       "points; detection models take covariates of the detectors, the occasions or ",
       "the animals. Give `", v, "` per detector (e.g. its value at each plot), ",
       "rebuild the detections on those detectors and fit again:\n",
       "  dets <- survey_detectors(..., covariates = data.frame(detector = c(",
       paste0("\"", utils::head(detectorNames, 2L), "\"", collapse = ", "),
       if (length(detectorNames) > 2L) ", ...", "), ", v, " = ...))\n",
       "  obs <- survey_detections(records, dets)\n",
       "  fit_density(obs, mask, model = list(", parameter, " ~ ", v, "))\n",
       "An attribute column `", v, "` of the sf layers of detectors works too, e.g. ",
       "sf::st_join(plots, ", v, "_layer[\"", v, "\"], largest = TRUE).", call. = FALSE)
}

# The cells of a detection model and their data. `grid` lays the cells out
# as expand.grid() does: detector fastest, then occasion, latent class and
# the last dimension, given by name and values (`group`: the animal groups
# of a fit; `b`: the learned-response state of a simulation). Every index
# into a design's cells relies on this order: model_rows() and the engine's
# history model find a cell's combination at
# K * S * ((class - 1) + classes * (group - 1)) + K * (occasion - 1) + detector.
# `cells` holds the built-in terms (t, T, b, h2, kind, session), `b` given
# as a function of the grid, then the detectors' and the occasions'
# covariates (a name already taken keeps its first meaning).
design_cells <- function(detectors, occasionTable, classes, ..., b, session = NULL) {
  K <- length(detectors$names)
  S <- ncol(detectors$usage)
  grid <- expand.grid(c(list(detector = seq_len(K), occasion = seq_len(S),
                             class = seq_len(classes)), list(...)))
  cells <- data.frame(
    t = factor(grid$occasion, levels = seq_len(S)),
    T = grid$occasion - 1,
    b = b(grid),
    h2 = as.numeric(grid$class == 2L),
    kind = factor(ifelse(detectors$kind[grid$detector] == "polygon", "area", "transect"),
                  levels = c("area", "transect")))
  if (!is.null(session)) cells$session <- factor(session$name, levels = session$levels)
  detectorTable <- detectors$covariates
  if (!is.null(detectorTable)) cells <- add_cell_covariates(cells, detectorTable, grid$detector)
  cells <- add_cell_covariates(cells, occasionTable, grid$occasion)
  list(grid = grid, cells = cells)
}

# The columns of `table` at rows `index` added to the cells, but for names
# the cells have already (and an animal's name).
add_cell_covariates <- function(cells, table, index) {
  for (v in names(table)) {
    if (v %in% c(names(cells), "animal")) next
    cells[[v]] <- table[[v]][index]
  }
  cells
}

# The variables of density models at a set of points: x and y centred and
# scaled by `xyScale`, the covariates (a data frame, one row per point) and
# the session. The one place where the density model's data are laid out,
# for the mask in a fit and simulation and for new places in prediction.
density_data <- function(points, covariates, session, xyScale) {
  scaled <- sweep(sweep(points, 2, xyScale$centre), 2, xyScale$spread, "/")
  data <- data.frame(x = scaled[, 1], y = scaled[, 2])
  for (v in setdiff(names(covariates), c("x", "y"))) data[[v]] <- covariates[[v]]
  if (!is.null(session))
    data$session <- factor(rep(session$name, nrow(data)), levels = session$levels)
  data
}

# The density design over the mask: x and y centred and scaled, the mask's
# covariates, and the session; with the fit's `frame` when one is given
# (see parameter_design).
density_design <- function(formula, mask, fun = "fit_density", session = NULL,
                           xyScale = xy_scale(mask$points), frame = NULL) {
  covariates <- mask$covariates
  data <- density_data(mask$points, covariates, session, xyScale)
  # model.matrix() refuses a factor of one level with a message that does
  # not name it
  for (v in intersect(formula_variables(formula), names(covariates)))
    if (is.factor(data[[v]]) && nlevels(data[[v]]) < 2L)
      stop(fun, ": covariate `", v, "` of the model for D has one value (",
           quoted(levels(data[[v]])), ") at every mask point, so its effect cannot ",
           "be told from the density intercept; drop it from the model for D, or ",
           "give a covariate that varies over the mask.", call. = FALSE)
  parameter_design(formula, data, "D", paste0(
    "x, y", if (!is.null(session)) ", session",
    " or a covariate of the mask (see survey_mask(covariates =))"), fun, frame)
}

# Density terms on very different scales (a covariate in metres of
# elevation next to one in square metres of cover) leave the optimiser
# stuck on the largest: every density term that is not an indicator is
# centred and scaled, over the masks of all sessions, before the fit sees
# it; the fit's coefficients are mapped back, so that users see them on
# the scale of their covariates. A term that does not vary over the mask
# cannot be told from the intercept, and is refused by name.
density_scaling <- function(designs, fun = "fit_density") {
  X <- do.call(rbind, lapply(designs, `[[`, "maskDesign"))
  terms <- setdiff(colnames(X), "D.(Intercept)")
  if (length(terms) == 0L) return(NULL)
  X <- X[, terms, drop = FALSE]
  low <- apply(X, 2, min)
  high <- apply(X, 2, max)
  flat <- terms[low == high]
  if (length(flat))
    stop(fun, ": the density term", plural(length(flat)), " ",
         paste0("`", sub("^D[.]", "", flat), "`", collapse = ", "),
         if (length(flat) == 1L) " has" else " have", " the same value (",
         paste(format(low[flat], digits = 6), collapse = ", "), ") at every mask point",
         if (length(designs) > 1L) " of every session", ", so ",
         if (length(flat) == 1L) "its effect" else "their effects",
         " cannot be told from the density intercept; drop ",
         if (length(flat) == 1L) "it" else "them", " from the model for D, or ",
         "give a covariate that varies over the mask.", call. = FALSE)
  indicator <- apply(X, 2, function(v) all(v == 0 | v == 1))
  scaled <- terms[!indicator]
  if (length(scaled) == 0L) return(NULL)
  centre <- colMeans(X[, scaled, drop = FALSE])
  spread <- apply(X[, scaled, drop = FALSE], 2, stats::sd)
  # values near the largest double (1e300) are finite, but their squares
  # are not: such a term would be scaled to nothing and leave the fit singular
  huge <- scaled[!is.finite(centre) | !is.finite(spread)]
  if (length(huge))
    stop(fun, ": the density term `", sub("^D[.]", "", huge[1]), "` has values up to ",
         format(max(abs(X[, huge[1]])), digits = 3), ", too large to centre and ",
         "scale (their squares overflow); express it in larger units.",
         call. = FALSE)
  list(centre = centre, spread = spread)
}

# The design with its density terms as the fit sees them (see above).
scale_density_design <- function(design, scaling) {
  if (is.null(scaling)) return(design)
  terms <- names(scaling$centre)
  design$maskDesign[, terms] <- sweep(sweep(design$maskDesign[, terms, drop = FALSE], 2,
                                            scaling$centre), 2, scaling$spread, "/")
  design
}

# The linear map from the coefficients of the scaled design to those of the
# user's: beta = J gamma. A scaled term's coefficient is divided by its
# spread, and the intercept takes back what centring moved. NULL without
# scaled terms: the two sets of coefficients are the same.
coefficient_map <- function(coefNames, scaling) {
  if (is.null(scaling)) return(NULL)
  coefNames <- unname(coefNames)
  J <- diag(length(coefNames))
  dimnames(J) <- list(coefNames, coefNames)
  terms <- names(scaling$centre)
  J[cbind(terms, terms)] <- 1 / scaling$spread
  J["D.(Intercept)", terms] <- -scaling$centre / scaling$spread
  J
}

# Centre and spread of mask coordinates: x and y in density formulas are
# centred on the mask's mean and divided by its standard deviation (over
# the masks of all sessions), so that trend-surface coefficients are of
# order one and mean the same in every session.
xy_scale <- function(points) {
  spread <- apply(points, 2, stats::sd)
  spread[!is.finite(spread) | spread == 0] <- 1
  list(centre = colMeans(points), spread = spread)
}

# 1 on the occasions after an animal's first detection.
learned_response <- function(detections) {
  h <- detections$histories
  S <- ncol(detections$detectors$usage)
  d <- detections$data
  firstOccasion <- tapply(d$occasion, match(d$animal, h$animals), min)
  out <- matrix(0, h$n, S)
  for (i in seq_len(h$n)) {
    after <- seq_len(S) > firstOccasion[[as.character(i)]]
    out[i, after] <- 1
  }
  out
}

occasion_covariates <- function(occasions, S, fun) {
  if (is.null(occasions)) return(data.frame(row.names = seq_len(S)))
  if (!is.data.frame(occasions) || nrow(occasions) != S)
    stop(fun, ": `occasions` must be a data frame with one row per occasion (",
         S, " rows).", call. = FALSE)
  clash <- intersect(names(occasions), c(detection_terms, "kind"))
  if (length(clash))
    stop(fun, ": `occasions` has a column named ", clash[1], ", which is a ",
         "reserved term of detection models; rename it.", call. = FALSE)
  occasions
}

animal_covariates <- function(animals, ids, fun) {
  if (is.null(animals)) return(data.frame(row.names = seq_along(ids)))
  if (!is.data.frame(animals) || !"animal" %in% names(animals))
    stop(fun, ": `animals` must be a data frame with a column `animal` naming ",
         "the detected animals and one column per covariate.", call. = FALSE)
  row <- match(as.character(ids), as.character(animals$animal))
  if (anyNA(row))
    stop(fun, ": `animals` has no row for animal",
         plural(sum(is.na(row))), " ",
         paste0('"', utils::head(ids[is.na(row)], 5), '"', collapse = ", "), ".",
         call. = FALSE)
  if (anyDuplicated(animals$animal))
    stop(fun, ": `animals` has more than one row for animal \"",
         animals$animal[anyDuplicated(animals$animal)], "\".", call. = FALSE)
  clash <- intersect(names(animals), c(detection_terms, "kind"))
  if (length(clash))
    stop(fun, ": `animals` has a column named ", clash[1], ", which is a ",
         "reserved term of detection models; rename it.", call. = FALSE)
  animals[row, , drop = FALSE]
}

# The natural-scale parameters of every combination for coefficients beta:
# a matrix with columns lambda0, sigma (and z), one row per combination,
# and the class proportions.
combination_values <- function(design, beta) {
  values <- vapply(names(design$comboDesign), function(p) {
    X <- design$comboDesign[[p]]
    exp(drop(X %*% beta[colnames(X)]))
  }, numeric(nrow(design$comboDesign[[1]])))
  if (is.null(dim(values))) values <- matrix(values, nrow = 1L,
                                             dimnames = list(NULL, names(design$comboDesign)))
  pmix <- if (design$classes == 2L) {
    p2 <- stats::plogis(beta[["pmix"]])
    c(1 - p2, p2)
  } else 1
  list(theta = values, pmix = pmix)
}

# Density relative to exp(intercept) at each mask point, and the intercept.
density_values <- function(design, beta) {
  X <- design$maskDesign
  intercept <- "D.(Intercept)"
  others <- setdiff(colnames(X), intercept)
  relative <- if (length(others)) exp(drop(X[, others, drop = FALSE] %*% beta[others]))
              else rep(1, nrow(X))
  list(relative = relative,
       intercept = if (intercept %in% names(beta)) beta[[intercept]] else NA_real_)
}
