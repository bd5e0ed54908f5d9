# Likelihood evaluations during a fit: each set of detection parameters is
# evaluated once (the optimiser and the Hessian revisit points, and density
# changes need no new evaluation), in this session or over futures.

likelihood_evaluator <- function(setup, chunks = NULL, verbose = FALSE, steps = 100L) {
  cache <- new.env(parent = emptyenv())
  evaluations <- 0L
  compute <- if (is.null(chunks)) function(theta) likelihood_components(setup, theta)
             else distributed_components(setup, chunks)
  progress <- evaluation_progress(steps)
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
                    paste(sprintf("%s %.5g", names(theta), theta), collapse = "  "),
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
# handler the user has chosen; silent when progressr is absent.
evaluation_progress <- function(steps) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(...) NULL)
  progressr::progressor(steps = steps)
}
