\name{hdotpolycpp}
\alias{hdotpolycpp}
\title{Detection hazard summed over detectors and occasions}
\description{
  For every mask point, the total hazard of detection of an animal centred
  there: the hazard of each detector (as in \code{\link{makegkPolygoncpp}})
  times its effort, summed over all detectors and the occasions that count,
  for one set of detection parameters.
}
\usage{
hdotpolycpp(maskPoints, vertices, effort, occasionFlags, vertexStart, fncode,
            detpar, convex, dimension, grain, nthreads)
}
\arguments{
  \item{maskPoints}{numeric matrix with M rows, x in column 1 and y in column
    2.}
  \item{vertices, vertexStart}{the detectors' geometry, as in
    \code{\link{makegkPolygoncpp}}; \code{vertexStart} needs K + 1
    entries (see \sQuote{Checks}).}
  \item{effort}{numeric matrix, K rows (detectors) by S columns (occasions):
    the effort of detector k on occasion s, for example the number of times
    it was searched. Cells of 1e-10 or less (and NaN) contribute nothing.
    K and S are taken from its dimensions.}
  \item{occasionFlags}{integer vector of at least S entries: occasion s
    counts when its flag is greater than 0. When none of the first S flags
    is, every occasion counts. A shorter vector draws a warning for each
    missing flag, and an occasion without a flag counts only when every
    occasion does.}
  \item{fncode}{integer, the detection function, as in
    \code{\link{makegkPolygoncpp}}.}
  \item{detpar}{numeric vector of at most 4 values: \eqn{\lambda_0}{lambda0},
    \eqn{\sigma}{sigma} and, for codes 15, 17 and 19, the shape z or radius
    w. It is not padded: it must hold every value its detection function
    reads.}
  \item{convex, dimension}{as in \code{\link{makegkPolygoncpp}}: polygons
    (\code{dimension} not 1) on the convex or non-convex path, or transects
    (\code{dimension} = 1).}
  \item{grain, nthreads}{parallel controls, as in
    \code{\link{makegkPolygoncpp}}.}
}
\details{
  Value m is \deqn{hdot(m) = \sum_s \sum_k u_{ks} hk_k(m)}{hdot(m) = sum over counted occasions s and detectors k of u[k, s] * hk[k](m)}
  with \eqn{u_{ks}}{u[k, s]} the effort and \eqn{hk_k(m)}{hk[k](m)} the
  hazard of detector k. With Poisson counts an animal centred at m escapes
  detection altogether with probability \code{exp(-hdot(m))}, so the
  probability that it is detected at least once is
  \code{1 - exp(-hdot(m))}.

  A detector's hazard is the same on every occasion: it is integrated once
  per mask point, at the first counted occasion with effort, and weighted
  by the effort of each counted occasion. One column holding each
  detector's summed effort gives the same values up to rounding.
}
\value{
  A numeric vector of M values, the summed hazard of each mask point.

  Errors: more than 4 values in \code{detpar} (\dQuote{bad gsbval matrix});
  the transect normalising integral not converging
  (\dQuote{err_code>0 in hintegral1DNRcpp}); and the checks below.
}
\section{Checks}{
  Before any work, on the calling thread, the call is refused with an
  error when
  \itemize{
    \item an argument cannot be converted: a scalar whose length is not 1,
      a type other than logical, integer, double, complex or raw, or a
      vector where a matrix is expected (\dQuote{Not a matrix.}), with the
      messages given in \code{\link{makegkPolygoncpp}};
    \item \code{detpar} has more than 4 values (\dQuote{bad gsbval
      matrix}), or fewer than its detection function reads (2, or 3 for
      codes 15, 17 and 19);
    \item when there is at least one mask point, a detector that some
      counted occasion gives effort has its two entries of
      \code{vertexStart} missing or \code{NA}, or a run that reaches
      outside the rows of \code{vertices} (which runs are read: as in
      \code{\link{makegkPolygoncpp}}); \code{vertices} and
      \code{maskPoints} need 2 columns when they are read.
  }
  Apart from the conversion errors, the messages name the argument and
  give R's 1-based positions in it. An \code{occasionFlags} shorter than S
  is not an error: each missing flag draws the warning
  \dQuote{subscript out of bounds (index 2 >= vector size 2)}, the index
  being the occasion's 0-based number, and the call goes on.

  Not checked: the values. \code{NA}, \code{NaN} and infinite coordinates
  or parameters are not refused, nor is the geometry of the polygons (see
  \code{\link{makegkPolygoncpp}}); an effort not above 1e-10, negative or
  \code{NaN} included, contributes nothing. The run of a detector without
  effort on any counted occasion is not read, so it may be anything, and
  entries of \code{vertexStart} beyond K + 1 are ignored: the caller gives
  \code{effort} one row per detector.
}
\seealso{
  \code{\link{makegkPolygoncpp}}; \link{ravelkin-package}.
}
\examples{
square <- cbind(x = c(0, 10, 10, 0, 0), y = c(0, 0, 10, 10, 0))
mask <- as.matrix(expand.grid(x = seq(-5, 15, 5), y = seq(-5, 15, 5)))

# Searched on occasions 1 and 3, twice on occasion 3.
effort <- matrix(c(1, 0, 2), nrow = 1)
hdot <- hdotpolycpp(maskPoints = mask, vertices = square, effort = effort,
                    occasionFlags = c(1L, 1L, 1L), vertexStart = c(0L, 5L),
                    fncode = 14L, detpar = c(1, 2), convex = TRUE,
                    dimension = 2L, grain = 1L, nthreads = 1L)
round(1 - exp(-hdot), 3)      # probability of being detected at all

# Total effort 3: the same as 3 x the hazard from makegkPolygoncpp.
hk <- makegkPolygoncpp(14L, 2L, TRUE, 1L, 1L, cbind(1, 2), c(0L, 5L),
                       square, mask)$hk
all.equal(hdot, 3 * hk)

# Only occasion 1 counts: the hazard at the centre of the square (point 13).
hdotpolycpp(mask, square, effort, c(1L, 0L, 0L), c(0L, 5L), 14L, c(1, 2),
            TRUE, 2L, 1L, 1L)[13]
}
