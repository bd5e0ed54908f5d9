# Every routine run many times on several threads over the same inputs must
# give the calling thread's result, or its error, every time: workers share
# their inputs read-only, write disjoint cells, and an error raised on a
# worker thread reaches R once, with its message, whichever sub-range raised
# it and however the range was cut.

# The backends of the thread pool that a run can use: the one the
# environment chooses, or else both.
thread_backends <- function() {
  chosen <- Sys.getenv("RCPP_PARALLEL_BACKEND")
  if (nzchar(chosen)) chosen else c("tbb", "tinythread")
}

outcome_of <- function(name, args) {
  tryCatch(call_routine(name, args), error = function(e) conditionMessage(e))
}

# Reference with nthreads = 1, then `times` runs with each of 2 and 4 threads
# (grain 1, so the range is cut into many sub-ranges) under each backend.
expect_same_every_time <- function(name, args, label, times = 20L) {
  args$nthreads <- 1L
  reference <- outcome_of(name, args)
  for (backend in thread_backends()) {
    with_env_vars(c(RCPP_PARALLEL_BACKEND = backend), {
      for (threads in c(2L, 4L)) {
        args$nthreads <- threads
        args$grain <- 1L
        differing <- 0L
        for (run in seq_len(times)) {
          if (!identical(outcome_of(name, args), reference)) differing <- differing + 1L
        }
        expect(differing == 0L,
               sprintf("%s, %s, %d threads (%s): %d of %d runs differ from one thread",
                       name, label, threads, backend, differing, times))
      }
    })
  }
  invisible(reference)
}

test_that("the detection arrays and the summed hazard are the same on any thread count", {
  cases <- list(
    list("makegkPolygoncpp", fixture_makegk(rows = 8L), "polygons"),
    list("makegkPolygoncpp", fixture_makegk(dimension = 1L, rows = 8L), "transects"),
    list("makegkPolygoncpp", fixture_makegk(convex = FALSE, fncode = 15L), "non-convex"),
    list("hdotpolycpp", fixture_hdot(rows = 8L), "polygons"),
    list("hdotpolycpp", fixture_hdot(dimension = 1L, fncode = 16L, rows = 8L), "transects"))
  for (case in cases) {
    reference <- expect_same_every_time(case[[1]], case[[2]], case[[3]])
    expect_false(is.character(reference), label = paste(case[[1]], case[[3]]))
  }
})

test_that("the history routines give the same values, or the same worker error, every time", {
  # 36 individuals: the three of the fixture, twelve times over.
  copies <- 12L
  for (name in history_routines) {
    for (exclusive in c(FALSE, TRUE)) {
      kind <- if (exclusive) "exclusive" else "count"
      args <- fixture_history(name, exclusive, copies = copies)
      value <- expect_same_every_time(name, args, paste(kind, "data"))
      expect_false(is.character(value), label = paste(name, kind))

      # An unknown detection function is met at the first recorded position,
      # in every individual's range.
      args$fncode <- 13L
      expect_identical(expect_same_every_time(name, args, paste(kind, "data, fncode 13")),
                       "unknown or invalid detection function")
    }

    # A negative count model on occasion 3, which only the individuals not
    # removed before it reach; and one reached by the last individual only
    # (all others removed after occasion 1), so that one sub-range fails
    # while the others finish.
    args <- fixture_history(name, copies = copies)
    args$binomN <- c(0L, 0L, -1L)
    message <- sprintf("negative binomN < 0 not allowed in C++ fn %s",
                       if (name == "polygonfxicpp") "prwpolygonfxi" else "prwpolygon")
    expect_identical(expect_same_every_time(name, args, "negative binomN"), message)

    n <- args$nIndividuals
    captures <- array(args$captures, c(n, 3, 2))
    captures[-n, 1, 2] <- -1L
    args$captures <- as.integer(captures)
    args$binomN <- c(0L, -2L, 0L)
    expect_identical(expect_same_every_time(name, args, "negative binomN, last individual"),
                     message)
  }
})
