# The detectors' hazards at mask points, from the model engine or from the
# routines, and the likelihood of a survey for one set of detection
# parameters built on the routines (for their tests and benchmarks):
# makegkPolygoncpp integrates the hazard over every detector (search areas
# as the sum of their vertical trapezoids), and polygonhistories2cpp gives
# the log probability of each animal's history with its recorded
# positions, summed over the mask. Density enters in closed form, so one
# evaluation serves every density.

# What the detector integrals need for a set of points: each detector's
# integration unit, its distance to every point (0 inside a search area)
# and how deep inside a search area each point lies (its distance to the
# area's boundary; 0 outside and for transects). Without `skip` both are
# left at 0, so that no pair is skipped and no point counts as deep inside.
# `hazards` chooses how the hazards are integrated: "exact", by the model
# engine from the detectors' edges, or "quadrature", by the module's
# routines over the pieces of each detector.
hazard_setup <- function(detectors, points, detectfn, nthreads = 1L, grain = 1L,
                         skip = TRUE, hazards = "exact") {
  K <- length(detectors$names)
  geometry <- NULL
  if (hazards == "exact") {
    geometry <- engine_geometry(detectors, points, nthreads)
    measures <- engine_measures(geometry)
    inside <- measures$winding != 0
    distance <- ifelse(inside, 0, measures$nearest)
    depth <- ifelse(inside, measures$nearest, 0)
  } else {
    distance <- if (skip) detector_distances(detectors, points) else matrix(0, K, nrow(points))
    depth <- if (skip) detector_depths(detectors, points, distance) else distance
  }
  list(detectfn = detectfn, fncode = detection_functions[[detectfn]],
       nthreads = as.integer(nthreads), grain = as.integer(grain),
       row = ifelse(detectors$kind == "polygon", 1L, 2L),
       units = lapply(seq_len(K), function(k) integration_unit(detectors, k)),
       distance = distance, depth = depth, mask = points,
       hazards = hazards, geometry = geometry)
}

# Distance from each point inside a search area to the area's boundary
# (detectors x points; 0 for points outside and for transects). Where parts
# of a detector meet, the shared edge counts as boundary: that only makes
# points look less deep than they are.
detector_depths <- function(detectors, points, distance) {
  depth <- matrix(0, nrow(distance), ncol(distance))
  for (k in which(detectors$kind == "polygon")) {
    inside <- which(distance[k, ] == 0)
    if (length(inside) == 0L) next
    d <- rep(Inf, length(inside))
    for (part in detectors$parts[[k]])
      d <- pmin(d, distance_to_polyline(points[inside, 1], points[inside, 2], part))
    depth[k, inside] <- d
  }
  depth
}

# What stays fixed during a fit: the detector integrals' setup over the
# mask, the cell areas and effort, and the capture histories in the layout
# of the history routines.
likelihood_setup <- function(detections, mask, detectfn, nthreads = 1L, grain = 1L,
                             hazards = "exact") {
  detectors <- detections$detectors
  h <- detections$histories
  setup <- hazard_setup(detectors, mask$points, detectfn, nthreads, grain, hazards = hazards)
  K <- length(detectors$names)
  S <- ncol(detectors$usage)
  parIndex <- array(0L, c(h$n, S, K))
  for (k in seq_len(K))
    parIndex[, , k] <- rep(ifelse(detectors$usage[k, ] > 0, setup$row[k], 0L), each = h$n)
  detectorSets <- split(h$detected$detector, h$detected$animal)
  setKey <- vapply(detectorSets, paste, "", collapse = " ")
  c(setup, list(
    area = mask$area, totalEffort = rowSums(detectors$usage), usage = detectors$usage,
    n = h$n, captures = h$captures, positions = h$positions,
    positionStart = h$positionStart, parIndex = as.vector(parIndex),
    # animals detected at the same detectors share a list of mask points
    detectorSets = unname(detectorSets[!duplicated(setKey)]),
    setOf = match(setKey, setKey[!duplicated(setKey)])))
}

