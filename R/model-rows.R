# From a model's design to the inputs of the history routines: parameter
# rows (one per combination and kind of detector, since search areas and
# transects have different normalising integrals), the parameter row of
# every (animal, occasion, detector) cell per latent class, the competing
# hazards of exclusive detectors, and the count layout of the captures.
# All of it is fixed for a fit; only the values in the rows change with the
# coefficients.

model_rows <- function(design, detections) {
  h <- detections$histories
  n <- design$n; S <- design$S; K <- design$K
  U <- nrow(design$comboDesign[[1]])
  usage <- design$usage
  kindRow <- ifelse(design$kind == "polygon", 1L, 2L)
  cellCombo <- function(group, class) {
    # combination of every (occasion, detector) cell of one group and class,
    # as a K x S matrix; the arithmetic is design_cells()'s order (detector
    # fastest, then occasion, class, group)
    start <- (K * S) * ((class - 1L) + design$classes * (group - 1L))
    matrix(design$combo[start + seq_len(K * S)], K, S)
  }
  plainRow <- function(u, kind) 2L * (u - 1L) + kind
  rows <- data.frame(combo = rep(seq_len(U), each = 2L), kind = rep(1:2, U),
                     effort = NA_real_)
  # binary searches: a detected cell's probability (1 - exp(-e L)) times the
  # position density is given to the routine as a Poisson count of one with
  # an expected count chosen to make the product exactly that (see
  # binary_detected_values); those cells get rows of their own per effort
  detectedRows <- list()
  parIndex <- lapply(seq_len(design$classes), function(x) {
    out <- array(0L, c(n, S, K))
    for (i in seq_len(n)) {
      u <- cellCombo(i, x)
      for (s in seq_len(S)) for (k in seq_len(K)) if (usage[k, s] > 0)
        out[i, s, k] <- plainRow(u[k, s], kindRow[k])
    }
    out
  })
  if (design$type == "binary" && n > 0L) {
    counts <- array(h$captures, c(n, S, K))
    hit <- which(counts > 0, arr.ind = TRUE)
    extra <- list()
    for (x in seq_len(design$classes)) {
      for (r in seq_len(nrow(hit))) {
        i <- hit[r, 1]; s <- hit[r, 2]; k <- hit[r, 3]
        u <- cellCombo(i, x)[k, s]
        key <- paste(u, kindRow[k], usage[k, s])
        row <- extra[[key]]
        if (is.null(row)) {
          row <- 2L * U + length(extra) + 1L
          extra[[key]] <- row
          rows[row, ] <- list(u, kindRow[k], usage[k, s])
        }
        parIndex[[x]][i, s, k] <- row
      }
    }
  }
  captures <- h$captures
  hazardColumns <- NULL
  hazardColumn <- lapply(seq_len(design$classes), function(x) matrix(0L, max(n, 1L), S))
  if (design$type == "exclusive") {
    counts <- array(h$captures, c(n, S, K))
    captures <- integer(n * S)
    for (i in seq_len(n)) for (s in seq_len(S)) {
      k <- which(counts[i, s, ] > 0)
      if (length(k)) captures[i + n * (s - 1L)] <- k[1]
    }
    keys <- character(0)
    hazardColumns <- list()
    for (x in seq_len(design$classes)) for (i in seq_len(n)) {
      u <- cellCombo(i, x)
      for (s in seq_len(S)) {
        key <- paste(s, paste(u[, s], collapse = " "))
        col <- match(key, keys)
        if (is.na(col)) {
          keys <- c(keys, key)
          col <- length(keys)
          hazardColumns[[col]] <- list(occasion = s, combo = u[, s])
        }
        hazardColumn[[x]][i, s] <- col - 1L
      }
    }
  }
  naive <- lapply(seq_len(design$groups - n), function(j)
    lapply(seq_len(design$classes), function(x) cellCombo(n + j, x)))
  list(rows = rows, parIndex = lapply(parIndex, as.vector), captures = captures,
       binomN = if (design$type == "exclusive") rep(-1L, S) else integer(S),
       hazardColumns = hazardColumns, hazardColumn = hazardColumn, naive = naive)
}

# The expected count g that makes a Poisson count of one, times the
# recorded-position factor the routines apply, equal the probability of a
# binary detection (1 - exp(-e L)) times the position density:
# e g exp(-e g) / g = (1 - exp(-e L)) / L, so g = -log((1 - exp(-e L)) / (e L)) / e.
# It lies between 0 and L / 2; a hazard of 0 stays 0 (the cell is impossible).
binary_detected_values <- function(hazard, effort) {
  x <- effort * hazard
  g <- -(log(-expm1(-x)) - log(x)) / effort
  g[!(x > 0)] <- 0
  g
}

