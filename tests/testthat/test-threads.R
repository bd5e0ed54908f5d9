# Any thread count and grain is accepted and gives the calling-thread result.
test_that("extreme thread counts and grains give the single-thread result", {
  square <- cbind(c(0, 10, 10, 0, 0), c(0, 0, 10, 10, 0))
  mask <- as.matrix(expand.grid(x = seq(-2, 12, length.out = 5), y = c(1, 5, 9)))
  gsbval <- matrix(c(1, 2), 1)
  run <- function(grain, nthreads) {
    ravelkin:::makegkPolygoncpp(14L, 2L, TRUE, grain, nthreads, gsbval, c(0L, 5L),
                                square, mask)
  }
  reference <- run(1L, 1L)
  # In a child R process: a thread request in the millions used to exhaust
  # memory or crash R inside the thread pool.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(ravelkin)",
    sprintf("square <- %s; mask <- %s; gsbval <- %s",
            paste(deparse(square), collapse = ""), paste(deparse(mask), collapse = ""),
            paste(deparse(gsbval), collapse = "")),
    "r <- ravelkin:::makegkPolygoncpp(14L, 2L, TRUE, 0L, .Machine$integer.max, gsbval, c(0L, 5L), square, mask)",
    "saveRDS(r, commandArgs(TRUE)[1])"), script)
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"), c(script, out),
                    stdout = FALSE, stderr = FALSE,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_identical(status, 0L)
  expect_identical(readRDS(out), reference)

  cases <- expand.grid(grain = c(0L, -1L, 1L, 7L, .Machine$integer.max, NA),
                       nthreads = c(2L, 4L, 1000000L))
  for (i in seq_len(nrow(cases))) {
    expect_identical(run(cases$grain[i], cases$nthreads[i]), reference,
                     info = paste("grain", cases$grain[i], "nthreads", cases$nthreads[i]))
  }
})

test_that("a long call stops on a user interrupt, with threads or without", {
  # The calling thread looks for an interrupt between blocks of mask points
  # (no threads) or while parallelFor runs on a thread of its own, whose
  # pieces leave their ranges between blocks once it comes: a call
  # that would run for over a minute (the non-convex path on a digitised
  # outline of 8,000 vertices, a few seconds a point) must end soon after
  # Ctrl-C (SIGINT to a child R process here).
  skip_on_os("windows")
  skip_on_cran()
  wait_for <- function(file, seconds) {
    for (i in seq_len(10 * seconds)) {
      if (file.exists(file) && length(readLines(file)) > 0L) return(readLines(file))
      Sys.sleep(0.1)
    }
    NULL
  }
  # without threads, and on 2 threads under each backend of the thread
  # pool (tinythread gives each thread one piece of the range)
  chosen <- Sys.getenv("RCPP_PARALLEL_BACKEND")
  runs <- list(list(nthreads = 1L, backend = if (nzchar(chosen)) chosen else "tbb"))
  for (backend in if (nzchar(chosen)) chosen else c("tbb", "tinythread"))
    runs[[length(runs) + 1L]] <- list(nthreads = 2L, backend = backend)
  for (run in runs) {
    nthreads <- run$nthreads
    script <- tempfile(fileext = ".R")
    pidFile <- tempfile()
    outFile <- tempfile()
    writeLines(c(
      "library(ravelkin)",
      "args <- commandArgs(TRUE)",
      "angle <- seq(0, 2 * pi, length.out = 8001); r <- 10 + 3 * sin(50 * angle)",
      "outline <- cbind(r * cos(angle), r * sin(angle)); outline[8001, ] <- outline[1, ]",
      "mask <- as.matrix(expand.grid(x = seq(-15, 15, 5), y = seq(-15, 15, 10)))",
      "writeLines(as.character(Sys.getpid()), args[1])",
      "ended <- tryCatch({",
      sprintf("  makegkPolygoncpp(14L, 2L, FALSE, 1L, %dL, cbind(1, 4), c(0L, 8001L), outline, mask)",
              nthreads),
      "  'finished'",
      "}, interrupt = function(e) 'interrupted')",
      "writeLines(ended, args[2])"), script)
    system2(file.path(R.home("bin"), "Rscript"), c(script, pidFile, outFile), wait = FALSE,
            stdout = FALSE, stderr = FALSE,
            env = c(paste0("R_LIBS=", paste(.libPaths(), collapse = ":")),
                    paste0("RCPP_PARALLEL_BACKEND=", run$backend)))
    pid <- as.integer(wait_for(pidFile, 30))
    expect_length(pid, 1L)
    Sys.sleep(1)
    tools::pskill(pid, tools::SIGINT)
    ended <- wait_for(outFile, 30)
    if (is.null(ended)) tools::pskill(pid, tools::SIGKILL)
    expect_identical(ended, "interrupted",
                     label = paste("ended on", nthreads, "threads,", run$backend))
  }
})
