\name{ravelkin-package}
\alias{ravelkin-package}
\alias{ravelkin}
\docType{package}
\title{Detection integrals and capture-history probabilities for area and transect searches}
\description{
  The numerical core of spatially explicit capture-recapture models whose
  detectors are areas searched as a whole (polygons) or lines searched along
  their length (transects), with the recorded position of every detection.
  A modelling interface fits density to surveys: search areas and
  transects from \pkg{sf} objects or coordinates
  (\code{\link{survey_detectors}}), a habitat mask
  (\code{\link{survey_mask}}), a checked table of detections
  (\code{\link{survey_detections}}) and the fit
  (\code{\link{fit_density}}) with the methods of a fitted model. Five
  routines do the heavy work underneath, and can be called directly.
}
\details{
  The model: animals have activity centres, a Poisson process of density D
  over a habitat mask of M points (each standing for a cell of area a). An
  animal centred at mask point m is detected at detector k on occasion s a
  Poisson number of times with mean effort x \eqn{hk_k(m)}{hk[k](m)}, and
  each detection is recorded at a position drawn from the detection
  function restricted to the detector.

  \describe{
    \item{\code{\link{makegkPolygoncpp}}}{the hazard
      \eqn{hk_k(m)}{hk[k](m)} of every detector at every mask point, per
      row of detection parameters, and the normalising integrals H.}
    \item{\code{\link{hdotpolycpp}}}{the hazard summed over detectors and
      occasions with their effort, hdot(m); an animal centred at m is
      detected at all with probability
      \eqn{p.(m) = 1 - \exp(-hdot(m))}{p.(m) = 1 - exp(-hdot(m))}.}
    \item{\code{\link{polygonhistoriescpp}}}{for every detected animal, the
      sum over mask points of its weighted history probability
      \eqn{P_i(m)}{P_i(m)} (counts and recorded positions).}
    \item{\code{\link{polygonhistories2cpp}}}{the same on the log scale,
      over a subset of mask points per animal.}
    \item{\code{\link{polygonfxicpp}}}{every term of that sum: where each
      animal's centre lies.}
  }

  A likelihood evaluation for detection parameters \eqn{\theta}{theta}
  calls \code{makegkPolygoncpp} with \code{gsbval} holding
  \eqn{\theta}{theta}, hands its \code{hk} and \code{H} with the same
  \code{gsbval} to a history routine as \code{detArray} and \code{H}, and
  calls \code{hdotpolycpp} for \eqn{\theta}{theta}. Then
  \deqn{\log L(D, \theta) = \sum_i \log \sum_m D a P_i(m) - D a \sum_m p.(m) - \log n!}{log L(D, theta) = sum_i log(sum_m D a P_i(m)) - D a sum_m p.(m) - log(n!)}
  and for given \eqn{\theta}{theta} it is largest at
  \eqn{\hat D = n / (a \sum_m p.(m))}{D = n / (a sum_m p.(m))}.

  Every routine spreads its work over \code{nthreads} threads
  (RcppParallel), with results that do not depend on the thread count.
}
\section{Conventions of the low-level routines}{
  \strong{Layouts and indices.} Arrays are passed as plain vectors laid
  out with their first index varying fastest, like R arrays: cell
  (i, s, k) of an n x S x K array is \code{array(x, c(n, S, K))[i, s, k]}.
  Indices held in the arguments are 0-based or 1-based as follows:
  \describe{
    \item{0-based:}{\code{vertexStart} (rows of \code{vertices}),
      \code{positionStart} (rows of \code{positions}),
      \code{weightColumn} (columns of \code{maskWeight}),
      \code{hazardColumn} (columns of \code{hazardSum}),
      \code{subsetPoints} (mask points), \code{subsetStart} (positions in
      \code{subsetPoints}) and \code{subsetOf} (lists);}
    \item{1-based:}{\code{parIndex} (rows of \code{gsbval}, \code{H} and
      \code{detArray}; 0 or less for a detector not in use) and the
      detector numbers of exclusive \code{captures} (negative for a
      removal).}
  }
  Error messages give R's 1-based positions in an argument and quote the
  value found there as it was passed: \dQuote{vertexStart[2] = 7} is the
  second element, a 0-based row.

  \strong{Polygons and transects together.} One call of
  \code{makegkPolygoncpp} integrates either polygons or transects
  (\code{dimension}), and polygons on one path (\code{convex}). Each call
  gives its own normalising integral H, so a survey with both kinds
  gives each kind a parameter row of its own, with the same values of
  \eqn{\theta}{theta}: \code{gsbval} gets one row per kind, \code{H} the
  H of each call, and \code{detArray} (C x K x M) the \code{hk} of each
  call at its row and its detectors; \code{parIndex} then names, for
  every (animal, occasion, detector), the row of that detector's kind.
  Cells of \code{detArray} that no \code{parIndex} names are not read. For
  \code{hdotpolycpp}, which takes one kind per call, add the calls up. The
  second example below does this for one polygon and one transect.

  \strong{Units.} Coordinates of detectors, mask points and recorded
  positions, and \eqn{\sigma}{sigma}, share one unit of length. The cell
  area a is the area that each mask point stands for, in that unit
  squared (the square of the spacing of a regular mask); D a is the
  expected number of activity centres in a cell, for example as the
  column of \code{maskWeight}. The density \eqn{\hat D}{D} above is then
  in animals per unit squared: with coordinates in metres, multiply by
  10,000 for animals per hectare. The hazards are numbers of detections
  per occasion and unit of effort, whatever the units; the densities of
  recorded positions are per unit area (polygons) or per unit length
  (transects), so the log-likelihood shifts by a constant with the unit
  while the estimates do not change.

  \strong{Checks.} Every routine checks, before any work, that its
  indices and lengths do not make it read outside its arguments, and
  refuses the call with an error naming the argument; what each checks,
  and what the caller keeps, is in the section \sQuote{Checks} of its
  help page.
}
\section{Analysing a survey}{
  \preformatted{detectors <- survey_detectors(polygons = areas, transects = lines,
                              usage = effort)
mask <- survey_mask(detectors, buffer = 200, spacing = 25)
obs <- survey_detections(detections_table, detectors)
fit <- fit_density(obs, mask, detectfn = "hn")
summary(fit)}
  A complete analysis, simulating a survey of irregular search areas and
  transects, fitting the half-normal and hazard-rate models, comparing them
  by AIC and drawing a figure (to a temporary file unless a path is given),
  ships with the package; it takes one to two seconds on two cores:
  \preformatted{source(system.file("examples", "survey.R", package = "ravelkin"))}
  Under a parallel \code{future::plan()} the fits spread their likelihood
  evaluations over the plan's workers (see \code{\link{fit_density}}).
}
\seealso{
  \code{\link{fit_density}}, \code{\link{survey_detectors}},
  \code{\link{makegkPolygoncpp}}, \code{\link{hdotpolycpp}},
  \code{\link{polygonhistoriescpp}}.
}
\examples{
# Probability of detection at all, on a coarse mask of 5 x 5 cells, for two
# 10 x 10 search areas searched once on each of three occasions.
squares <- rbind(cbind(c(0, 10, 10, 0, 0), c(0, 0, 10, 10, 0)),
                 cbind(c(20, 30, 30, 20, 20), c(0, 0, 10, 10, 0)))
mask <- as.matrix(expand.grid(x = seq(-10, 40, 5), y = seq(-15, 25, 5)))
hdot <- hdotpolycpp(mask, squares, effort = matrix(1, 2, 3),
                    occasionFlags = c(1L, 1L, 1L), vertexStart = c(0L, 5L, 10L),
                    fncode = 14L, detpar = c(0.5, 4), convex = TRUE,
                    dimension = 2L, grain = 1L, nthreads = 1L)
pdot <- 1 - exp(-hdot)
sum(pdot) * 25          # effective sampling area, in squared units

# A polygon (detector 1) and a transect (detector 2) in one history call:
# parameter row 1 for the polygon, row 2 for the transect, same values.
square <- cbind(c(0, 10, 10, 0, 0), c(0, 0, 10, 10, 0))
line   <- cbind(c(20, 30), c(5, 5))
M <- nrow(mask)
theta <- cbind(lambda0 = 0.5, sigma = 4)
area <- makegkPolygoncpp(14L, 2L, TRUE, 1L, 1L, theta, c(0L, 5L), square, mask)
walk <- makegkPolygoncpp(14L, 1L, TRUE, 1L, 1L, theta, c(0L, 2L), line, mask)
detArray <- array(0, c(2, 2, M))     # parameter row x detector x mask point
detArray[1, 1, ] <- area$hk
detArray[2, 2, ] <- walk$hk

# One animal, one occasion: detected once on the square, at (8, 6), and
# twice along the line.
n <- 1L; S <- 1L; K <- 2L
captures      <- c(1L, 2L)           # cells (1, 1, 1) and (1, 1, 2)
positions     <- rbind(c(8, 6), c(21, 5), c(24, 5))
positionStart <- c(0L, 1L)           # 0-based rows of positions
parIndex      <- c(1L, 2L)           # 1-based rows of gsbval, H, detArray
p <- polygonhistoriescpp(n, 14L, 1L, 1L, cutoff = 0, binomN = 0L, captures,
                         positions, positionStart, weightColumn = 0L,
                         detArray, H = c(area$H, walk$H),
                         gsbval = rbind(theta, theta),
                         spareMatrix = matrix(0, 1, 1), maskPoints = mask,
                         maskWeight = matrix(1, M, 1), parIndex,
                         effort = matrix(1, K, S), hazardSum = matrix(0, M, 1),
                         hazardColumn = matrix(0L, n, S), debug = 0L)

# Detected at all: the two kinds summed. Each mask point stands for a
# 5 x 5 cell, so a = 25 and the density is per squared unit.
hdot <- hdotpolycpp(mask, square, matrix(1), 1L, c(0L, 5L), 14L, c(0.5, 4),
                    TRUE, 2L, 1L, 1L) +
        hdotpolycpp(mask, line, matrix(1), 1L, c(0L, 2L), 14L, c(0.5, 4),
                    TRUE, 1L, 1L, 1L)
a <- 25
D <- n / (a * sum(1 - exp(-hdot)))
D * 1e4                 # animals per hectare, if the coordinates are metres
log(D * a * p) - D * a * sum(1 - exp(-hdot)) - lfactorial(n)   # log L
}
\keyword{package}
