# The mask index varies slowest in the detection arrays and individuals are
# independent in the history routines, so the work can be split over the
# workers of a cluster and the pieces concatenated.
test_that("mask rows and animals split over a cluster give the results of one call", {
  skip_on_cran() # starts R processes
  library(parallel)
  cl <- makePSOCKcluster(2)
  on.exit(stopCluster(cl))
  clusterCall(cl, function(paths) { .libPaths(paths); library(ravelkin); NULL }, .libPaths())

  square <- cbind(c(0, 6, 6, 0, 0), c(0, 0, 6, 6, 0))
  mask <- as.matrix(expand.grid(x = seq(-2, 16, by = 2), y = seq(-2, 8, by = 2)))
  gsbval <- cbind(c(0.5, 1), c(1.5, 2.5))
  whole <- ravelkin:::makegkPolygoncpp(14L, 2L, TRUE, 1L, 1L, gsbval, c(0L, 5L),
                                       square, mask)
  chunks <- splitIndices(nrow(mask), 2)
  pieces <- clusterApply(cl, chunks, function(rows, gsbval, square, mask)
    ravelkin:::makegkPolygoncpp(14L, 2L, TRUE, 1L, 1L, gsbval, c(0L, 5L), square,
                                mask[rows, , drop = FALSE]),
    gsbval, square, mask)
  expect_identical(pieces[[1]]$H, whole$H)
  expect_identical(unlist(lapply(pieces, `[[`, "gk")), whole$gk)
  expect_identical(unlist(lapply(pieces, `[[`, "hk")), whole$hk)

  # Histories of 7 animals: split the animals, with their slices of every
  # per-animal input.
  set.seed(5)
  n <- 7L; S <- 3L; K <- 1L; M <- nrow(mask)
  captures <- array(rpois(n * S * K, 0.8), c(n, S, K))
  positions <- cbind(runif(sum(captures), 0, 6), runif(sum(captures), 0, 6))
  positionStart <- array(c(0L, cumsum(captures))[seq_along(captures)], dim(captures))
  args <- function(rows) list(
    length(rows), 14L, 1L, 1L, 1e-30, rep(0L, S), as.vector(captures[rows, , , drop = FALSE]),
    positions, as.vector(positionStart[rows, , , drop = FALSE]), rep(0L, length(rows)),
    whole$hk, whole$H, gsbval, matrix(0, 1, 1), mask, matrix(1 / M, M, 1),
    rep(1L, length(rows) * S * K), matrix(1, K, S), matrix(1, M, 1),
    matrix(0L, length(rows), S), 0L)
  one <- do.call(ravelkin:::polygonhistoriescpp, args(seq_len(n)))
  split <- clusterApply(cl, lapply(splitIndices(n, 2), args),
                        function(a) do.call(ravelkin:::polygonhistoriescpp, a))
  expect_identical(unlist(split), one)
})
