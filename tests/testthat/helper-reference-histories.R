# A plain-R reference for the count models, the hazard of a recorded
# position and the three capture-history routines, written for readability
# rather than speed. Indices handed to these functions (detector, occasion,
# mask point, parameter row, position row) are 0-based like the compiled
# code's; R's own indexing adds 1 where a vector or matrix is read.
#
# Comparisons written as isTRUE(a > b) mirror C++: a comparison involving NaN
# is false.

# ---------------------------------------------------------------------------
# Count models

# Nearest integer, halves away from zero (R's round() rounds halves to even).
ref_round <- function(x) {
  t <- trunc(x)
  if (abs(x - t) >= 0.5) t + sign(x) else t
}

# Per-trial probability when the effort counts independent exposures; an
# effort within 1e-10 of one leaves g unchanged.
ref_effort_adjusted <- function(g, effort) {
  if (isTRUE(abs(effort - 1) > 1e-10)) 1 - (1 - g)^effort else g
}

ref_gbinom <- function(count, size, p) {
  if (count < 0) return(0)
  if (count == 0) {
    # (1 - p)^size by repeated multiplication; no argument checks
    q <- 1 - p
    result <- 1
    for (t in seq_len(max(size, 0))) result <- result * q
    return(result)
  }
  if (isTRUE(p <= 0)) return(0)
  if (!is.finite(p) || p > 1 || size < 0 || count > size) return(NaN)
  if (p == 1) return(as.numeric(count == size))
  if (count == size) return(p^count)
  dbinom(count, size, p)
}

ref_pski <- function(binomN, count, effort, g, factor = 1) {
  if (binomN == -1) {
    p <- ref_effort_adjusted(g, effort) * factor
    return(if (count > 0) p else 1 - p)
  }
  if (binomN == 0) {
    if (count < 0) return(0)
    lambda <- (effort * g) * factor
    if (count == 0) return(exp(-lambda))
    if (isTRUE(lambda <= 0)) return(0)
    if (!is.finite(lambda)) return(NaN)
    return(dpois(count, lambda))
  }
  if (binomN == 1) return(ref_gbinom(count, ref_round(effort), g * factor))
  if (binomN >= 2) {
    return(ref_gbinom(count, binomN, ref_effort_adjusted(g, effort) * factor))
  }
  NaN
}

# ---------------------------------------------------------------------------
# Hazard at recorded position j for an animal centred at mask point m, with
# the detection parameters of row c (all 0-based).

ref_pointHazard <- function(fncode, j, m, c, gsbval, positions, maskPoints) {
  dx <- positions[j + 1, 1] - maskPoints[m + 1, 1]
  dy <- positions[j + 1, 2] - maskPoints[m + 1, 2]
  d2 <- dx^2 + dy^2
  d <- sqrt(d2)
  lambda0 <- gsbval[c + 1, 1]
  sigma <- gsbval[c + 1, 2]
  z <- function() gsbval[c + 1, 3]   # read only by the codes that need it
  switch(as.character(fncode),
    "14" = lambda0 * exp(-0.5 * d2 / sigma^2),
    "15" = lambda0 * (1 - exp(-(d / sigma)^(-z()))),
    "16" = lambda0 * exp(-d / sigma),
    "17" = lambda0 * exp(-(d - z())^2 / (2 * sigma^2)),
    "18" = {
      shape <- z()
      scale <- sigma / shape
      if (!is.finite(scale) || scale <= 0 || !is.finite(shape) || shape <= 0 ||
          !is.finite(d)) {
        NaN
      } else {
        lambda0 * pgamma(d, shape = shape, scale = scale, lower.tail = FALSE)
      }
    },
    "19" = lambda0 * exp(-(d / sigma)^z()),
    stop("unknown or invalid detection function")
  )
}

# ---------------------------------------------------------------------------
# Capture histories. `fx` is a list holding the routines' arguments by name
# (see make_fixture()).

fx_sizes <- function(fx) {
  list(n = fx$nIndividuals, S = ncol(fx$effort), K = nrow(fx$effort),
       M = nrow(fx$maskPoints), C = nrow(fx$gsbval))
}

# 0-based offset of (i, s, k) in an n x S x K array
ref_i3 <- function(a, b, c, na, nb) a + na * (b + nb * c)

ref_detvalue <- function(fx, c, k, m) {
  z <- fx_sizes(fx)
  fx$detArray[ref_i3(c, k, m, z$C, z$K) + 1]
}

