# The model engine: the package's own native library beside the module
# (`ravelkinengine`, built from src/engine/). It integrates each detection
# function exactly from the detectors' edges: a search area's integral at a
# point is a signed sum over its edges of the kernel's mass in the triangle
# the edge makes with the point (closed forms for the half-normal, a 1-D
# adaptive rule over the angle for the others), a transect's a sum over its
# segments. The geometry that does not depend on the detection function
# (edges, distances, winding numbers) is built once per fit.

# The engine's routines are called by their registered addresses
# (`C_engine_...$address`): R CMD check takes a routine of the package's
# second library, named as a symbol, for another package's.

# Codes of the detection functions in the engine.
engine_codes <- c(hn = 0L, hr = 1L, ex = 2L)

# The edges of every detector as the engine takes them: one row per edge
# (x1, y1, x2, y2), a weight per edge that makes each polygon part count
# positive whichever way it is listed, the first edge of each detector and
# each detector's dimension (2 search area, 1 transect).
engine_edges <- function(detectors) {
  rows <- list()
  weight <- list()
  count <- integer(length(detectors$names))
  for (k in seq_along(detectors$names)) {
    polygon <- detectors$kind[k] == "polygon"
    for (part in detectors$parts[[k]]) {
      v <- unname(part)
      if (polygon && any(v[1, ] != v[nrow(v), ])) v <- rbind(v, v[1, ])
      if (nrow(v) < 2L) next
      e <- cbind(v[-nrow(v), 1], v[-nrow(v), 2], v[-1, 1], v[-1, 2])
      rows[[length(rows) + 1L]] <- e
      weight[[length(weight) + 1L]] <- rep(if (polygon && polygon_signed_area(v) < 0) -1 else 1,
                                           nrow(e))
      count[k] <- count[k] + nrow(e)
    }
  }
  list(edges = if (length(rows)) do.call(rbind, rows) else matrix(0, 0L, 4L),
       weight = as.numeric(unlist(weight)),
       start = as.integer(c(0L, cumsum(count))),
       dimension = ifelse(detectors$kind == "polygon", 2L, 1L))
}

# The engine's geometry of the detectors over a set of points. The native
# object does not survive saving or sending to another process; it lives in
# an environment with what rebuilds it, so that it is made again on first
# use there.
engine_geometry <- function(detectors, points, nthreads = 1L) {
  geometry <- new.env(parent = emptyenv())
  geometry$inputs <- c(engine_edges(detectors),
                       list(points = matrix(as.numeric(points), ncol = 2L)))
  geometry$nthreads <- as.integer(nthreads)
  geometry$pointer <- NULL
  class(geometry) <- "ravelkin_engine_geometry"
  geometry
}

# The same detectors over some of the points, to be built where it is used.
engine_geometry_rows <- function(geometry, rows) {
  part <- new.env(parent = emptyenv())
  part$inputs <- geometry$inputs
  part$inputs$points <- geometry$inputs$points[rows, , drop = FALSE]
  part$nthreads <- geometry$nthreads
  part$pointer <- NULL
  class(part) <- class(geometry)
  part
}

engine_pointer <- function(geometry) {
  if (is.null(geometry$pointer) || !.Call(C_engine_geometry_valid$address, geometry$pointer)) {
    i <- geometry$inputs
    geometry$pointer <- .Call(C_engine_geometry$address, i$edges, i$weight, i$start, i$dimension,
                              i$points, geometry$nthreads)
  }
  geometry$pointer
}

# Distance from each point to each detector's edges, and the winding
# number of each search area around each point (detectors x points).
engine_measures <- function(geometry) {
  .Call(C_engine_geometry_measures$address, engine_pointer(geometry))
}

# Share of the kernel lying on each detector for an animal at each point
# (detectors x points), for the detection function `detectfn` with scale
# sigma and shape z, at the detectors given (all by default; the others
# are 0); and the normalisers of search areas and transects. With `slope`
# TRUE also the shares' derivatives in sigma at fixed z (`slope`, in the
# same layout), from the same pass over the edges, and for the hazard rate
# their derivatives in z at fixed sigma (`slopeZ`) with the normalisers'
# (`normaliserSlopeZ`).
engine_shares <- function(geometry, detectfn, sigma, z = NA_real_, detectors = integer(0),
                          nthreads = geometry$nthreads, slope = FALSE) {
  .Call(C_engine_shares$address, engine_pointer(geometry), engine_codes[[detectfn]],
        as.numeric(sigma), as.numeric(z), as.integer(detectors), isTRUE(slope),
        as.integer(nthreads))
}

# The detection function over lambda0 at distances r: the one definition of
# each kernel, which the integrals use too.
detection_kernel <- function(detectfn, r, sigma, z = NA_real_) {
  .Call(C_engine_kernel$address, engine_codes[[detectfn]], as.numeric(r), as.numeric(sigma),
        as.numeric(z))
}

# The kernel's radial antiderivative int_0^R k(r) r dr at R, with its
# normalising integrals (over the plane and along a line: cut at 20 sigma
# for the half-normal and the hazard rate, whole for the negative
# exponential, 2 pi sigma^2 and 2 sigma) and the distance beyond which its
# tail is negligible.
kernel_integrals <- function(detectfn, R, sigma, z = NA_real_) {
  .Call(C_engine_kernel_integrals$address, engine_codes[[detectfn]], as.numeric(R),
        as.numeric(sigma), as.numeric(z))
}

