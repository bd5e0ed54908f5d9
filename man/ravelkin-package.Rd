\name{ravelkin-package}
\alias{ravelkin-package}
\alias{ravelkin}
\docType{package}
\title{Detection integrals and capture-history probabilities for area and transect searches}
\description{
  The numerical core of spatially explicit capture-recapture models whose
  detectors are areas searched as a whole (polygons) or lines searched along
  their length (transects), with the recorded position of every detection.
  Five routines do the heavy work; R code prepares their inputs and
  maximises the likelihood.
}
\details{
  The model: animals have activity centres, a Poisson process of density D
  over a habitat mask of M points (each standing for a cell of area a). An
  animal centred at mask point m is detected at detector k on occasion s a
  Poisson number of times with mean effort x \eqn{hk_k(m)}{hk[k](m)}, and
  each detection is recorded at a position drawn from the detection
  function restricted to the detector.

  \tabular{ll}{
    \code{\link{makegkPolygoncpp}} \tab the hazard \eqn{hk_k(m)}{hk[k](m)}
      of every detector at every mask point, per row of detection
      parameters, and the normalising integrals H. \cr
    \code{\link{hdotpolycpp}} \tab the hazard summed over detectors and
      occasions with their effort, hdot(m); an animal centred at m is
      detected at all with probability \eqn{p.(m) = 1 - \exp(-hdot(m))}{p.(m) = 1 - exp(-hdot(m))}. \cr
    \code{\link{polygonhistoriescpp}} \tab for every detected animal, the
      sum over mask points of its weighted history probability
      \eqn{P_i(m)}{P_i(m)} (counts and recorded positions). \cr
    \code{\link{polygonhistories2cpp}} \tab the same on the log scale, over
      a subset of mask points per animal. \cr
    \code{\link{polygonfxicpp}} \tab every term of that sum: where each
      animal's centre lies. \cr
  }

  A likelihood evaluation for detection parameters \eqn{\theta}{theta}
  calls \code{makegkPolygoncpp} with \code{gsbval} holding
  \eqn{\theta}{theta}, hands its \code{hk} and \code{H} with the same
  \code{gsbval} to a history routine as \code{detArray} and \code{H}, and
  calls \code{hdotpolycpp} for \eqn{\theta}{theta}. Then
  \deqn{\log L(D, \theta) = \sum_i \log \sum_m D a P_i(m) - D a \sum_m p.(m) - \log n!}{log L(D, theta) = sum_i log(sum_m D a P_i(m)) - D a sum_m p.(m) - log(n!)}
  and for given \eqn{\theta}{theta} it is largest at
  \eqn{\hat D = n / (a \sum_m p.(m))}{D = n / (a sum_m p.(m))}. Polygons
  and transects have different normalising integrals, so a survey with
  both uses one parameter row for each (\code{parIndex} says which applies
  to each detector); polygons that need the non-convex path
  (\code{convex = FALSE}) take a call of their own.

  Coordinates of detectors, mask points and recorded positions, and
  \eqn{\sigma}{sigma}, share one unit of length. Arrays are passed as
  plain vectors laid out with their first index varying fastest, like R
  arrays; indices inside them (\code{vertexStart}, \code{positionStart},
  \code{weightColumn}, \code{hazardColumn}, subsets) are 0-based, parameter
  rows (\code{parIndex}) and exclusive detector numbers 1-based. Every
  routine spreads its work over \code{nthreads} threads
  (RcppParallel), with results that do not depend on the thread count.

  A complete analysis, simulating an area-search and a transect survey,
  fitting D, \eqn{\lambda_0}{lambda0} and \eqn{\sigma}{sigma} by maximum
  likelihood and drawing a figure (\file{survey.png} in the working
  directory), ships with the package; it takes one to two minutes on two
  cores:
  \preformatted{source(system.file("examples", "survey.R", package = "ravelkin"))}
}
\seealso{
  \code{\link{makegkPolygoncpp}}, \code{\link{hdotpolycpp}},
  \code{\link{polygonhistoriescpp}}.
}
\examples{
# Probability of detection at all, on a coarse mask, for two 10 x 10 search
# areas searched on three occasions.
squares <- rbind(cbind(c(0, 10, 10, 0, 0), c(0, 0, 10, 10, 0)),
                 cbind(c(20, 30, 30, 20, 20), c(0, 0, 10, 10, 0)))
mask <- as.matrix(expand.grid(x = seq(-10, 40, 5), y = seq(-15, 25, 5)))
hdot <- hdotpolycpp(mask, squares, effort = matrix(3, 2, 1), occasionFlags = 1L,
                    vertexStart = c(0L, 5L, 10L), fncode = 14L,
                    detpar = c(0.5, 4), convex = TRUE, dimension = 2L,
                    grain = 1L, nthreads = 1L)
pdot <- 1 - exp(-hdot)
sum(pdot) * 25          # effective sampling area, in squared units
}
\keyword{package}
