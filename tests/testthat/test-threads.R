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