# Density of a recorded position given a detection at detector k: the point
# hazard divided by the hazard integrated over the detector.
ref_position_factor <- function(fx, j, m, c, g) {
  norm <- g / fx$gsbval[c + 1, 1] * fx$H[c + 1]
  ref_pointHazard(fx$fncode, j, m, c, fx$gsbval, fx$positions, fx$maskPoints) / norm
}

# Running values of one individual after its history has been applied at the
# mask points `points` (0-based, visited in order).
#   scale "plain":   natural scale, no guards (polygonhistoriescpp, polygonfxicpp)
#   scale "guarded": natural scale, a non-positive probability zeroes the point
#   scale "log":     log scale, a non-positive probability sets the point to -1e10
# `where` names the procedure in the message for a negative binomN.
ref_count_history <- function(fx, i, values, points, scale, where) {
  z <- fx_sizes(fx)
  for (s in seq_len(z$S) - 1) {
    if (fx$binomN[s + 1] < 0) {
      stop(sprintf("negative binomN < 0 not allowed in C++ fn %s", where))
    }
    if (z$K == 0) next
    for (k in seq_len(z$K) - 1) {
      x <- ref_i3(i, s, k, z$n, z$S)
      count <- fx$captures[x + 1]
      c <- fx$parIndex[x + 1] - 1
      if (c < 0) next
      e <- fx$effort[k + 1, s + 1]
      rows <- fx$positionStart[x + 1] + seq_len(abs(count)) - 1
      for (m in points) {
        g <- ref_detvalue(fx, c, k, m)
        p <- ref_pski(fx$binomN[s + 1], abs(count), e, g, 1)
        v <- values[m + 1]
        if (scale == "plain") {
          v <- p * v
          if (isTRUE(v > fx$cutoff) && count != 0) {
            for (j in rows) v <- ref_position_factor(fx, j, m, c, g) * v
          }
        } else if (!isTRUE(p > 0)) {
          v <- if (scale == "log") -1e10 else 0
        } else if (scale == "log") {
          v <- log(p) + v
          for (j in rows) v <- log(ref_position_factor(fx, j, m, c, g)) + v
        } else {
          v <- p * v
          if (isTRUE(v > fx$cutoff) && count != 0) {
            for (j in rows) v <- ref_position_factor(fx, j, m, c, g) * v
          }
        }
        values[m + 1] <- v
      }
    }
    # a negative count at the last detector removes the animal
    if (fx$captures[ref_i3(i, s, z$K - 1, z$n, z$S) + 1] < 0) break
  }
  values
}

ref_exclusive_history <- function(fx, i, values, points, scale) {
  z <- fx_sizes(fx)
  for (s in seq_len(z$S) - 1) {
    w <- fx$captures[i + z$n * s + 1]
    a <- abs(w)
    Tm <- function(m) fx$hazardSum[m + 1, fx$hazardColumn[i + 1, s + 1] + 1]
    if (a == 0) {
      for (m in points) {
        T <- Tm(m)
        v <- values[m + 1]
        values[m + 1] <- switch(scale,
          plain = exp(-T) * v,
          guarded = if (isTRUE(T > 1e-200)) exp(-T) * v else 0,
          log = if (isTRUE(T > 1e-200)) v - T else -1e10)
      }
      next
    }
    k <- a - 1
    x <- ref_i3(i, s, k, z$n, z$S)
    c <- fx$parIndex[x + 1] - 1
    if (c >= 0) {
      e <- fx$effort[k + 1, s + 1]
      j <- fx$positionStart[x + 1]
      for (m in points) {
        h <- ref_detvalue(fx, c, k, m)
        T <- Tm(m)
        p <- (1 - exp(-T)) * e * h / T
        v <- values[m + 1]
        if (scale != "plain" && !isTRUE(p > 0)) {
          v <- if (scale == "log") -1e10 else 0
        } else if (scale == "log") {
          v <- log(p) + v
          v <- log(ref_position_factor(fx, j, m, c, h)) + v
        } else {
          v <- p * v
          if (isTRUE(v > fx$cutoff)) v <- ref_position_factor(fx, j, m, c, h) * v
        }
        values[m + 1] <- v
      }
    }
    if (w < 0) break
  }
  values
}

