# Likelihood evaluations during a fit: each set of detection parameters is
# evaluated once (the optimiser and the Hessian revisit points, and density
# changes need no new evaluation), in this session or over futures.

# `progress` is a progressor (or any function taking a message and `type`)
# made by the caller, in the frame that spans the whole fit.
likelihood_evaluator <- function(setup, chunks = NULL, verbose = FALSE,
                                 progress = function(...) NULL) {
  cache <- new.env(parent = emptyenv())
  evaluations <- 0L
  compute <- if (is.null(chunks)) function(theta) likelihood_components(setup, theta)
             else distributed_components(setup, chunks)
  # natural-scale values carry their own names, whatever names the caller's
  # vector had (the Hessian passes exp() of named log-scale values)
  labels <- detection_parameters(setup$detectfn)
  components <- function(theta) {
    key <- paste(format(theta, digits = 17), collapse = " ")
    value <- cache[[key]]
    if (is.null(value)) {
      started <- proc.time()[["elapsed"]]
      value <- compute(theta)
      evaluations <<- evaluations + 1L
      progress(sprintf("likelihood evaluation %d", evaluations))
      if (verbose) {
        D <- value$n / value$esa
        cat(sprintf("  evaluation %3d  %s  D %.5g  logL %.4f  (%.2f s)\n",
                    evaluations,
                    paste(sprintf("%s %.5g", labels, theta), collapse = "  "),
                    D, density_loglik(D, value), proc.time()[["elapsed"]] - started))
        utils::flush.console()
      }
      cache[[key]] <- value
    }
    value
  }
  list(components = components, count = function() evaluations,
       done = function() progress(type = "finish"))
}

# One progress step per evaluation, shown through whatever progressr
# handler the user has chosen; silent when progressr is absent. The
# progressor lives as long as the caller's frame (`envir`): a progressor
# finishes when the frame it belongs to returns, and every later step would
# then be reported to a handler that no longer listens.
evaluation_progress <- function(steps, envir = parent.frame()) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(...) NULL)
  progressr::progressor(steps = steps, envir = envir)
}