# One detector as the routines integrate it: the stacked vertex runs of its
# pieces (trapezoids of a search area, the parts of a transect), its size
# (area in m^2 or length in m) and its geometry for cutting (`bounds`, the
# trapezoids as rows a, b, la, lb, ua, ub, or `lines`, the transect's
# parts). Pieces cut to the cell size of a sigma are kept in `cut`, one
# entry per cell size, since a fit visits few.
integration_unit <- function(detectors, k) {
  pieces <- detectors$pieces[[k]]
  polygon <- detectors$kind[k] == "polygon"
  size <- if (polygon) sum(vapply(pieces, function(p) abs(polygon_signed_area(p)), 0))
          else sum(vapply(pieces, function(p) sum(segment_lengths(p)), 0))
  list(vertices = do.call(rbind, lapply(pieces, unname)),
       vertexStart = as.integer(c(0L, cumsum(vapply(pieces, nrow, 1L)))),
       pieces = length(pieces), dimension = if (polygon) 2L else 1L, size = size,
       bounds = if (polygon) trapezoid_bounds(pieces),
       lines = if (!polygon) lapply(pieces, unname),
       cut = new.env(parent = emptyenv()))
}

# Every shortcut below changes a detector's hazard by less than this share
# of lambda0.
negligible_share <- 1e-30

# Distance beyond which a detector's hazard is provably below 1e-30 lambda0.
# The hazard integrated over a detector is at most its size times the
# kernel at the detector's nearest point, divided by the normalising
# integral. The half-normal and negative exponential kernels fall fast
# enough for that bound to be met within a few dozen sigma. The hazard-rate
# kernel lambda0 (1 - exp(-(r / sigma)^-z)) is at most lambda0 (r / sigma)^-z
# and at least lambda0 (1 - 1/e) within sigma, so its normalising integral
# is at least (1 - 1/e) pi sigma^2 lambda0 over the plane and
# 2 (1 - 1/e) sigma lambda0 along a line; its bound is met only far out, as
# its tail is a power of distance. Pairs beyond the distance get hazard 0
# instead of an integral, which changes any hazard by less than 1e-30
# lambda0.
skip_distance <- function(detectfn, theta, unit) {
  theta <- named_theta(theta, detectfn)
  sigma <- theta[["sigma"]]
  if (!all(is.finite(theta)) || !(sigma > 0)) return(Inf)
  if (detectfn == "hr") {
    z <- theta[["z"]]
    if (!(z > 0)) return(Inf)
    floor <- (1 - exp(-1)) * if (unit$dimension == 2L) pi * sigma^2 else 2 * sigma
    logRatio <- log(unit$size / floor) - log(negligible_share)
    return(if (logRatio <= 0) 0 else sigma * exp(logRatio / z))
  }
  normalisers <- kernel_integrals(detectfn, 0, sigma)
  normaliser <- if (unit$dimension == 2L) normalisers$plane else normalisers$line
  # the routines truncate the normalising integral at 20 sigma; the factor 2
  # covers that and rounding
  logRatio <- log(2 * unit$size / normaliser) - log(negligible_share)
  if (logRatio <= 0) return(0)
  if (detectfn == "hn") sigma * sqrt(2 * logRatio) else sigma * logRatio
}

skip_distances <- function(setup, theta) {
  vapply(setup$units, function(u) skip_distance(setup$detectfn, theta, u), 0)
}

# Depth inside a search area beyond which a point's hazard there is lambda0
# exactly: the kernel outside a disc of this radius carries less than 1e-30
# of its integral over the plane, exp(-r^2 / (2 sigma^2)) for the half-normal
# and (1 + r / sigma) exp(-r / sigma) for the negative exponential. The
# routines' normalising integral stops at 20 sigma, where the exponential
# still has 4e-8 of its integral left: the integral would give a share of
# 1 + 4e-8 there. The hazard-rate kernel has no such disc (with z <= 2 its
# integral over the plane diverges), so its points are always integrated.
full_share_depth <- function(detectfn, theta) {
  sigma <- named_theta(theta, detectfn)[["sigma"]]
  if (detectfn == "hr" || !all(is.finite(theta)) || !(sigma > 0)) return(Inf)
  if (detectfn == "hn") sigma * sqrt(-2 * log(negligible_share))
  else sigma * exponential_full_share
}