# Hazards of every detector at the chosen points (detectors x points) from
# the engine, in the form detector_hazards() gives them: lambda0 times the
# share, and lambda0 times the normaliser of each kind of detector present;
# with `slope` TRUE also the hazards' derivatives in sigma (`slope`) and, for
# the hazard rate, in z (`slopeZ`, with the normalisers' derivatives `HZ`).
engine_hazards <- function(setup, theta, rows, detectors, slope = FALSE) {
  z <- if ("z" %in% names(theta)) theta[["z"]] else NA_real_
  all <- length(detectors) == length(setup$units)
  # some of the points (the mask's edge, for the fit's checks) on a geometry
  # of their own, which measures only them, rather than every point
  points <- nrow(setup$geometry$inputs$points)
  geometry <- if (identical(as.integer(rows), seq_len(points))) setup$geometry
              else engine_geometry_rows(setup$geometry, rows)
  out <- engine_shares(geometry, setup$detectfn, theta[["sigma"]], z,
                       if (all) integer(0) else detectors, setup$nthreads, slope)
  share <- out$share
  present <- c(any(setup$row == 1L), any(setup$row == 2L))
  hazards <- list(hk = theta[["lambda0"]] * share,
                  H = ifelse(present, theta[["lambda0"]] * out$normaliser, NA_real_))
  if (slope) hazards$slope <- theta[["lambda0"]] * out$slope
  if (!is.null(out$slopeZ)) {
    hazards$slopeZ <- theta[["lambda0"]] * out$slopeZ
    hazards$HZ <- ifelse(present, theta[["lambda0"]] * out$normaliserSlopeZ, NA_real_)
  }
  hazards
}

# The survey's records in the engine, for the history probabilities of a
# model: the cells' parameter combinations from the design (captured
# animals are the design's first n groups), the detections by animal,
# occasion and detector, and the mask points. Rebuilt where it is used,
# like the geometry.
engine_history_model <- function(design, detections, mask) {
  model <- new.env(parent = emptyenv())
  d <- detections$data
  h <- detections$histories
  animal <- match(d$animal, h$animals)
  occasion <- as.integer(d$occasion)
  detector <- as.integer(d$detector)
  order <- order(animal, occasion, detector)
  n <- design$n
  # cells in the design's order: detector fastest, then occasion, class and
  # group (model_design's expand.grid)
  cells <- design$K * design$S * design$classes
  model$inputs <- list(
    type = match(design$type, c("count", "binary", "exclusive")) - 1L,
    code = engine_codes[[design$detectfn]], effort = design$usage,
    dimension = ifelse(design$kind == "polygon", 2L, 1L),
    combo = as.integer(design$combo[seq_len(cells * n)]), classes = design$classes,
    first = as.integer(c(0L, cumsum(tabulate(animal, nbins = n)))),
    occasion = occasion[order], detector = detector[order],
    x = as.numeric(d$x[order]), y = as.numeric(d$y[order]),
    points = matrix(as.numeric(mask$points), ncol = 2L))
  model$pointer <- NULL
  class(model) <- "ravelkin_engine_histories"
  model
}

engine_history_pointer <- function(model) {
  if (is.null(model$pointer) || !.Call(C_engine_geometry_valid$address, model$pointer)) {
    i <- model$inputs
    model$pointer <- .Call(C_engine_histories$address, i$type, i$code, i$effort, i$dimension, i$combo,
                           i$classes, i$first, i$occasion, i$detector, i$x, i$y, i$points)
  }
  model$pointer
}

# log sum_m w_m P(history of animal i | centre m) for every detected animal
# and latent class (animals x classes), at the combinations' values
# `theta` (a matrix with columns lambda0, sigma and z) with their shapes'
# hazards (shape_hazards(); with `records`, c(sigma, z, derivatives), the
# hazard rate's kernels at the detections' positions are kept for the shape
# at that sigma and z, and read rather than computed again: carried along
# their derivatives where that is another shape's) and the mask weights.
engine_history_logsum <- function(model, design, theta, shapes, weight, nthreads) {
  first <- which(!duplicated(design$shape))
  z <- if ("z" %in% colnames(theta)) theta[first, "z"] else rep(NA_real_, length(first))
  .Call(C_engine_history_logsum$address, engine_history_pointer(model),
        as.numeric(theta[, "lambda0"]), as.integer(design$shape),
        as.numeric(theta[first, "sigma"]), as.numeric(z),
        lapply(shapes, function(s) s$hk), vapply(shapes, normalisers, numeric(2)),
        lapply(shapes, function(s) s$records), as.numeric(weight), as.integer(nthreads))
}

# Lets the histories keep the hazard rate's record sets within `bytes`
# (see engine_history_logsum()), freeing those kept; 0 keeps none.
engine_history_keep <- function(model, bytes) {
  .Call(C_engine_history_keep$address, engine_history_pointer(model), as.numeric(bytes))
  invisible()
}
