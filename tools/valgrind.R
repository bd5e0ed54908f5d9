# Calls made under valgrind's memcheck by tools/valgrind.sh: every routine on
# valid inputs (polygons convex and not, transects, count and exclusive
# data, every scale of the second history form) in the calling thread and
# on 2 threads, errors raised on a worker thread and in the calling thread,
# and the fuzz test's malformed calls, each in this one process. Memcheck
# reports any read or write outside what was allocated, or use of an
# uninitialised value, whether or not the call went on to fail. Every
# argument is a tight copy (helper-reliability.R), so that reading past the
# end of even a short vector is outside any block.
suppressPackageStartupMessages(library(ravelkin))
source(file.path("tests", "testthat", "helper-reliability.R"))
source(file.path("tests", "testthat", "helper-fuzz.R"))

made <- 0L
outcome <- function(name, args) {
  made <<- made + 1L
  tryCatch({
    r <- suppressWarnings(call_routine(name, tight_args(args)))
    # Read every value, so that an uninitialised one would be used.
    if (is.list(r)) sum(vapply(r, sum, 0)) else sum(r)
    "value"
  }, error = function(e) conditionMessage(e))
}

valid <- list()
add <- function(name, args) valid[[length(valid) + 1L]] <<- list(name = name, args = args)
for (threads in c(1L, 2L)) {
  add("makegkPolygoncpp", fixture_makegk(nthreads = threads))
  add("makegkPolygoncpp", fixture_makegk(nthreads = threads, convex = FALSE, fncode = 16L))
  add("makegkPolygoncpp", fixture_makegk(nthreads = threads, dimension = 1L, fncode = 15L))
  add("hdotpolycpp", fixture_hdot(nthreads = threads))
  add("hdotpolycpp", fixture_hdot(nthreads = threads, convex = FALSE))
  add("hdotpolycpp", fixture_hdot(nthreads = threads, dimension = 1L, fncode = 19L))
  for (name in history_routines) {
    for (exclusive in c(FALSE, TRUE)) {
      for (fncode in c(14L, 18L)) {
        args <- fixture_history(name, exclusive, nthreads = threads, fncode = fncode,
                                copies = 4L)
        if (name == "polygonhistories2cpp") {
          for (scale in list(c(TRUE, TRUE), c(FALSE, TRUE), c(TRUE, FALSE),
                             c(FALSE, FALSE))) {
            args$logSumExp <- scale[1]
            args$logScale <- scale[2]
            add(name, args)
          }
        } else {
          add(name, args)
        }
      }
      # Worker errors: an unknown code at the first recorded position, and
      # a negative count model on occasion 3.
      args <- fixture_history(name, exclusive, nthreads = threads, copies = 4L)
      args$fncode <- 13L
      add(name, args)
      if (!exclusive) {
        args$fncode <- 14L
        args$binomN <- c(0L, 0L, -1L)
        add(name, args)
      }
    }
  }
}

for (call in valid) {
  r <- outcome(call$name, call$args)
  cat(sprintf("%-22s nthreads %d: %s\n", call$name, call$args$nthreads, r))
}

calls <- fuzz_calls()
kinds <- table(vapply(calls, function(call) {
  r <- outcome(call$routine, call$args)
  if (r == "value") "value" else "error"
}, ""))
cat(sprintf("fuzz calls: %d values, %d errors\n", kinds[["value"]], kinds[["error"]]))
cat(sprintf("valgrind.R: %d calls made\n", made))