# Root of u - log(1 + u) = -log(1e-30): the exponential's disc in sigma.
exponential_full_share <- 73.45

# Side of the cells that pieces are cut to for a sigma: a power of 2 metres
# between 8 and 16 sigma, so that a fit visits few sizes. Over a square up
# to 32 sigma across the routines' integral keeps to 1e-9 of the closed form
# wherever the mask point lies; from about 64 sigma it starts to miss the
# kernel's peak. Only pieces larger than two cells (16 to 32 sigma) are
# cut; there smaller cells cost less each (0.02 ms at 8 sigma against
# 0.27 ms at 32 sigma) and fewer of them lie near a point.
cell_size <- function(sigma) {
  if (!is.finite(sigma) || !(sigma > 0)) return(Inf)
  2^floor(log2(16 * sigma))
}

# A cell no smaller than keeps a detector to about a million cells. Only
# a sigma below a ten-thousandth of the detector's extent (as an optimiser
# may try on its way) reaches the limit; the cells then stay larger than
# the kernel needs, but almost every point is then deep inside (share 1,
# no integral) or beyond the skip distance, so little is integrated at all.
coarsest_cell <- function(unit, cell, limit = 1e6) {
  if (!is.finite(cell)) return(cell)
  extent <- apply(unit$vertices, 2, function(v) diff(range(v)))
  if (prod(extent / cell + 1) <= limit) return(cell)
  2^ceiling(log2(sqrt(prod(pmax(extent, cell)) / limit)))
}

# Mask points are integrated in groups, one per square tile of this side
# (a quarter of the cell), each over the pieces within the skip distance of
# its tile: small tiles keep that set close to what each point needs.
tiles_per_cell <- 4

# The pieces of a unit cut to a cell size, with each piece's bounding box,
# cached in the unit.
cut_pieces <- function(unit, size) {
  key <- format(size, digits = 17)
  cached <- unit$cut[[key]]
  if (!is.null(cached)) return(cached)
  if (unit$dimension == 2L) {
    bounds <- if (is.finite(size)) cut_trapezoids(unit$bounds, size, 2 * size) else unit$bounds
    runs <- trapezoid_vertices(bounds)
    box <- cbind(bounds[, "a"], bounds[, "b"], pmin(bounds[, "la"], bounds[, "lb"]),
                 pmax(bounds[, "ua"], bounds[, "ub"]))
  } else {
    lines <- if (is.finite(size)) unlist(lapply(unit$lines, cut_polyline, size = size,
                                                largest = 2 * size), recursive = FALSE)
             else unit$lines
    runs <- list(vertices = do.call(rbind, lapply(lines, unname)),
                 vertexStart = as.integer(c(0L, cumsum(vapply(lines, nrow, 1L)))))
    box <- t(vapply(lines, function(l) c(range(l[, 1]), range(l[, 2])), numeric(4)))
  }
  # a unit left whole (no larger than two cells) is integrated as one, at
  # every point within the skip distance, which costs least there
  whole <- nrow(box) == unit$pieces && identical(runs$vertices, unname(unit$vertices))
  cached <- c(runs, list(box = box, n = nrow(box), size = if (whole) Inf else size))
  if (is.finite(cached$size)) {
    # which pieces reach into each cell, to find those near a point quickly
    x0 <- floor(box[, 1] / size); nx <- floor(box[, 2] / size) - x0 + 1
    y0 <- floor(box[, 3] / size); ny <- floor(box[, 4] / size) - y0 + 1
    piece <- rep(seq_len(nrow(box)), nx * ny)
    offset <- sequence(nx * ny) - 1
    cells <- cell_index(x0[piece] + offset %% nx[piece], y0[piece] + offset %/% nx[piece])
    order <- order(cells)
    cells <- cells[order]
    cached$cellPieces <- piece[order]
    cached$cells <- unique(cells)
    cached$cellStart <- match(cached$cells, cells)
    cached$cellEnd <- c(cached$cellStart[-1L] - 1L, length(cells))
  }
  unit$cut[[key]] <- cached
  cached
}

