# Wall-clock time and number of calls per routine, accumulated over a fit.

routine_timer <- function() {
  timer <- new.env(parent = emptyenv())
  timer$seconds <- numeric(0)
  timer$calls <- integer(0)
  timer
}

# Evaluates `expr`, adding its elapsed time to `name` (no-op timer if NULL).
timed <- function(timer, name, expr) {
  if (is.null(timer)) return(expr)
  start <- proc.time()[["elapsed"]]
  value <- expr
  elapsed <- proc.time()[["elapsed"]] - start
  timer$seconds[name] <- sum(timer$seconds[name], elapsed, na.rm = TRUE)
  timer$calls[name] <- sum(timer$calls[name], 1L, na.rm = TRUE)
  value
}

timer_table <- function(timer) {
  data.frame(routine = names(timer$seconds), calls = timer$calls[names(timer$seconds)],
             seconds = round(unname(timer$seconds), 2),
             ms_per_call = round(1000 * unname(timer$seconds) /
                                   timer$calls[names(timer$seconds)], 1),
             row.names = NULL)
}
