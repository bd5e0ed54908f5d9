\name{makegkPolygoncpp}
\alias{makegkPolygoncpp}
\title{Detection hazards of area and transect detectors over a habitat mask}
\description{
  For every combination of detection parameters, every detector and every
  mask point, the hazard of detection at the detector for an animal whose
  activity centre is the mask point, and the matching probability of at
  least one detection. Detectors are polygons searched as a whole or
  transects searched along their length.
}
\usage{
makegkPolygoncpp(fncode, dimension, convex, grain, nthreads, gsbval,
                 vertexStart, vertices, maskPoints)
}
\arguments{
  \item{fncode}{integer, the detection function (the hazard h(r) at
    distance r): 14 half-normal \eqn{\lambda_0 \exp(-r^2 / 2\sigma^2)}{lambda0 exp(-r^2 / (2 sigma^2))},
    15 hazard rate \eqn{\lambda_0 (1 - \exp(-(r/\sigma)^{-z}))}{lambda0 (1 - exp(-(r/sigma)^-z))},
    16 exponential \eqn{\lambda_0 \exp(-r/\sigma)}{lambda0 exp(-r/sigma)},
    17 annular normal \eqn{\lambda_0 \exp(-(r-w)^2 / 2\sigma^2)}{lambda0 exp(-(r - w)^2 / (2 sigma^2))},
    18 \eqn{1 - \exp(-\lambda_0 \exp(-r/\sigma))}{1 - exp(-lambda0 exp(-r/sigma))},
    19 variable power \eqn{\lambda_0 \exp(-(r/\sigma)^z)}{lambda0 exp(-(r/sigma)^z)}.
    Any other value selects the half-normal form.}
  \item{dimension}{integer: 1 when the detectors are transects, any other
    value (2 by convention) when they are polygons.}
  \item{convex}{logical, polygons only. \code{TRUE} integrates each vertical
    slice of a polygon between the first two edges it crosses, which is
    right whenever every vertical line meets the polygon in at most one
    segment (all convex polygons, and some others). \code{FALSE} integrates
    over the polygon's bounding box with the hazard set to 0 outside the
    polygon: right for any simple polygon, but the integrand then jumps at
    the polygon's edges and an integral can take from milliseconds to
    seconds instead of a fraction of a millisecond. Ignored for transects.}
  \item{grain}{integer, the smallest number of mask points that a thread is
    given at a time.}
  \item{nthreads}{integer, the number of threads. Below 2 everything runs in
    the calling thread; otherwise the mask points are shared out by
    RcppParallel's parallel-for. Results do not depend on it. A call stops
    on a user interrupt (Ctrl-C) within about one mask point's work.}
  \item{gsbval}{numeric matrix with one row per parameter combination (C
    rows) and at most 4 columns: \eqn{\lambda_0}{lambda0} (the hazard at
    distance 0, or at distance w for code 17), \eqn{\sigma}{sigma} (in the
    units of the coordinates), the shape z (codes 15, 19) or ring radius w
    (code 17), and a spare column. Missing columns are read as 0.}
  \item{vertexStart}{integer vector of K + 1 entries: detector k (1 to K)
    consists of the rows \code{vertexStart[k] + 1} to
    \code{vertexStart[k + 1]} of \code{vertices}; that is, 0-based running
    totals of the vertex counts, normally starting at 0. Every run that is
    integrated must lie within the rows of \code{vertices} (see
    \sQuote{Checks}).}
  \item{vertices}{numeric matrix, one row per vertex, x in column 1 and y in
    column 2, the detectors' vertex runs stacked in detector order. A
    polygon's run lists its boundary in either orientation and is closed:
    its last row repeats its first. A transect's run is an open polyline.}
  \item{maskPoints}{numeric matrix with M rows, x in column 1 and y in column
    2: the candidate activity centres, in the units of \code{vertices}.}
}
\details{
  The hazard of detector k for parameter row c and mask point m is
  \deqn{hk = \lambda_0 I_k / H_c}{hk = lambda0 * I[k] / H[c]}
  where \eqn{I_k}{I[k]} is the integral of h over the detector (an area
  integral for polygons, a line integral along transects) and
  \eqn{H_c}{H[c]} is the integral of h over the whole plane (polygons) or
  along an infinite straight line through the activity centre (transects),
  both computed out to 20\eqn{\sigma}{ sigma}. For a half-normal hazard
  around a polygon, hk is \eqn{\lambda_0}{lambda0} times the probability
  that a bivariate normal point around the mask point falls on the polygon;
  an animal whose whole kernel lies on the detector has hazard
  \eqn{\lambda_0}{lambda0}. With count detectors, hk is the expected number
  of detections per occasion and unit of effort.

  Integrals use adaptive Gauss-Kronrod quadrature (41-point rule, at most
  100 subintervals, absolute tolerance 1e-8, relative tolerance 1e-6). A
  polygon integral nests one such integral over y inside one over x. When
  the non-convex path runs out of subintervals (its integrand is
  discontinuous) the estimate is returned all the same.
}
\value{
  A list of three numeric vectors:
  \item{H}{length C: the normalising integral \eqn{H_c}{H[c]} of each
    parameter row.}
  \item{gk}{length C K M: the probability of at least one detection,
    \code{1 - exp(-hk)}.}
  \item{hk}{length C K M: the hazard.}
  \code{gk} and \code{hk} carry no dimensions; cell (c, k, m) is at position
  \code{c + C * ((k - 1) + K * (m - 1))} (1-based c, k, m), so that
  \code{array(hk, c(C, K, M))} indexes them as \code{[c, k, m]}. C K M must
  stay below \eqn{2^{31}}{2^31}.

  Errors: more than 4 columns in \code{gsbval} (\dQuote{bad gsbval matrix});
  the transect normalising integral not converging
  (\dQuote{err_code>0 in hintegral1DNRcpp}); and the checks below.
}
\section{Checks}{
  Before any work, on the calling thread, the call is refused with an
  error when
  \itemize{
    \item an argument cannot be converted: a scalar whose length is not 1
      (\dQuote{Expecting a single value: [extent=2].}), a type other than
      logical, integer, double, complex or raw (\dQuote{Not compatible
      with requested type: [type=character; target=double].}), or a vector
      where a matrix is expected (\dQuote{Not a matrix.});
    \item \code{gsbval} has more than 4 columns (\dQuote{bad gsbval
      matrix});
    \item \code{vertexStart} is empty, or C K M is \eqn{2^{31}}{2^31} or
      more;
    \item when there is anything to compute (C K M above 0), a detector's
      two entries of \code{vertexStart} are missing or \code{NA}, or its
      run reaches outside the rows of \code{vertices}. A polygon's run is
      read whenever it has a row; a transect's only when it has two rows
      or more (one segment). \code{vertices} and \code{maskPoints} need 2
      columns when they are read.
  }
  Apart from the conversion errors, the messages name the argument and
  give R's 1-based positions in it, for example \dQuote{vertexStart[1] = 0
  and vertexStart[2] = 7 give detector 1 the vertex rows 0 to 6 (0-based),
  outside the 5 rows of vertices}.

  Not checked: the values. \code{NA}, \code{NaN} and infinite coordinates
  or parameters are not refused, and neither are a non-positive
  \eqn{\sigma}{sigma}, an unclosed or self-intersecting polygon, or
  \code{convex = TRUE} for a polygon that a vertical line meets twice;
  such inputs give values without meaning. Runs may overlap or skip rows,
  and a run that is not read (an empty polygon, a transect of one vertex)
  gives a hazard of 0. The caller keeps polygons closed and simple, chooses
  \code{convex} to suit them, and gives \code{gsbval} the shape column
  that codes 15, 17 and 19 read (a missing column is read as 0).
}
\seealso{
  \code{\link{hdotpolycpp}} for the hazard summed over detectors and
  occasions; \code{\link{polygonhistoriescpp}}, which takes \code{H} and
  \code{hk} (or \code{gk}); \link{ravelkin-package} for how they fit
  together.
}
\examples{
# A 10 x 10 square, and a transect of two segments from (0, 5) by way of
# (5, 6) to (10, 5); half-normal hazard with two parameter rows, on a mask
# of 5 x 5 points.
square <- cbind(x = c(0, 10, 10, 0, 0), y = c(0, 0, 10, 10, 0))
line   <- cbind(x = c(0, 5, 10), y = c(5, 6, 5))
mask   <- as.matrix(expand.grid(x = seq(-5, 15, 5), y = seq(-5, 15, 5)))
gsbval <- cbind(lambda0 = c(1, 2), sigma = c(2, 4))

area <- makegkPolygoncpp(fncode = 14L, dimension = 2L, convex = TRUE,
                         grain = 1L, nthreads = 1L, gsbval = gsbval,
                         vertexStart = c(0L, 5L), vertices = square,
                         maskPoints = mask)
area$H                                   # 2 pi sigma^2 lambda0 per row
hk <- array(area$hk, c(2, 1, nrow(mask)))
round(hk[1, 1, ], 3)                     # row 1: about 1 at the centre (5, 5)

walk <- makegkPolygoncpp(14L, 1L, TRUE, 1L, 1L, gsbval, c(0L, 3L), line, mask)
walk$H                                   # sqrt(2 pi) sigma lambda0 per row

# Two squares, the second shifted by (10, 10): detector 2 is rows 6 to 10
# of the stacked vertices.
two <- makegkPolygoncpp(14L, 2L, TRUE, 1L, 1L, gsbval, c(0L, 5L, 10L),
                        rbind(square, square + 10), mask)
dim(array(two$hk, c(2, 2, nrow(mask))))
}