# The pieces whose bounding boxes come within `reach` of the square tile
# with lower left corner `corner` and side `side`.
pieces_near <- function(pieces, corner, side, reach) {
  size <- pieces$size
  x <- floor(c(corner[1] - reach, corner[1] + side + reach) / size)
  y <- floor(c(corner[2] - reach, corner[2] + side + reach) / size)
  # a reach wider than the pieces' cells (the hazard-rate's) takes them all
  if ((diff(x) + 1) * (diff(y) + 1) > length(pieces$cells)) return(seq_len(pieces$n))
  cx <- seq(x[1], x[2])
  cy <- seq(y[1], y[2])
  found <- stats::na.omit(match(cell_index(rep(cx, length(cy)), rep(cy, each = length(cx))),
                                pieces$cells))
  candidates <- sort(unique(pieces$cellPieces[unlist(Map(seq.int, pieces$cellStart[found],
                                                          pieces$cellEnd[found]))]))
  box <- pieces$box[candidates, , drop = FALSE]
  dx <- pmax(box[, 1] - (corner[1] + side), corner[1] - box[, 2], 0)
  dy <- pmax(box[, 3] - (corner[2] + side), corner[2] - box[, 4], 0)
  candidates[dx^2 + dy^2 <= reach^2]
}

# Hazard of every detector for an animal centred at every mask point
# (detectors x mask points), with the normalising integrals of search areas
# and transects (NA for a kind with no detector). `rows` restricts the work
# to some mask points. With `slope` TRUE the engine adds the hazards'
# derivatives in sigma, and for the hazard rate in z (the quadrature path
# has none).
#
# A point deep inside a search area (see full_share_depth) gets lambda0 with
# no integral; one farther than the skip distance gets 0. The others are
# grouped by the square tile they lie in (a grid fixed in space), and each
# group is integrated over the pieces (cut to cells) within the skip
# distance of its tile: the pieces left out are beyond it, so together they
# hold less than 1e-30 lambda0. What a point gets depends only on the point and its tile, never
# on the other rows asked for, so any split of the mask gives the same
# numbers.
detector_hazards <- function(setup, theta, rows = seq_len(nrow(setup$mask)),
                             detectors = seq_along(setup$units), slope = FALSE) {
  theta <- named_theta(theta, setup$detectfn)
  if (identical(setup$hazards, "exact"))
    return(engine_hazards(setup, theta, rows, detectors, slope))
  K <- length(setup$units)
  hk <- matrix(0, K, length(rows))
  H <- c(NA_real_, NA_real_)
  gsbval <- matrix(theta, 1L)
  reach <- skip_distances(setup, theta)
  deep <- full_share_depth(setup$detectfn, theta)
  cell <- cell_size(theta[["sigma"]])
  noPoints <- matrix(0, 0L, 2L)
  for (k in detectors) {
    unit <- setup$units[[k]]
    if (is.na(H[setup$row[k]]))
      H[setup$row[k]] <- makegkPolygoncpp(setup$fncode, unit$dimension, TRUE, setup$grain,
                                          1L, gsbval, unit$vertexStart, unit$vertices,
                                          noPoints)$H
    full <- if (unit$dimension == 2L && !is.null(setup$depth))
      which(setup$depth[k, rows] > deep) else integer(0)
    hk[k, full] <- theta[["lambda0"]]
    near <- which(setup$distance[k, rows] <= reach[k])
    near <- near[!near %in% full]
    if (length(near) == 0L) next
    pieces <- cut_pieces(unit, coarsest_cell(unit, cell))
    points <- setup$mask[rows[near], , drop = FALSE]
    side <- pieces$size / tiles_per_cell
    tile <- if (is.finite(side)) paste(floor(points[, 1] / side), floor(points[, 2] / side))
            else rep("", length(near))
    for (group in split(seq_along(near), tile)) {
      use <- seq_len(pieces$n)
      if (is.finite(side) && is.finite(reach[k])) {
        use <- pieces_near(pieces, floor(points[group[1], ] / side) * side, side, reach[k])
      }
      if (length(use) == 0L) next
      starts <- pieces$vertexStart
      vertices <- pieces$vertices[unlist(lapply(use, function(i)
        seq.int(starts[i] + 1L, starts[i + 1L]))), , drop = FALSE]
      out <- makegkPolygoncpp(setup$fncode, unit$dimension, TRUE, setup$grain,
                              setup$nthreads, gsbval,
                              as.integer(c(0L, cumsum(diff(starts)[use]))),
                              vertices, points[group, , drop = FALSE])
      hk[k, near[group]] <- colSums(matrix(out$hk, nrow = length(use)))
    }
  }
  list(hk = hk, H = H)
}

