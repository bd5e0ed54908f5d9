# Why a search area's boundary vertices stay the edges of its pieces.
#
# A piece is integrated as an outer integral over x of an inner integral
# between the two edges crossed at x. Within a trapezoid (one lower and one
# upper edge) the outer integrand is smooth; a piece whose top or bottom is
# a chain of edges has a kink at every vertex of the chain. This script
# merges neighbouring trapezoids into such pieces (laid out so that the
# crossing test, which only counts an edge where x lies strictly between its
# ends, still finds the right heights at the chain's vertices) and prints,
# against the trapezoids integrated one by one:
#   - the largest relative error of the hazards, which the adaptive rule's
#     error estimate does not see at kinks;
#   - the time ratio.
# A chain of collinear edges (no kink) merges exactly; chains that bend,
# even by a degree, do not keep the hazards within 1e-6.
#
# Usage, from the package root after installing into .lib:
#   R_LIBS=$PWD/.lib Rscript bench/merged-pieces.R
suppressPackageStartupMessages(library(ravelkin))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "design.R"))
ns <- asNamespace("ravelkin")
theta <- c(lambda0 = 1, sigma = 30)

# Trapezoids (rows a, b, la, lb, ua, ub) that share a whole vertical side
# merged into pieces with chained bottoms and tops. At the x of an inner
# vertex neither chain counts a crossing, so each such x gets extra edges
# after both chains: a short horizontal edge at the bottom's height and one
# at the top's, joined by edges that end exactly at that x or lie between
# two such x (never counted there). The scan stops at the second crossing,
# so the extra edges are read only where the chains give none.
merged_runs <- function(bounds) {
  key <- function(x, l, u) sprintf("%.17g %.17g %.17g", x, l, u)
  following <- match(key(bounds[, 2], bounds[, 4], bounds[, 6]),
                     key(bounds[, 1], bounds[, 3], bounds[, 5]))
  lapply(setdiff(seq_len(nrow(bounds)), following), function(i) {
    chain <- i
    while (!is.na(following[i])) chain <- c(chain, i <- following[i])
    end <- chain[length(chain)]
    x <- c(bounds[chain, 1], bounds[end, 2])
    l <- c(bounds[chain, 3], bounds[end, 4])
    u <- c(bounds[chain, 5], bounds[end, 6])
    m <- length(x)
    if (m == 2L) return(cbind(x[c(1, 2, 2, 1, 1)], c(l, rev(u), l[1])))
    inner <- 2:(m - 1)
    e <- pmin(x[inner] - x[inner - 1], x[inner + 1] - x[inner]) / 4
    xi <- x[inner]
    cbind(c(x, rev(x), as.vector(rbind(xi - e, xi + e, xi + e, xi - e, xi)), x[1]),
          c(l, rev(u), as.vector(rbind(l[inner], l[inner], u[inner], u[inner], u[inner])), l[1]))
  })
}

hazards <- function(runs, points) {
  out <- makegkPolygoncpp(14L, 2L, TRUE, 1L, 2L, matrix(theta, 1L),
                          as.integer(c(0L, cumsum(vapply(runs, nrow, 1L)))),
                          do.call(rbind, runs), points)
  colSums(matrix(out$hk, nrow = length(runs)))
}
trapezoids <- function(bounds) lapply(seq_len(nrow(bounds)), function(i)
  cbind(bounds[i, c(1, 2, 2, 1, 1)], bounds[i, c(3, 4, 6, 5, 3)]))

compare <- function(name, bounds, points) {
  one <- trapezoids(bounds)
  merged <- merged_runs(bounds)
  t1 <- system.time(reference <- hazards(one, points))[["elapsed"]]
  t2 <- system.time(h <- hazards(merged, points))[["elapsed"]]
  ok <- reference > 1e-12
  cat(sprintf("  %-34s %5d trapezoids -> %4d pieces: worst relative error %.1e, time ratio %.2f\n",
              name, length(one), length(merged),
              max(abs(h[ok] - reference[ok]) / reference[ok]), t2 / t1))
}

cat("1. A 200 m strip whose bottom is 40 edges, points over and around it\n")
xs <- seq(0, 200, length.out = 41)
strip <- function(lower) cbind(xs[-41], xs[-1], lower[-41], lower[-1],
                               100 + 0.05 * xs[-41], 100 + 0.05 * xs[-1])
grid <- as.matrix(expand.grid(seq(-40, 240, by = 17.3), seq(-40, 140, by = 13.1)))
compare("collinear (no kink)", strip(0.1 * xs), grid)
compare("arc of radius 250 m (1.1 deg turns)", strip(sqrt(250^2 - (xs - 100)^2) - 250), grid)
compare("saw-tooth of 2 m", strip(rep(c(0, 2), length.out = 41)), grid)

cat("\n2. The outline of bench/scale.R (bench/design.R), cut to the cells of sigma 30 m, 60 points near its boundary\n")
for (design in list(c(50, 0), c(2000, 0), c(2000, 2))) {
  dets <- survey_detectors(list(outline(design[1], design[2])))
  unit <- ns$integration_unit(dets, 1L)
  size <- ns$cell_size(theta[["sigma"]])
  bounds <- ns$cut_trapezoids(unit$bounds, size, 2 * size)
  # merge within a cell only, as the cutting intends
  cell <- paste(floor((bounds[, 1] + bounds[, 2]) / 2 / size),
                floor((pmin(bounds[, 3], bounds[, 4]) + pmax(bounds[, 5], bounds[, 6])) / 2 / size))
  mask <- survey_mask(dets, buffer = 120, spacing = 20)
  distance <- ns$detector_distances(dets, mask$points)
  depth <- ns$detector_depths(dets, mask$points, distance)
  set.seed(3)
  points <- mask$points[sample(which(distance[1, ] < 100 & depth[1, ] < 100), 60), ]
  one <- numeric(nrow(points)); merged <- one; t1 <- 0; t2 <- 0
  for (c in split(seq_len(nrow(bounds)), cell)) {
    b <- bounds[c, , drop = FALSE]
    t1 <- t1 + system.time(one <- one + hazards(trapezoids(b), points))[["elapsed"]]
    t2 <- t2 + system.time(merged <- merged + hazards(merged_runs(b), points))[["elapsed"]]
  }
  cat(sprintf("  %4d vertices, jitter %g m: worst relative error %.1e, time ratio %.2f\n",
              design[1], design[2], max(abs(merged - one) / one), t2 / t1))
}
