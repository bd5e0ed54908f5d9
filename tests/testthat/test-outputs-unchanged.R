# Outputs recorded on a varied set of inputs (fixtures/make-outputs.R) must be
# reproduced to the bit, on the calling thread and on two threads: how the
# routines organise their work may change, what they compute may not.
test_that("every routine reproduces its recorded outputs exactly", {
  cases <- readRDS(test_path("fixtures", "outputs.rds"))
  ns <- asNamespace("ravelkin")
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    for (nthreads in c(1L, 2L)) {
      args <- case$args
      position <- switch(case$routine, hdotpolycpp = 11L, makegkPolygoncpp = 5L, 4L)
      args[[position]] <- nthreads
      got <- suppressWarnings(do.call(get(case$routine, envir = ns), unname(args)))
      expect_identical(got, case$expected,
                       info = sprintf("case %d (%s), nthreads %d", i, case$routine, nthreads))
    }
  }
})