# The inputs the three history routines share, by name, for Poisson counts
# with the cell areas as mask weights; both parameter rows (search areas,
# transects) hold theta and read the same hazards.
history_inputs <- function(setup, theta, hazards) {
  M <- nrow(setup$mask)
  S <- ncol(setup$usage)
  list(nIndividuals = setup$n, fncode = setup$fncode, grain = setup$grain,
       nthreads = setup$nthreads, cutoff = 0, binomN = integer(S),
       captures = setup$captures, positions = setup$positions,
       positionStart = setup$positionStart, weightColumn = integer(setup$n),
       detArray = rep(as.vector(hazards$hk), each = 2L), H = normalisers(hazards),
       gsbval = rbind(theta, theta, deparse.level = 0), spareMatrix = matrix(0, 1L, 1L),
       maskPoints = setup$mask, maskWeight = matrix(setup$area, M, 1L),
       parIndex = setup$parIndex, effort = setup$usage,
       hazardSum = matrix(0, M, 1L), hazardColumn = matrix(0L, setup$n, S))
}

# Log of each animal's history probability summed over the mask, weighted
# by cell area: log sum_m a_m P_i(m). Mask points where one of the animal's
# detectors was skipped would count as impossible anyway; leaving them out
# saves the work.
history_logprob <- function(setup, theta, hazards) {
  do.call(polygonhistories2cpp, c(history_inputs(setup, theta, hazards),
                                  history_subsets(setup, skip_distances(setup, theta))))
}

# The history routine's arguments that restrict each animal's sum to the
# mask points within `reach` (per detector) of every detector it was
# detected at; animals detected at the same detectors share one list.
history_subsets <- function(setup, reach) {
  near <- setup$distance <= reach
  lists <- lapply(setup$detectorSets, function(set)
    which(colSums(!near[set, , drop = FALSE]) == 0L) - 1L)
  list(logSumExp = TRUE, logScale = TRUE,
       subsetPoints = as.integer(unlist(lists)),
       subsetStart = as.integer(c(0L, cumsum(lengths(lists)))),
       subsetOf = setup$setOf - 1L, debug = 0L)
}

# The parts of the log-likelihood that depend on the detection parameters:
# the summed log history probabilities and the effective sampling area
# (hectares), sum_m a_m (1 - exp(-sum_k effort_k hk_km)). The hazards may
# come from elsewhere (chunks of the mask evaluated on other workers): every
# cell is computed on its own, so they are the same numbers.
likelihood_components <- function(setup, theta, hazards = detector_hazards(setup, theta)) {
  list(logHistories = sum(history_logprob(setup, theta, hazards)),
       esa = effective_area(setup, hazards), n = setup$n)
}

effective_area <- function(setup, hazards) {
  hdot <- colSums(hazards$hk * setup$totalEffort)
  sum(setup$area * -expm1(-hdot))
}

# The full likelihood's log: the number of animals detected in each session
# (`n`, one per session) is Poisson with mean density x effective area
# (`esa`, summed over sessions, hectares), and the detected animals'
# histories given detection add their log-probabilities (`logHistories`,
# summed). Density is given on both scales, so that each caller passes the
# one it holds exactly.
poisson_loglik <- function(n, logDensity, density, esa, logHistories) {
  sum(n) * logDensity + logHistories - density * esa - sum(lgamma(n + 1))
}

# Poisson log-likelihood of density D (animals per hectare).
density_loglik <- function(D, components) {
  poisson_loglik(components$n, log(D), D, components$esa, components$logHistories)
}
