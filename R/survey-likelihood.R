# The likelihood of a survey with count (Poisson) detectors and recorded
# positions, from the five routines.
#
# With activity centres a Poisson process of density D over the mask (cell
# area a) and detection parameters theta = (lambda0, sigma):
#
#   log L(D, theta) = sum_i log(sum_m D a P_i(m)) - D a sum_m p.(m) - log(n!)
#
# where P_i(m) is the probability of animal i's detections, counts and
# recorded positions, for a centre at mask point m (polygonhistories2cpp, on
# the log scale), and p.(m) = 1 - exp(-hdot(m)) is the probability that an
# animal centred at m is detected at all: with Poisson counts it escapes
# detection with probability exp(-hdot(m)), hdot the hazard summed over
# detectors and occasions with their effort (hdotpolycpp). log(n!) is a
# constant that does not affect the estimates. For fixed theta the likelihood
# is maximised by D = n / (a sum_m p.(m)), the number detected over the
# effective sampling area.

# hk per detector and mask point for all groups, and the normalising integrals:
# detArray is a 2 x K x M array (parameter row, detector, mask point) holding
# the polygons' hazards in row 1 and the transects' in row 2; H holds the
# polygons' (row 1) and the transects' (row 2) normalising integral.
detection_arrays <- function(lambda0, sigma, design, mask, nthreads, timer = NULL) {
  M <- nrow(mask)
  detArray <- array(0, c(2L, design$detectors, M))
  H <- c(1, 1)   # a row with no detectors is never read
  for (group in design$groups) {
    arrays <- timed(timer, "makegkPolygoncpp", makegkPolygoncpp(
      fncode = 14L, dimension = group$dimension, convex = group$convex,
      grain = 1L, nthreads = nthreads, gsbval = cbind(lambda0, sigma),
      vertexStart = group$vertexStart, vertices = group$vertices,
      maskPoints = mask))
    detArray[group$parameterRow, group$detectors, ] <- arrays$hk
    H[group$parameterRow] <- arrays$H
  }
  list(detArray = detArray, H = H, gsbval = rbind(c(lambda0, sigma), c(lambda0, sigma)))
}

# hdot(m): hazard summed over all detectors and occasions, with effort. A
# detector's hazard is the same on every occasion, so each group is handed one
# occasion column holding every detector's total effort: the same sum, with
# one integral per detector and mask point instead of one per occasion.
total_hazard <- function(lambda0, sigma, design, mask, nthreads, timer = NULL) {
  hdot <- numeric(nrow(mask))
  for (group in design$groups) {
    hdot <- hdot + timed(timer, "hdotpolycpp", hdotpolycpp(
      maskPoints = mask, vertices = group$vertices,
      effort = matrix(rowSums(group$effort), ncol = 1L), occasionFlags = 1L,
      vertexStart = group$vertexStart, fncode = 14L, detpar = c(lambda0, sigma),
      convex = group$convex, dimension = group$dimension, grain = 1L,
      nthreads = nthreads))
  }
  hdot
}

# The history inputs shared by the three history routines, in their order
# from `cutoff` to `hazardColumn`. Every count is Poisson (binomN 0); every
# animal uses the single column of maskWeight, which is 1 everywhere, so the
# routines return sums of P_i(m) over the mask; hazardSum and hazardColumn
# are read only for exclusive detectors.
history_inputs <- function(histories, arrays, mask, cutoff = 0) {
  n <- histories$n
  S <- ncol(histories$effort)
  list(cutoff = cutoff, binomN = rep(0L, S), captures = histories$captures,
       positions = histories$positions, positionStart = histories$positionStart,
       weightColumn = rep(0L, n), detArray = as.vector(arrays$detArray),
       H = arrays$H, gsbval = arrays$gsbval, spareMatrix = matrix(0, 1, 1),
       maskPoints = mask, maskWeight = matrix(1, nrow(mask), 1L),
       parIndex = histories$parIndex, effort = histories$effort,
       hazardSum = matrix(0, nrow(mask), 1L),
       hazardColumn = matrix(0L, n, S))
}

# log sum_m P_i(m) for every detected animal. "log" accumulates on the log
# scale over the whole mask (polygonhistories2cpp); "natural" multiplies on
# the natural scale (polygonhistoriescpp), which can underflow for animals
# with many detections.
history_loglik <- function(histories, arrays, mask, nthreads, timer = NULL,
                           scale = c("log", "natural")) {
  scale <- match.arg(scale)
  n <- histories$n
  inputs <- history_inputs(histories, arrays, mask)
  if (scale == "natural") {
    out <- timed(timer, "polygonhistoriescpp", do.call(polygonhistoriescpp, c(
      list(nIndividuals = n, fncode = 14L, grain = 1L, nthreads = nthreads),
      inputs, list(debug = 0L))))
    return(log(out))
  }
  timed(timer, "polygonhistories2cpp", do.call(polygonhistories2cpp, c(
    list(nIndividuals = n, fncode = 14L, grain = 1L, nthreads = nthreads,
         logSumExp = TRUE, logScale = TRUE),
    inputs,
    list(subsetPoints = seq_len(nrow(mask)) - 1L, subsetStart = c(0L, nrow(mask)),
         subsetOf = rep(0L, n), debug = 0L))))
}

# What the likelihood needs from theta: the summed log history terms and the
# effective sampling area esa = a sum_m p.(m), in hectares.
survey_components <- function(lambda0, sigma, design, histories, nthreads,
                              timer = NULL, scale = "log") {
  mask <- design$mask
  arrays <- detection_arrays(lambda0, sigma, design, mask, nthreads, timer)
  hdot <- total_hazard(lambda0, sigma, design, mask, nthreads, timer)
  list(logHistories = sum(history_loglik(histories, arrays, mask, nthreads,
                                         timer, scale)),
       esa = design$cellArea * sum(-expm1(-hdot)),
       n = histories$n)
}

# log L for density D (animals per hectare) given the components of theta.
survey_loglik <- function(density, components, cellArea) {
  n <- components$n
  n * log(density * cellArea) + components$logHistories -
    density * components$esa - lgamma(n + 1)
}