# The detector hazards with lambda0 = 1 for every distinct (sigma, z) of the
# combinations: lambda0 scales the hazard, so the integrals serve every
# combination that shares the shape. `hazards_for(theta, detectors, shape
# = g)` gives them for shape g (a function that has no use for `shape`
# takes it in `...`).
shape_hazards <- function(design, theta, hazards_for) {
  first <- which(!duplicated(design$shape))
  lapply(seq_along(first), function(g) {
    shapeTheta <- theta[first[g], ]
    shapeTheta[["lambda0"]] <- 1
    # one shape serves all detectors: no subset, so the integrals are
    # shared with every caller that asks for the whole survey
    detectors <- if (length(first) > 1L) design$shapeDetectors[[g]]
    hazards_for(shapeTheta, detectors, shape = g)
  })
}

# The routines' inputs at the given combination values. Everything but the
# parameter rows of the cells and the columns of competing hazards is the
# same for every latent class: `for_class` sets those two for one class.
model_history_inputs <- function(setup, design, rows, values, shapes, maskWeight) {
  theta <- values$theta
  R <- nrow(rows$rows)
  K <- design$K
  M <- nrow(setup$mask)
  u <- rows$rows$combo
  kind <- rows$rows$kind
  g <- design$shape[u]
  lambda0 <- theta[u, "lambda0"]
  detArray <- array(0, c(R, K, M))
  for (r in seq_len(R)) {
    hk <- lambda0[r] * shapes[[g[r]]]$hk
    if (!is.na(rows$rows$effort[r])) hk <- binary_detected_values(hk, rows$rows$effort[r])
    detArray[r, , ] <- hk
  }
  H <- lambda0 * vapply(seq_len(R), function(r) normalisers(shapes[[g[r]]])[kind[r]], 0)
  gsbval <- theta[u, , drop = FALSE]
  dimnames(gsbval) <- NULL
  hazardSum <- matrix(0, M, 1L)
  if (design$type == "exclusive") {
    hazardSum <- vapply(rows$hazardColumns, function(column) {
      total <- numeric(M)
      s <- column$occasion
      for (k in which(design$usage[, s] > 0)) {
        c <- column$combo[k]
        total <- total + design$usage[k, s] * theta[c, "lambda0"] *
          shapes[[design$shape[c]]]$hk[k, ]
      }
      # the routine treats a total hazard at or below 1e-200 as impossible
      # even on an occasion without detection, where its probability is
      # exp(-T) = 1; any total below 1e-150 gives exactly that
      pmax(total, 1e-150)
    }, numeric(M))
    if (is.null(dim(hazardSum))) hazardSum <- matrix(hazardSum, M)
  }
  list(nIndividuals = design$n, fncode = setup$fncode, grain = setup$grain,
       nthreads = setup$nthreads, cutoff = 0, binomN = rows$binomN,
       captures = rows$captures, positions = setup$positions,
       positionStart = setup$positionStart, weightColumn = integer(design$n),
       detArray = as.vector(detArray), H = H, gsbval = gsbval,
       spareMatrix = matrix(0, 1L, 1L), maskPoints = setup$mask,
       maskWeight = matrix(maskWeight, M, 1L), parIndex = rows$parIndex[[1]],
       effort = design$usage, hazardSum = hazardSum,
       hazardColumn = rows$hazardColumn[[1]])
}

for_class <- function(inputs, rows, class) {
  inputs$parIndex <- rows$parIndex[[class]]
  inputs$hazardColumn <- rows$hazardColumn[[class]]
  inputs
}

# Total hazard over the survey at every mask point for one naive group and
# class: sum over occasions and detectors of effort x hazard.
naive_total_hazard <- function(design, combos, theta, shapes, M) {
  total <- numeric(M)
  usage <- design$usage
  for (g in unique(design$shape[as.vector(combos)])) {
    weight <- vapply(seq_len(design$K), function(k) {
      c <- combos[k, ]
      sum(usage[k, ] * theta[c, "lambda0"] * (design$shape[c] == g))
    }, 0)
    used <- which(weight > 0)
    if (length(used))
      total <- total + colSums(shapes[[g]]$hk[used, , drop = FALSE] * weight[used])
  }
  total
}
