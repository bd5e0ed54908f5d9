# The likelihood of a survey for one set of detection parameters, built on
# the routines: makegkPolygoncpp integrates the hazard over every detector
# (search areas as the sum of their vertical trapezoids), and
# polygonhistories2cpp gives the log probability of each animal's history
# with its recorded positions, summed over the mask. Density enters in
# closed form, so one evaluation serves every density.

detection_functions <- c(hn = 14L, hr = 15L, ex = 16L)

check_detectfn <- function(detectfn, fun) {
  if (!is.character(detectfn) || length(detectfn) != 1L ||
      !detectfn %in% names(detection_functions))
    stop(fun, ": `detectfn` must be one of ",
         paste0('"', names(detection_functions), '"', collapse = ", "), ".",
         call. = FALSE)
}

detection_parameters <- function(detectfn) {
  c("lambda0", "sigma", if (detectfn == "hr") "z")
}

# What the detector integrals need for a set of points: each detector's
# integration unit and its distance to every point. Without `skip` the
# distances are left at 0, so that no pair is skipped.
hazard_setup <- function(detectors, points, detectfn, nthreads = 1L, grain = 1L,
                         skip = TRUE) {
  K <- length(detectors$names)
  list(detectfn = detectfn, fncode = detection_functions[[detectfn]],
       nthreads = as.integer(nthreads), grain = as.integer(grain),
       row = ifelse(detectors$kind == "polygon", 1L, 2L),
       units = lapply(seq_len(K), function(k) integration_unit(detectors, k)),
       distance = if (skip) detector_distances(detectors, points)
                  else matrix(0, K, nrow(points)),
       mask = points)
}

# What stays fixed during a fit: the detector integrals' setup over the
# mask, the cell areas and effort, and the capture histories in the layout
# of the history routines.
likelihood_setup <- function(detections, mask, detectfn, nthreads = 1L, grain = 1L) {
  detectors <- detections$detectors
  h <- detections$histories
  setup <- hazard_setup(detectors, mask$points, detectfn, nthreads, grain)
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

# The stacked vertex runs of one detector's pieces, as the routines take
# them, and the detector's size (area in m^2 or length in m).
integration_unit <- function(detectors, k) {
  pieces <- detectors$pieces[[k]]
  polygon <- detectors$kind[k] == "polygon"
  size <- if (polygon) sum(vapply(pieces, function(p) abs(polygon_signed_area(p)), 0))
          else sum(vapply(pieces, function(p) sum(segment_lengths(p)), 0))
  list(vertices = do.call(rbind, lapply(pieces, unname)),
       vertexStart = as.integer(c(0L, cumsum(vapply(pieces, nrow, 1L)))),
       pieces = length(pieces), dimension = if (polygon) 2L else 1L, size = size)
}

# Distance beyond which a detector's hazard is provably below 1e-30 lambda0.
# The hazard integrated over a detector is at most its size times the
# kernel at the detector's nearest point, divided by the normalising
# integral; the half-normal and negative exponential kernels fall fast
# enough for that bound to be met within a few dozen sigma. The hazard-rate
# kernel falls as a power of distance, so it is never skipped. Pairs beyond
# the distance get hazard 0 instead of an integral, which changes any hazard
# by less than 1e-30 lambda0.
skip_distance <- function(detectfn, theta, unit) {
  sigma <- theta[2]
  if (detectfn == "hr" || !all(is.finite(theta)) || !(sigma > 0)) return(Inf)
  normaliser <- if (unit$dimension == 2L) 2 * pi * sigma^2
                else if (detectfn == "hn") sqrt(2 * pi) * sigma else 2 * sigma
  # the routines truncate the normalising integral at 20 sigma; the factor 2
  # covers that and rounding
  logRatio <- log(2 * unit$size / normaliser) + 30 * log(10)
  if (logRatio <= 0) return(0)
  if (detectfn == "hn") sigma * sqrt(2 * logRatio) else sigma * logRatio
}

skip_distances <- function(setup, theta) {
  vapply(setup$units, function(u) skip_distance(setup$detectfn, theta, u), 0)
}

# Hazard of every detector for an animal centred at every mask point
# (detectors x mask points), with the normalising integrals of search areas
# and transects (NA for a kind that needed no integral). `rows` restricts
# the work to some mask points.
detector_hazards <- function(setup, theta, rows = seq_len(nrow(setup$mask))) {
  K <- length(setup$units)
  hk <- matrix(0, K, length(rows))
  H <- c(NA_real_, NA_real_)
  gsbval <- matrix(theta, 1L)
  reach <- skip_distances(setup, theta)
  for (k in seq_len(K)) {
    unit <- setup$units[[k]]
    near <- which(setup$distance[k, rows] <= reach[k])
    if (length(near) == 0L) next
    out <- makegkPolygoncpp(setup$fncode, unit$dimension, TRUE, setup$grain,
                            setup$nthreads, gsbval, unit$vertexStart,
                            unit$vertices, setup$mask[rows[near], , drop = FALSE])
    hk[k, near] <- colSums(matrix(out$hk, nrow = unit$pieces))
    H[setup$row[k]] <- out$H
  }
  list(hk = hk, H = H)
}

# A kind of detector whose hazards were all skipped is never read through
# its normaliser; any positive value serves.
normalisers <- function(hazards) ifelse(is.na(hazards$H), 1, hazards$H)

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
  near <- setup$distance <= skip_distances(setup, theta)
  lists <- lapply(setup$detectorSets, function(set)
    which(colSums(!near[set, , drop = FALSE]) == 0L) - 1L)
  do.call(polygonhistories2cpp, c(history_inputs(setup, theta, hazards), list(
    logSumExp = TRUE, logScale = TRUE,
    subsetPoints = as.integer(unlist(lists)),
    subsetStart = as.integer(c(0L, cumsum(lengths(lists)))),
    subsetOf = setup$setOf - 1L, debug = 0L)))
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

# Poisson log-likelihood of density D (animals per hectare).
density_loglik <- function(D, components) {
  n <- components$n
  n * log(D) + components$logHistories - D * components$esa - lgamma(n + 1)
}