ref_history <- function(fx, i, values, points, scale, where) {
  if (fx$binomN[1] < 0) {
    ref_exclusive_history(fx, i, values, points, scale)
  } else {
    ref_count_history(fx, i, values, points, scale, where)
  }
}

ref_weights <- function(fx, i) fx$maskWeight[, fx$weightColumn[i + 1] + 1]

# sum in the given order, in double precision (sum() accumulates in long double)
seq_sum <- function(x) {
  total <- 0
  for (v in x) total <- total + v
  total
}

# n x M matrix of weighted history probabilities
ref_fxi <- function(fx) {
  z <- fx_sizes(fx)
  out <- matrix(0, z$n, z$M)
  for (i in seq_len(z$n) - 1) {
    values <- ref_history(fx, i, rep(1, z$M), seq_len(z$M) - 1, "plain",
                          "prwpolygonfxi")
    out[i + 1, ] <- values * ref_weights(fx, i)
  }
  out
}

ref_histories <- function(fx) {
  z <- fx_sizes(fx)
  vapply(seq_len(z$n) - 1, function(i) {
    values <- ref_history(fx, i, rep(1, z$M), seq_len(z$M) - 1, "plain",
                          "prwpolygon")
    seq_sum(values * ref_weights(fx, i))
  }, numeric(1))
}

ref_histories2 <- function(fx, logSumExp, logScale) {
  z <- fx_sizes(fx)
  vapply(seq_len(z$n) - 1, function(i) {
    list_no <- fx$subsetOf[i + 1]
    lo <- fx$subsetStart[list_no + 1]
    hi <- fx$subsetStart[list_no + 2]
    points <- fx$subsetPoints[seq_len(hi - lo) + lo]
    values <- rep(if (logScale) 0 else 1, z$M)
    values <- ref_history(fx, i, values, points,
                          if (logScale) "log" else "guarded", "prwpolygon")
    D <- ref_weights(fx, i)
    if (logSumExp) {
      peak <- -1e10
      for (m in points) {
        v <- if (logScale) log(D[m + 1]) + values[m + 1] else log(D[m + 1] * values[m + 1])
        values[m + 1] <- v
        if (isTRUE(v > peak)) peak <- v
      }
      total <- 0
      for (m in points) total <- total + exp(values[m + 1] - peak)
      log(total) + peak
    } else {
      total <- 0
      for (m in points) {
        if (logScale) {
          values[m + 1] <- log(D[m + 1]) + values[m + 1]
          total <- total + exp(values[m + 1])
        } else {
          total <- total + D[m + 1] * values[m + 1]
        }
      }
      log(total)
    }
  }, numeric(1))
}

# ---------------------------------------------------------------------------
# Calling the compiled routines with a fixture

histories_arg_names <- c(
  "nIndividuals", "fncode", "grain", "nthreads", "cutoff", "binomN", "captures",
  "positions", "positionStart", "weightColumn", "detArray", "H", "gsbval",
  "spareMatrix", "maskPoints", "maskWeight", "parIndex", "effort", "hazardSum",
  "hazardColumn", "debug")
histories2_arg_names <- c(
  histories_arg_names[1:4], "logSumExp", "logScale", histories_arg_names[5:20],
  "subsetPoints", "subsetStart", "subsetOf", "debug")
fxi_arg_names <- histories_arg_names[1:20]

fx_args <- function(fx, names, nthreads = 1L, grain = 1L, logSumExp = FALSE,
                    logScale = FALSE) {
  fx$nthreads <- as.integer(nthreads)
  fx$grain <- as.integer(grain)
  fx$logSumExp <- logSumExp
  fx$logScale <- logScale
  if (is.null(fx$debug)) fx$debug <- 0L
  missing <- setdiff(names, names(fx))
  if (length(missing)) stop("fixture lacks ", paste(missing, collapse = ", "))
  unname(fx[names])
}

call_histories <- function(fx, nthreads = 1L, grain = 1L) {
  do.call(.Call, c(list("_ravelkin_polygonhistoriescpp", PACKAGE = "ravelkin"),
                   fx_args(fx, histories_arg_names, nthreads, grain)))
}

call_histories2 <- function(fx, logSumExp, logScale, nthreads = 1L, grain = 1L) {
  do.call(.Call, c(list("_ravelkin_polygonhistories2cpp", PACKAGE = "ravelkin"),
                   fx_args(fx, histories2_arg_names, nthreads, grain,
                           logSumExp, logScale)))
}

