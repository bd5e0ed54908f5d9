# Evaluations of a model during a fit: the detector integrals are kept per
# distinct (sigma, z), so that steps in lambda0, density or mixture
# coefficients, and revisits by the optimiser and the Hessian, reuse them;
# the history probabilities are kept per set of coefficients other than the
# density intercept, which enters in closed form.
#
# Exact integrals come with their derivatives in sigma (and, for the hazard
# rate, in z). A gradient's probe (`probe = TRUE`: a step of 1e-6 in one
# coefficient from a point just evaluated) that moves sigma or z takes the
# integrals of that point carried along their derivatives instead of a new
# set: the two differ by the square of the step (about 1e-12 of the
# share), the order of the forward difference's own error, and the probe
# costs the history probabilities alone. A probe that finds no integrals
# that close gets integrals of its own. Values for the optimiser and the
# Hessian are always integrated; once the optimiser is done (`slopes(FALSE)`)
# derivatives are computed only where asked for (`slopes = TRUE`): the
# Hessian's steps in one coefficient of sigma or z, from which its cross
# terms with the others (`around`, the coefficients of that step) carry
# the integrals (see numeric_hessian()).
model_evaluator <- function(setup, chunks = NULL, verbose = FALSE,
                            progress = function(...) NULL, recordBytes = 128 * 2^20) {
  hazardCache <- new.env(parent = emptyenv())
  componentCache <- new.env(parent = emptyenv())
  # integrals with derivatives, by detectors: list(sigma, z, value)
  anchors <- new.env(parent = emptyenv())
  integrals <- 0L
  evaluations <- 0L
  # derivatives are asked for while gradients may follow
  withSlopes <- identical(setup$hazards, "exact")
  # chunks on workers compute every detector; the hazards of the detectors
  # asked for are the same numbers either way
  distributed <- if (!is.null(chunks)) distributed_hazards(setup, chunks)
  compute <- if (is.null(chunks)) local_hazards(setup)
             else function(theta, detectors, slope) distributed(theta, slope)
  # integrals are kept by shape and detectors, their derivatives by
  # detectors
  hazard_key <- function(values, detectors)
    paste(c(format(values, digits = 17), "|", detectors), collapse = " ")
  anchor_key <- function(detectors) paste(c("|", detectors), collapse = " ")
  z_of <- function(theta) if ("z" %in% names(theta)) theta[["z"]] else NA_real_
  # The hazard rate's kernels at the detections' positions belong to the
  # shape too: the histories keep them for the latest few shapes, with
  # their derivatives where the integrals have theirs, so that steps in
  # lambda0 or density read them and a gradient's step in sigma or z
  # carries them from the same shape as the integrals (`records`, see
  # engine_history_logsum()), within `recordBytes` until release().
  keepRecords <- !is.null(setup$histories) && identical(setup$detectfn, "hr")
  if (keepRecords) engine_history_keep(setup$histories, recordBytes)
  records_at <- function(theta, derivatives = FALSE)
    if (keepRecords) c(theta[["sigma"]], theta[["z"]], derivatives)
  hazards_for <- function(theta, detectors = NULL, slope = withSlopes, ...) {
    key <- hazard_key(theta, detectors)
    value <- hazardCache[[key]]
    if (is.null(value) || (slope && is.null(value$slope))) {
      value <- compute(theta, detectors, slope = slope)
      integrals <<- integrals + 1L
      # a few dozen sets of integrals cover the optimiser's and the
      # Hessian's revisits; beyond that start afresh rather than grow
      if (length(hazardCache) > 64L) {
        rm(list = ls(hazardCache), envir = hazardCache)
        rm(list = ls(anchors), envir = anchors)
      }
      hazardCache[[key]] <- value
      if (!is.null(value$slope)) {
        # the latest few
        anchor <- anchor_key(detectors)
        anchors[[anchor]] <- utils::tail(c(anchors[[anchor]], list(list(
          sigma = theta[["sigma"]], z = z_of(theta), value = value))), 8L)
      }
    }
    value$records <- records_at(theta, slope)
    value
  }
  # integrals at `theta` carried along their derivatives from `value`, the
  # set at `from`: first order in the steps of sigma and z
  carry <- function(value, from, theta) {
    ratio <- theta[["sigma"]] / from[["sigma"]]
    hk <- value$hk + (theta[["sigma"]] - from[["sigma"]]) * value$slope
    H <- value$H
    if (!is.null(value$slopeZ) && z_of(theta) != z_of(from)) {
      hk <- hk + (z_of(theta) - z_of(from)) * value$slopeZ
      H <- H + (z_of(theta) - z_of(from)) * value$HZ
    }
    # the normalisers grow as sigma^2 (search areas) and sigma (transects)
    list(hk = hk, H = H * c(ratio^2, ratio), records = records_at(from))
  }
  probe_hazards <- function(theta, detectors = NULL, ...) {
    kept <- hazardCache[[hazard_key(theta, detectors)]]
    if (!is.null(kept)) return(c(kept, list(records = records_at(theta))))
    z <- z_of(theta)
    # an anchor as close in sigma, and in z where it has derivatives in z
    # (the same z where it has none)
    gap <- vapply(anchors[[anchor_key(detectors)]], function(a) {
      zGap <- if (is.na(z)) 0
              else if (is.null(a$value$slopeZ)) (if (identical(z, a$z)) 0 else Inf)
              else abs(z / a$z - 1)
      max(abs(theta[["sigma"]] / a$sigma - 1), zGap)
    }, 0)
    if (length(gap) == 0L || min(gap) > 1e-4) return(hazards_for(theta, detectors))
    anchor <- anchors[[anchor_key(detectors)]][[which.min(gap)]]
    carry(anchor$value, c(sigma = anchor$sigma, z = anchor$z), theta)
  }
  # each shape's integrals carried from the set of that shape at the
  # coefficients `around` (computed with its derivatives if it was not)
  around_hazards <- function(around) {
    aroundTheta <- combination_values(setup$design, around)$theta
    first <- which(!duplicated(setup$design$shape))
    function(theta, detectors = NULL, shape = 1L) {
      from <- aroundTheta[first[shape], ]
      from[["lambda0"]] <- 1
      carry(hazards_for(from, detectors, slope = TRUE), from, theta)
    }
  }
  components <- function(beta, probe = FALSE, around = NULL, slopes = FALSE) {
    beta <- beta[names(beta) != "D.(Intercept)"]
    key <- paste(format(beta, digits = 17), collapse = " ")
    if (!is.null(around))
      key <- paste("around", key, "|", paste(format(around, digits = 17), collapse = " "))
    value <- componentCache[[key]]
    if (is.null(value) && probe) value <- componentCache[[paste("probe", key)]]
    if (is.null(value)) {
      started <- proc.time()[["elapsed"]]
      hazards <- if (!is.null(around)) around_hazards(around)
                 else if (probe) probe_hazards
                 else if (slopes) function(theta, detectors = NULL, ...)
                   hazards_for(theta, detectors, slope = identical(setup$hazards, "exact"))
                 else hazards_for
      value <- model_components(setup, beta, hazards)
      evaluations <<- evaluations + 1L
      progress(sprintf("likelihood evaluation %d", evaluations))
      if (verbose) {
        message(sprintf("  evaluation %3d  %s  logL %.4f  (%.2f s)", evaluations,
                        natural_scale_line(value, setup$design$likelihood),
                        model_loglik(value, setup$design$likelihood),
                        proc.time()[["elapsed"]] - started))
      }
      if (length(componentCache) > 512L) rm(list = ls(componentCache), envir = componentCache)
      componentCache[[if (probe) paste("probe", key) else key]] <- value
    }
    value
  }
  list(components = components, count = function() evaluations,
       release = function() {
         if (keepRecords) engine_history_keep(setup$histories, 0)
         keepRecords <<- FALSE
       },
       integrals = function() integrals,
       slopes = function(on) withSlopes <<- on && identical(setup$hazards, "exact"))
}

