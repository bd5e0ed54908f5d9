\name{polygonhistories}
\alias{polygonhistories}
\alias{polygonhistoriescpp}
\alias{polygonhistories2cpp}
\alias{polygonfxicpp}
\title{Probabilities of capture histories with recorded positions}
\description{
  For every detected animal, the probability of its capture history,
  including the recorded position of each detection, given an activity
  centre at each mask point, weighted by the mask point's weight:
  \itemize{
    \item \code{polygonhistoriescpp}: the weighted sum over mask points;
    \item \code{polygonhistories2cpp}: the logarithm of that sum over a
      subset of mask points per animal, optionally accumulated on the log
      scale;
    \item \code{polygonfxicpp}: every term of the sum, one row per animal:
      the unnormalised density of the animal's activity centre over the mask.
  }
}
\usage{
polygonhistoriescpp(nIndividuals, fncode, grain, nthreads, cutoff, binomN,
                    captures, positions, positionStart, weightColumn,
                    detArray, H, gsbval, spareMatrix, maskPoints, maskWeight,
                    parIndex, effort, hazardSum, hazardColumn, debug)

polygonhistories2cpp(nIndividuals, fncode, grain, nthreads, logSumExp,
                     logScale, cutoff, binomN, captures, positions,
                     positionStart, weightColumn, detArray, H, gsbval,
                     spareMatrix, maskPoints, maskWeight, parIndex, effort,
                     hazardSum, hazardColumn, subsetPoints, subsetStart,
                     subsetOf, debug)

polygonfxicpp(nIndividuals, fncode, grain, nthreads, cutoff, binomN,
              captures, positions, positionStart, weightColumn, detArray, H,
              gsbval, spareMatrix, maskPoints, maskWeight, parIndex, effort,
              hazardSum, hazardColumn)
}
\arguments{
  \item{nIndividuals}{integer n, the number of detected animals: the length
    of the result (its rows for \code{polygonfxicpp}).}
  \item{fncode}{integer 14 to 19, the detection function whose value at a
    recorded position weights that position (codes as in
    \code{\link{makegkPolygoncpp}}, except 18: here the upper tail of a
    gamma distribution with shape z and scale \eqn{\sigma/z}{sigma/z}, which
    differs from the form integrated by \code{makegkPolygoncpp}). Other
    codes raise \dQuote{unknown or invalid detection function} once a
    position is weighted.}
  \item{grain, nthreads}{parallel controls over animals: below 2 threads
    everything runs in the calling thread.}
  \item{logSumExp}{logical (\code{polygonhistories2cpp}): add up the mask
    points through the largest term, which keeps the result finite when
    every term underflows.}
  \item{logScale}{logical (\code{polygonhistories2cpp}): multiply the
    probabilities as sums of logarithms. A mask point where a probability is
    0 gets the log value -1e10.}
  \item{cutoff}{number. On the natural scale, recorded-position factors are
    applied at a mask point only while its running product exceeds
    \code{cutoff}, which saves work where the probability is already
    negligible; 0 applies them wherever the product is positive. Not used
    with \code{logScale}.}
  \item{binomN}{integer vector, one count model per occasion (S entries):
    0 Poisson with mean effort x g; 1 binomial with \code{round(effort)}
    trials and probability g; 2 or more, binomial with that many trials and
    probability \eqn{1 - (1 - g)^{effort}}{1 - (1 - g)^effort}. Here g is
    the cell of \code{detArray}. A negative first element selects
    exclusive detectors (see Details) and the rest is not read; otherwise a
    negative element is an error. The probability of no detection in N
    trials multiplies 1 - p N times; beyond 65,536 trials it is taken as a
    power.}
  \item{captures}{integer vector. Count detectors: n x S x K counts, animal
    fastest, then occasion, then detector (\code{array(captures, c(n, S,
    K))}); a negative count at the last detector K marks the animal as
    removed after that occasion, and later occasions are ignored.
    Exclusive detectors: n x S entries, 0 for no detection on the occasion
    or the 1-based number of the detector where the animal was detected,
    negative if it was removed after that detection.}
  \item{positions}{numeric matrix, one row per detection, x in column 1 and
    y in column 2, in the units of \code{maskPoints}: where each detection
    was recorded (on the polygon, or on the transect line).}
  \item{positionStart}{integer vector, n x S x K like the count layout of
    \code{captures}: the 0-based row of \code{positions} holding the first
    recorded position of each (animal, occasion, detector) cell; the
    |count| positions of a cell occupy consecutive rows. Exclusive
    detectors read the cell of the detector where the animal was detected.
    Cells without detections are not read.}
  \item{weightColumn}{integer vector of n entries: the 0-based column of
    \code{maskWeight} used for each animal.}
  \item{detArray}{numeric vector, C x K x M like the \code{hk} (or
    \code{gk}) element of \code{\link{makegkPolygoncpp}}: the value that
    the count model reads as g (for Poisson counts, the hazard hk). It is
    also the divisor that turns the detection function at a recorded
    position into a density over the detector, so it must be \code{hk}
    whenever positions are weighted. Exclusive detectors read it as each
    detector's hazard.}
  \item{H}{numeric vector of C entries: the \code{H} element of
    \code{\link{makegkPolygoncpp}} for the same parameter rows.}
  \item{gsbval}{numeric matrix, C rows: the detection parameters
    (\eqn{\lambda_0}{lambda0}, \eqn{\sigma}{sigma}, shape) of each
    parameter row, the matrix that \code{detArray} was computed from. At
    least 2 columns (3 for codes 15, 17, 18 and 19).}
  \item{spareMatrix}{any numeric matrix; not read.}
  \item{maskPoints}{numeric matrix with M rows, x in column 1 and y in
    column 2.}
  \item{maskWeight}{numeric matrix, M rows by one column per group of
    animals: the weight of each mask point, for example density times cell
    area, or 1 to obtain plain sums.}
  \item{parIndex}{integer vector, n x S x K like the count layout of
    \code{captures}: the 1-based parameter row (of \code{gsbval},
    \code{H} and \code{detArray}) for each animal, occasion and detector;
    0 or less where the detector was not in use, which contributes no
    factor.}
  \item{effort}{numeric matrix, K rows by S columns: the effort of each
    detector on each occasion. K and S are taken from its dimensions.}
  \item{hazardSum}{numeric matrix, M rows by any number of columns
    (exclusive detectors only): the hazard on one occasion summed over all
    detectors, for an animal centred at each mask point.}
  \item{hazardColumn}{integer matrix, n rows by S columns (exclusive
    detectors only): the 0-based column of \code{hazardSum} for each animal
    and occasion.}
  \item{subsetPoints, subsetStart, subsetOf}{integer vectors
    (\code{polygonhistories2cpp}): lists of 0-based mask-point indices.
    List j (0-based) is \code{subsetPoints[(subsetStart[j + 1] + 1):subsetStart[j + 2]]};
    \code{subsetOf} gives the 0-based list of each animal. One list of all
    mask points is \code{subsetPoints = 0:(M - 1)}, \code{subsetStart =
    c(0, M)}, \code{subsetOf = rep(0, n)}.}
  \item{debug}{integer: above 0, with \code{nthreads} 1, print a line per
    animal and one per detector and mask point. For debugging only.}
}
\details{
  For animal i and mask point m, \eqn{P_i(m)}{P_i(m)} is the product over
  occasions s and detectors k in use of the probability of the observed
  count under the occasion's count model, times, for every detection, the
  density of its recorded position on the detector:
  \deqn{f = h(d) / I_k}{f = h(d) / I[k]}
  with h the detection function at the distance d from m to the position,
  and \eqn{I_k = hk \cdot H / \lambda_0}{I[k] = hk * H / lambda0} the
  integral of h over detector k. f is a density per unit area on polygons
  and per unit length on transects.

  \strong{Exclusive detectors} (\code{binomN[1] < 0}): an animal is
  detected at most once per occasion, at one detector. With T the
  occasion's summed hazard from \code{hazardSum}, an occasion without
  detection has probability \code{exp(-T)} and a detection at detector k
  has probability \code{(1 - exp(-T)) * effort * h / T}, h its cell of
  \code{detArray}.

  The sizes come from the matrices: K and S from \code{effort}, M from
  \code{maskPoints}, C from \code{gsbval}. Indices and lengths are
  checked against them before any work (see \sQuote{Checks}). On the
  natural scale long histories can underflow to 0; the log-scale form of
  \code{polygonhistories2cpp} does not.
}
\value{
  \code{polygonhistoriescpp}: a numeric vector of n values,
  \eqn{\sum_m w_i(m) P_i(m)}{sum over m of w_i(m) P_i(m)}, with
  \eqn{w_i}{w_i} the animal's column of \code{maskWeight}.

  \code{polygonhistories2cpp}: a numeric vector of n values, the logarithm
  of the same sum over the animal's subset of mask points (an empty subset
  gives \code{-Inf}).

  \code{polygonfxicpp}: a numeric matrix of n rows and M columns, element
  (i, m) = \eqn{w_i(m) P_i(m)}{w_i(m) P_i(m)}; row i sums to the value of
  \code{polygonhistoriescpp} for animal i, and divided by that sum it is
  the distribution of the animal's activity centre over the mask.

  Errors: \dQuote{negative binomN < 0 not allowed in C++ fn prwpolygon}
  (\code{prwpolygonfxi} for \code{polygonfxicpp}) for a negative count
  model on a later occasion; \dQuote{unknown or invalid detection
  function}; and the checks below.
}
\section{Checks}{
  Before any work, on the calling thread, the routines walk every history
  the way the computation will and refuse the call with an error at the
  first input that would make it read outside an argument:
  \itemize{
    \item arguments that cannot be converted (a scalar whose length is not
      1, a type other than logical, integer, double, complex or raw, a
      vector where a matrix is expected: \dQuote{Not a matrix.}), with the
      messages given in \code{\link{makegkPolygoncpp}};
    \item \code{nIndividuals} \code{NA} or negative; \code{binomN} empty,
      \code{NA} in its first element, or, for count detectors, without an
      element (or \code{NA}) for an occasion that is reached;
    \item \code{captures} or \code{parIndex} too short for a cell that is
      read, or \code{NA} there; an exclusive detector number outside 1 to
      K; a parameter row above the rows of \code{gsbval}; \code{detArray}
      too short for a parameter row, detector and mask point that are
      used; \code{H} without an entry for a parameter row that is used;
    \item for each detection: \code{positionStart} too short, \code{NA}
      or negative at its cell, or its |count| rows reaching past the rows
      of \code{positions}; \code{positions} or \code{maskPoints} with
      fewer than 2 columns; \code{gsbval} with fewer columns than the
      detection function reads (2, or 3 for codes 15, 17, 18 and 19);
    \item \code{weightColumn} shorter than n or not naming a column of
      \code{maskWeight}; \code{maskWeight} with fewer rows than the mask
      points used;
    \item exclusive detectors: \code{hazardColumn} smaller than n x S or
      not naming a column of \code{hazardSum}; \code{hazardSum} with
      fewer rows than the mask points used;
    \item \code{polygonhistories2cpp}: \code{subsetOf} shorter than n or
      not naming a list; a list whose \code{subsetStart} entries are
      \code{NA} or reach outside \code{subsetPoints}; an element of
      \code{subsetPoints} that is not a mask point (0 to M - 1).
  }
  The messages name the argument and give R's 1-based positions in it. A
  cell of \code{captures}, \code{parIndex} or \code{positionStart} is
  given as its position and as (animal, occasion, detector), 1-based, for
  example \dQuote{positionStart[20] = 11 with 1 position(s) reaches
  outside the 11 rows of positions (animal 2, occasion 1, detector 4)};
  for exclusive \code{captures}, an n x S array, as (animal, occasion).

  Only what the computation reads is checked, so the rest may hold
  anything: the occasions after an animal's removal, the cells of
  detectors not in use (\code{parIndex} 0 or less), \code{positionStart}
  where there is no detection, \code{binomN} after its first element for
  exclusive detectors, \code{hazardSum} and \code{hazardColumn} for count
  detectors, \code{spareMatrix}, and vector elements beyond the layouts.
  As K and S come from \code{effort} alone, an \code{effort} whose
  dimensions do not match the data goes unnoticed as long as the arrays
  are long enough for it: they are then read with the wrong layout.

  Not checked: the values. \code{NA}, \code{NaN} and infinite
  coordinates, parameters, weights and efforts are not refused; neither
  are recorded positions off their detector, positions shared between
  cells, counts above the number of binomial trials, or a
  \code{detArray} and \code{H} computed from another \code{gsbval}. The
  caller keeps \code{detArray} the \code{hk} element wherever positions
  are weighted, and \code{detArray}, \code{H} and \code{gsbval} of one
  call of \code{\link{makegkPolygoncpp}} (or of one row layout, see
  \link{ravelkin-package}). A detection function code outside 14 to 19 is
  reported only once a position is weighted, during the work.
}
\seealso{
  \code{\link{makegkPolygoncpp}} for \code{detArray} and \code{H};
  \link{ravelkin-package} for the likelihood they make up.
}
\examples{
# Two square search areas searched on two occasions, Poisson counts.
squares <- rbind(cbind(c(0, 10, 10, 0, 0), c(0, 0, 10, 10, 0)),
                 cbind(c(20, 30, 30, 20, 20), c(0, 0, 10, 10, 0)))
mask <- as.matrix(expand.grid(x = seq(-5, 35, 2.5), y = seq(-10, 20, 2.5)))
M <- nrow(mask)
gsbval <- cbind(lambda0 = 1, sigma = 4)
arrays <- makegkPolygoncpp(14L, 2L, TRUE, 1L, 1L, gsbval, c(0L, 5L, 10L),
                           squares, mask)

# Animal 1: twice in square 1 on occasion 1, once in square 2 on occasion 2.
# Animal 2: once in square 2 on occasion 2.
n <- 2L; S <- 2L; K <- 2L
captures <- array(0L, c(n, S, K))
captures[1, 1, 1] <- 2L
captures[1, 2, 2] <- 1L
captures[2, 2, 2] <- 1L
positions <- rbind(c(7, 4), c(8, 6),     # animal 1, occasion 1, square 1
                   c(22, 5),             # animal 1, occasion 2, square 2
                   c(26, 3))             # animal 2, occasion 2, square 2
positionStart <- array(0L, c(n, S, K))
positionStart[1, 1, 1] <- 0L
positionStart[1, 2, 2] <- 2L
positionStart[2, 2, 2] <- 3L

inputs <- list(cutoff = 0, binomN = c(0L, 0L), captures = as.vector(captures),
               positions = positions, positionStart = as.vector(positionStart),
               weightColumn = c(0L, 0L), detArray = arrays$hk, H = arrays$H,
               gsbval = gsbval, spareMatrix = matrix(0, 1, 1),
               maskPoints = mask, maskWeight = matrix(1, M, 1),
               parIndex = rep(1L, n * S * K), effort = matrix(1, K, S),
               hazardSum = matrix(0, M, 1), hazardColumn = matrix(0L, n, S))

p <- do.call(polygonhistoriescpp,
             c(list(nIndividuals = n, fncode = 14L, grain = 1L, nthreads = 1L),
               inputs, list(debug = 0L)))
logp <- do.call(polygonhistories2cpp,
                c(list(nIndividuals = n, fncode = 14L, grain = 1L, nthreads = 1L,
                       logSumExp = TRUE, logScale = TRUE),
                  inputs,
                  list(subsetPoints = 0:(M - 1L), subsetStart = c(0L, M),
                       subsetOf = c(0L, 0L), debug = 0L)))
all.equal(log(p), logp)

fxi <- do.call(polygonfxicpp,
               c(list(nIndividuals = n, fncode = 14L, grain = 1L, nthreads = 1L),
                 inputs))
all.equal(rowSums(fxi), p)
# Animal 1's most likely activity centre lies between its detections.
mask[which.max(fxi[1, ]), ]
}