call_fxi <- function(fx, nthreads = 1L, grain = 1L) {
  do.call(.Call, c(list("_ravelkin_polygonfxicpp", PACKAGE = "ravelkin"),
                   fx_args(fx, fxi_arg_names, nthreads, grain)))
}

# ---------------------------------------------------------------------------
# Fixtures

with_seed <- function(seed, code) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  force(code)
}

# Two 4 x 4 search areas or two 8-unit transects, and a small mask around them.
detector_layout <- function(kind = c("polygon", "transect")) {
  kind <- match.arg(kind)
  mask <- as.matrix(expand.grid(x = seq(-1, 11, by = 4), y = seq(-1, 7, by = 4)))
  dimnames(mask) <- NULL
  if (kind == "polygon") {
    vertices <- rbind(cbind(c(0, 4, 4, 0, 0), c(0, 0, 4, 4, 0)),
                      cbind(c(6, 10, 10, 6, 6), c(1, 1, 5, 5, 1)))
    list(kind = kind, dimension = 2L, vertices = vertices,
         vertexStart = c(0L, 5L, 10L), maskPoints = mask)
  } else {
    vertices <- rbind(c(0, 2), c(8, 2), c(2, 5), c(10, 6))
    list(kind = kind, dimension = 1L, vertices = vertices,
         vertexStart = c(0L, 2L, 4L), maskPoints = mask)
  }
}

# A point drawn on detector k of a layout: inside the square or on the line.
layout_point <- function(layout, k) {
  v <- layout$vertices[(layout$vertexStart[k + 1] + 1):layout$vertexStart[k + 2], ,
                       drop = FALSE]
  if (layout$kind == "polygon") {
    c(runif(1, min(v[, 1]), max(v[, 1])), runif(1, min(v[, 2]), max(v[, 2])))
  } else {
    u <- runif(1)
    v[1, ] + u * (v[2, ] - v[1, ])
  }
}

# One element of x drawn at random (sample() treats a single number as 1:x).
pick <- function(x) x[sample.int(length(x), 1)]