# "lambda0 0.8  sigma 41.2  D 2.3": each detection parameter on the natural
# scale (its range where it varies) and density at its profiled value.
natural_scale_line <- function(value, likelihood) {
  theta <- value$values$theta
  shown <- vapply(colnames(theta), function(p) {
    r <- range(theta[, p])
    if (r[1] == r[2]) sprintf("%s %.5g", p, r[1]) else sprintf("%s %.5g-%.5g", p, r[1], r[2])
  }, "")
  D <- if (likelihood == "full") value$n / value$esa else conditional_density(value)
  paste(c(shown, sprintf("D %.5g", D)), collapse = "  ")
}

# One progress step per evaluation, shown through whatever progressr
# handler the user has chosen; silent when progressr is absent. The
# progressor lives as long as the caller's frame (`envir`): a progressor
# finishes when the frame it belongs to returns, and every later step would
# then be reported to a handler that no longer listens.
evaluation_progress <- function(steps, envir = parent.frame()) {
  # progressr shows nothing without a handler: at the console, one line
  # that updates itself instead, through message() so that
  # suppressMessages() silences it
  handled <- requireNamespace("progressr", quietly = TRUE) &&
    isTRUE(progressr::handlers(global = NA))
  if (interactive() && !handled) return(progress_line())
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(...) NULL)
  progressr::progressor(steps = steps, envir = envir)
}

progress_line <- function() function(text = "", type = "update", ...) {
  if (identical(type, "finish")) message("\r", strrep(" ", 60L), "\r", appendLF = FALSE)
  else message("\rfit_density: ", text, appendLF = FALSE)
}