# Random valid inputs for the three history routines.
#   binomN: one code for every occasion, or one per occasion; a negative first
#           element makes exclusive data.
#   layout: NULL for random detection arrays, or a detector_layout(), whose
#           arrays then come from makegkPolygoncpp (hazards for Poisson and
#           exclusive data, probabilities for binomial counts), with recorded
#           positions on the detectors and, for exclusive data, total hazards
#           summed from the same arrays.
#   removal, inactive: let some histories end early, some detectors be unused.
make_fixture <- function(n = 3, S = 3, K = 2, M = 5, C = 2, fncode = 14L,
                         binomN = 0L, seed = 1, cutoff = 1e-30, G = 2, L = 2,
                         nLists = 2, removal = TRUE, inactive = TRUE,
                         layout = NULL) {
  with_seed(seed, {
    exclusive <- binomN[1] < 0
    if (length(binomN) == 1 && !exclusive) binomN <- rep(binomN, max(S, 1))
    if (!is.null(layout)) {
      K <- length(layout$vertexStart) - 1
      maskPoints <- layout$maskPoints
      M <- nrow(maskPoints)
    } else {
      maskPoints <- cbind(runif(M, 0, 10), runif(M, 0, 10))
    }
    gsbval <- cbind(runif(C, 0.5, 2), runif(C, 2, 5),
                    if (fncode == 19) runif(C, 0.5, 2) else runif(C, 0.5, 3))
    effort <- matrix(sample(c(1, runif(3, 0.6, 2.4)), K * S, replace = TRUE), K, S)

    parIndex <- sample.int(C, n * S * K, replace = TRUE)
    if (inactive) {
      unused <- runif(n * S * K) < 0.15
      parIndex[unused] <- sample(c(0L, -1L), sum(unused), replace = TRUE)
    }
    position_start <- integer(n * S * K)

    if (!exclusive) {
      captures <- integer(n * S * K)
      for (i in seq_len(n) - 1) for (s in seq_len(S) - 1) for (k in seq_len(K) - 1) {
        b <- binomN[s + 1]
        most <- if (b <= 0) 3 else if (b == 1) ref_round(effort[k + 1, s + 1]) else b
        if (runif(1) < 0.5) captures[ref_i3(i, s, k, n, S) + 1] <- pick(0:most)
      }
      if (removal && K > 0 && S > 0) {
        for (i in seq_len(n) - 1) {
          u <- runif(1)
          # negative counts off the last detector do not end the history
          if (K > 1 && u < 0.3) {
            x <- ref_i3(i, pick(seq_len(S)) - 1, pick(seq_len(K - 1)) - 1, n, S) + 1
            captures[x] <- -max(1L, abs(captures[x]))
          }
          if (u > 0.6) {
            x <- ref_i3(i, pick(seq_len(S)) - 1, K - 1, n, S) + 1
            captures[x] <- -max(1L, abs(captures[x]))
          }
        }
      }
      total <- 0L
      for (x in seq_along(captures)) {
        position_start[x] <- total
        total <- total + abs(captures[x])
      }
      # rows belonging to each cell, for drawing positions on its detector
      cell_of_row <- rep(seq_along(captures) - 1, abs(captures))
      detector_of_row <- (cell_of_row %/% (n * S))
    } else {
      captures <- integer(n * S)
      if (K > 0) {
        for (i in seq_len(n) - 1) for (s in seq_len(S) - 1) {
          if (runif(1) < 0.6) captures[i + n * s + 1] <- pick(seq_len(K))
        }
        if (removal) {
          for (i in seq_len(n) - 1) {
            detected <- which(captures[i + n * (seq_len(S) - 1) + 1] != 0) - 1
            if (length(detected) && runif(1) < 0.4) {
              s <- pick(detected)
              captures[i + n * s + 1] <- -captures[i + n * s + 1]
            }
          }
        }
      }
      total <- 0L
      detector_of_row <- integer(0)
      for (s in seq_len(S) - 1) for (i in seq_len(n) - 1) {
        w <- captures[i + n * s + 1]
        if (w != 0) {
          position_start[ref_i3(i, s, abs(w) - 1, n, S) + 1] <- total
          total <- total + 1L
          detector_of_row <- c(detector_of_row, abs(w) - 1)
        }
      }
    }

    if (is.null(layout)) {
      positions <- cbind(runif(total, 0, 10), runif(total, 0, 10))
      detArray <- runif(C * K * M, 0.05, 0.9)
      H <- runif(C, 2, 30)
      hazardSum <- matrix(runif(M * L, 0.3, 3), M, L)
      hazardColumn <- matrix(sample.int(L, n * S, replace = TRUE) - 1L, n, S)
    } else {
      positions <- t(vapply(detector_of_row, function(k) layout_point(layout, k),
                            numeric(2)))
      if (total == 0) positions <- matrix(0, 0, 2)
      arrays <- ravelkin:::makegkPolygoncpp(as.integer(fncode), layout$dimension, TRUE, 1L, 1L,
                                 gsbval, layout$vertexStart, layout$vertices,
                                 maskPoints)
      detArray <- if (!exclusive && all(binomN > 0)) arrays$gk else arrays$hk
      H <- arrays$H
      # total hazard on each occasion for parameter row 0
      hk <- array(arrays$hk, c(C, K, M))
      hazardSum <- matrix(0, M, S)
      for (s in seq_len(S)) for (k in seq_len(K)) {
        hazardSum[, s] <- hazardSum[, s] + effort[k, s] * hk[1, k, ]
      }
      hazardColumn <- matrix(rep(seq_len(S) - 1L, each = n), n, S)
    }

    # mask-point subsets for polygonhistories2cpp
    # the first list is the whole mask, the others random subsets
    lists <- lapply(seq_len(nLists), function(j) sample.int(M, pick(0:M)) - 1L)
    lists[[1]] <- seq_len(M) - 1L
    subsetStart <- as.integer(cumsum(c(0, lengths(lists))))

    list(nIndividuals = as.integer(n), fncode = as.integer(fncode),
         cutoff = cutoff, binomN = as.integer(binomN), captures = as.integer(captures),
         positions = positions, positionStart = as.integer(position_start),
         weightColumn = sample.int(G, n, replace = TRUE) - 1L,
         detArray = detArray, H = H, gsbval = gsbval, spareMatrix = matrix(0, 1, 1),
         maskPoints = maskPoints, maskWeight = matrix(runif(M * G, 0.1, 2), M, G),
         parIndex = as.integer(parIndex), effort = effort, hazardSum = hazardSum,
         hazardColumn = hazardColumn,
         subsetPoints = as.integer(unlist(lists)), subsetStart = subsetStart,
         subsetOf = sample.int(nLists, n, replace = TRUE) - 1L)
  })
}
