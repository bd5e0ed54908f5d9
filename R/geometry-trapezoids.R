# Search areas as vertical trapezoids, so that a non-convex search area can
# be integrated on the fast convex path of makegkPolygoncpp piece by piece:
# the hazard is an integral over the detector divided by a constant that
# does not depend on the polygon, so it adds up over non-overlapping pieces.
#
# A trapezoid here has two vertical sides and is bounded above and below by
# single edges of the polygon. The convex path integrates over x an inner
# integral between the two edges crossed at x; within a trapezoid those are
# the same two edges for every x, so the outer integrand is smooth. Over a
# piece with a vertex inside its x-range it has a kink there, which the
# adaptive rule chases with many subdivisions.
#
# The decomposition is the trapezoidal one: a vertical cut runs up and down
# from each vertex only as far as the nearest edges, so a polygon of n
# vertices gives at most about 3n pieces (cutting the whole polygon at every
# vertex's x would give up to n^2).
#
# The adaptive rule samples an integrand at 41 points before it decides
# where to subdivide; over a piece hundreds of sigma across it can miss the
# kernel's peak altogether. Pieces larger than a few dozen sigma are
# therefore cut along a square grid before they are integrated
# (cut_trapezoids), and transects into stretches of the same length
# (cut_polyline).
#
# Polygons are two-column matrices of vertices, x then y, closed (last row
# repeating the first) or not, in either orientation. Areas, turns and
# crossings are computed relative to the polygon's first vertex, so that a
# small polygon at large coordinates (a plot of 1 mm^2 at UTM northings)
# keeps its digits.

# Relative tolerance below which a vertex counts as repeated (distance over
# the polygon's extent) or a turn as straight (sine of the turning angle).
# Rounding of coordinates is about 1e-16; anything this small has no area
# worth integrating.
geometry_tolerance <- 1e-12

# Shoelace area, positive when the vertices run counter-clockwise. A closing
# row repeating the first adds nothing, so closed and open runs agree.
polygon_signed_area <- function(polygon) {
  x <- polygon[, 1] - polygon[1, 1]
  y <- polygon[, 2] - polygon[1, 2]
  following <- c(seq_along(x)[-1], 1L)
  sum(x * y[following] - x[following] * y) / 2
}

# Whether the boundary crosses or touches itself: two edges that do not
# follow one another intersect or touch, or two that do fold back over each
# other. Repeated consecutive vertices (zero-length edges) and collinear ones
# are allowed. A boundary with fewer than three distinct vertices retraces
# itself and counts as self-intersecting.
polygon_self_intersects <- function(polygon) {
  v <- drop_repeated_vertices(polygon)
  n <- nrow(v)
  if (n < 3L) return(TRUE)
  folds_back(v) || nonadjacent_edges_meet(v)
}

# Non-overlapping vertical trapezoids whose union is the polygon: a list of
# closed, counter-clockwise matrices with columns x and y, bottom-left,
# bottom-right, top-right, top-left (a side may have length 0, making a
# triangle). A rectangle comes back as one piece. Refuses (stop) anything
# but a finite two-column numeric matrix of a simple polygon with some area.
#
# Between two consecutive vertex abscissae (a slab) inside and outside
# alternate between the edges crossing it. A trapezoid of the slab that has
# the same lower and upper edge as one of the slab before continues it: no
# vertex lies between those two edges at the cut (its edges would lie
# between them too), so the cut stops short of it. Runs of such slab
# trapezoids are merged into one. Each step works on all slabs at once,
# through the slabs each edge spans, so a boundary of many short edges
# decomposes in time about proportional to its vertices.
convex_pieces <- function(polygon) {
  v <- drop_degenerate_vertices(check_simple_polygon(polygon))
  n <- nrow(v)
  x1 <- v[, 1]
  y1 <- v[, 2]
  following <- c(seq_len(n)[-1], 1L)
  x2 <- x1[following]
  y2 <- y1[following]
  # Heights at a vertex's own abscissa are the vertex's y exactly.
  height <- function(e, x) ifelse(x == x1[e], y1[e], ifelse(x == x2[e], y2[e],
    y1[e] + (x - x1[e]) * (y2[e] - y1[e]) / (x2[e] - x1[e])))
  cuts <- sort(unique(x1))
  # every edge in every slab it spans (a vertical edge spans none), ordered
  # from below within each slab
  first <- match(pmin(x1, x2), cuts)
  span <- match(pmax(x1, x2), cuts) - first
  edge <- rep(seq_len(n), span)
  slab <- first[edge] + sequence(span) - 1L
  ordered <- order(slab, height(edge, (cuts[slab] + cuts[slab + 1L]) / 2))
  edge <- edge[ordered]
  slab <- slab[ordered]
  # inside lies between a slab's first and second edge, third and fourth...
  odd <- which(sequence(rle(slab)$lengths) %% 2L == 1L)
  lower <- edge[odd]
  upper <- edge[odd + 1L]
  slab <- slab[odd]
  # runs of consecutive slabs with the same two edges make one trapezoid
  ordered <- order(lower, upper, slab)
  lower <- lower[ordered]
  upper <- upper[ordered]
  slab <- slab[ordered]
  m <- length(slab)
  starts <- c(TRUE, lower[-1] != lower[-m] | upper[-1] != upper[-m] |
                      slab[-1] != slab[-m] + 1L)
  ends <- c(starts[-1], TRUE)
  a <- cuts[slab[starts]]
  b <- cuts[slab[ends] + 1L]
  lower <- lower[starts]
  upper <- upper[starts]
  la <- height(lower, a); lb <- height(lower, b)
  ua <- height(upper, a); ub <- height(upper, b)
  lapply(order(a, la), function(i) cbind(
    x = c(a[i], b[i], b[i], a[i], a[i]), y = c(la[i], lb[i], ub[i], ua[i], la[i])))
}

# The trapezoids as a matrix, one row each: a and b (the x of the left and
# right sides), la and lb (the lower edge's heights there), ua and ub (the
# upper edge's).
trapezoid_bounds <- function(pieces) {
  if (length(pieces) == 0L)
    return(matrix(numeric(0), 0L, 6L, dimnames = list(NULL, c("a", "b", "la", "lb", "ua", "ub"))))
  out <- matrix(vapply(pieces, function(p) c(p[1, 1], p[2, 1], p[1, 2], p[2, 2],
                                             p[4, 2], p[3, 2]), numeric(6)),
                ncol = 6L, byrow = TRUE)
  dimnames(out) <- list(NULL, c("a", "b", "la", "lb", "ua", "ub"))
  out
}

# Cuts every trapezoid wider or taller than `largest` along the lines x and
# y at multiples of `size`, into trapezoids that still have one lower and one
# upper edge: a horizontal grid line crossing a slanted edge becomes a side
# of the pieces it separates, so the pieces are also cut vertically where
# it crosses. The grid is fixed in space, so the pieces are the same
# whichever mask points they serve. Pieces of zero area are dropped.
cut_trapezoids <- function(bounds, size, largest = size) {
  big <- (bounds[, "b"] - bounds[, "a"] > largest) |
    (pmax(bounds[, "ua"], bounds[, "ub"]) - pmin(bounds[, "la"], bounds[, "lb"]) > largest)
  if (!any(big)) return(bounds)
  line <- function(x, xa, xb, ya, yb) ifelse(x == xa, ya, ifelse(x == xb, yb,
    ya + (x - xa) * (yb - ya) / (xb - xa)))
  cut <- lapply(which(big), function(i) {
    t <- bounds[i, ]
    a <- t[["a"]]; b <- t[["b"]]
    lower <- function(x) line(x, a, b, t[["la"]], t[["lb"]])
    upper <- function(x) line(x, a, b, t[["ua"]], t[["ub"]])
    bottom <- min(t[["la"]], t[["lb"]])
    top <- max(t[["ua"]], t[["ub"]])
    rows <- seq(floor(bottom / size), ceiling(top / size)) * size
    # where either edge crosses a horizontal grid line
    crossing <- function(ya, yb) {
      if (ya == yb) return(numeric(0))
      y <- rows[rows > min(ya, yb) & rows < max(ya, yb)]
      a + (y - ya) * (b - a) / (yb - ya)
    }
    xs <- sort(unique(c(a, b, seq(ceiling(a / size), floor(b / size)) * size,
                        crossing(t[["la"]], t[["lb"]]), crossing(t[["ua"]], t[["ub"]]))))
    xs <- xs[xs >= a & xs <= b]
    xa <- xs[-length(xs)]; xb <- xs[-1L]
    # within [xa, xb] neither edge crosses a grid line, so each is wholly
    # above or below a row's lo and hi: clip it to whichever bounds it
    j <- rep(seq_along(xa), each = length(rows) - 1L)
    lo <- rep(rows[-length(rows)], length(xa))
    hi <- rep(rows[-1L], length(xa))
    piece <- cbind(xa[j], xb[j], pmax(lower(xa)[j], lo), pmax(lower(xb)[j], lo),
                   pmin(upper(xa)[j], hi), pmin(upper(xb)[j], hi))
    piece[piece[, 2] > piece[, 1] &
            (piece[, 5] > piece[, 3] | piece[, 6] > piece[, 4]), , drop = FALSE]
  })
  cut <- do.call(rbind, cut)
  cut <- merge_within_cells(cut[(cut[, 5] - cut[, 3]) + (cut[, 6] - cut[, 4]) > 0, , drop = FALSE],
                            size)
  out <- rbind(bounds[!big, , drop = FALSE], cut)
  dimnames(out) <- list(NULL, c("a", "b", "la", "lb", "ua", "ub"))
  out
}

# The vertical cut through a vertex runs up and down to the nearest edges,
# which across a wide polygon can be far: cut into cells, a slab of the
# polygon leaves a strip in every cell it crosses. Within a cell, strips
# side by side that share their common side and whose lower and upper
# boundaries continue in straight lines are one trapezoid: merging them
# leaves interior cells whole and keeps the pieces near a point few.
merge_within_cells <- function(pieces, size) {
  cell <- cell_index(floor((pieces[, 1] + pieces[, 2]) / 2 / size),
                     floor((pmin(pieces[, 3], pieces[, 4]) + pmax(pieces[, 5], pieces[, 6])) / 2 / size))
  # only cells holding several strips can merge any
  shared <- duplicated(cell) | duplicated(cell, fromLast = TRUE)
  if (!any(shared)) return(pieces)
  alone <- pieces[!shared, , drop = FALSE]
  pieces <- pieces[shared, , drop = FALSE]
  cell <- cell[shared]
  n <- nrow(pieces)
  key <- function(x, lower, upper) paste(cell, sprintf("%.17g %.17g %.17g", x, lower, upper))
  following <- match(key(pieces[, 2], pieces[, 4], pieces[, 6]),
                     key(pieces[, 1], pieces[, 3], pieces[, 5]))
  slope <- function(ya, yb) (yb - ya) / (pieces[, 2] - pieces[, 1])
  lower <- slope(pieces[, 3], pieces[, 4])
  upper <- slope(pieces[, 5], pieces[, 6])
  straight <- function(s) abs(s - s[following]) <= 1e-9 * (1 + abs(s))
  following[!is.na(following)][!(straight(lower) & straight(upper))[!is.na(following)]] <- NA
  first <- setdiff(seq_len(n), following)
  last <- first
  while (any(more <- !is.na(following[last]))) last[more] <- following[last[more]]
  rbind(alone, cbind(pieces[first, 1], pieces[last, 2], pieces[first, 3], pieces[last, 4],
                     pieces[first, 5], pieces[last, 6]))
}

# One number per grid cell (column cx, row cy), exact for the cell counts
# of any survey on Earth in metres.
cell_index <- function(cx, cy) cx * 2^26 + cy

# The vertex runs of trapezoids as the routines take them: closed,
# counter-clockwise, five rows each.
trapezoid_vertices <- function(bounds) {
  n <- nrow(bounds)
  x <- rbind(bounds[, "a"], bounds[, "b"], bounds[, "b"], bounds[, "a"], bounds[, "a"])
  y <- rbind(bounds[, "la"], bounds[, "lb"], bounds[, "ub"], bounds[, "ua"], bounds[, "la"])
  list(vertices = cbind(as.vector(x), as.vector(y)),
       vertexStart = as.integer(5L * (0:n)))
}

# A polyline longer than `largest` cut into stretches of length `size` (the
# last one shorter), at multiples of it along the line from its first
# vertex; each stretch keeps the vertices within it.
cut_polyline <- function(polyline, size, largest = size) {
  along <- c(0, cumsum(segment_lengths(polyline)))
  total <- along[length(along)]
  if (total <= largest) return(list(polyline))
  ends <- c(seq(0, total, by = size), total)
  ends <- unique(ends[ends <= total])
  point_at <- function(s) {
    i <- min(findInterval(s, along, rightmost.closed = TRUE), nrow(polyline) - 1L)
    f <- if (along[i + 1L] > along[i]) (s - along[i]) / (along[i + 1L] - along[i]) else 0
    polyline[i, ] + f * (polyline[i + 1L, ] - polyline[i, ])
  }
  lapply(seq_len(length(ends) - 1L), function(j) {
    inner <- which(along > ends[j] & along < ends[j + 1L])
    piece <- rbind(point_at(ends[j]), polyline[inner, , drop = FALSE], point_at(ends[j + 1L]))
    dimnames(piece) <- list(NULL, c("x", "y"))
    piece
  })
}

# --- input checks -----------------------------------------------------------

check_simple_polygon <- function(polygon) {
  if (!is.matrix(polygon) || !is.numeric(polygon) || ncol(polygon) != 2L) {
    stop("a polygon must be a numeric matrix with two columns, x and y",
         call. = FALSE)
  }
  if (!all(is.finite(polygon))) {
    stop("a polygon's coordinates must all be finite", call. = FALSE)
  }
  storage.mode(polygon) <- "double"
  if (nrow(drop_degenerate_vertices(polygon)) < 3L) {
    stop("a polygon needs at least three vertices that are not all on one line",
         call. = FALSE)
  }
  if (polygon_self_intersects(polygon)) {
    stop("the polygon's boundary crosses or touches itself; ",
         "give a simple polygon (split it into separate polygons if need be)",
         call. = FALSE)
  }
  polygon
}

# --- vertex cleaning --------------------------------------------------------

# Drops vertices equal (to the tolerance) to the one before them, the
# closing row included; returns an open run.
drop_repeated_vertices <- function(polygon) {
  v <- unname(polygon[, 1:2, drop = FALSE])
  scale <- max(diff(range(v[, 1])), diff(range(v[, 2])), 0)
  repeated <- function(v) {
    previous <- c(nrow(v), seq_len(nrow(v) - 1L))
    sqrt((v[, 1] - v[previous, 1])^2 + (v[, 2] - v[previous, 2])^2) <=
      geometry_tolerance * scale
  }
  while (nrow(v) > 1L && any(drop <- repeated(v))) {
    # Keep one vertex of an all-equal run.
    if (all(drop)) drop[1] <- FALSE
    v <- v[!drop, , drop = FALSE]
  }
  v
}

# Drops repeated vertices, then collinear ones (straight on or folding back)
# one at a time, since dropping one can make its neighbour collinear.
drop_degenerate_vertices <- function(polygon) {
  v <- drop_repeated_vertices(polygon)
  while (nrow(v) >= 3L) {
    flat <- which(turn_directions(v) == 0L)
    if (length(flat) == 0L) break
    v <- drop_repeated_vertices(v[-flat[1], , drop = FALSE])
  }
  v
}

# --- turns and orientation --------------------------------------------------

# Cross product of (b - a) and (c - b): positive for a left turn at b.
turn_cross <- function(ax, ay, bx, by, cx, cy) {
  (bx - ax) * (cy - by) - (by - ay) * (cx - bx)
}

# Direction of the turn at b from a to c: 1 left, -1 right, 0 straight on or
# back (the sine of the angle within the tolerance).
turn_direction <- function(ax, ay, bx, by, cx, cy) {
  cross <- turn_cross(ax, ay, bx, by, cx, cy)
  lengths <- sqrt((bx - ax)^2 + (by - ay)^2) * sqrt((cx - bx)^2 + (cy - by)^2)
  ifelse(abs(cross) <= geometry_tolerance * lengths, 0L, as.integer(sign(cross)))
}

# The turn at every vertex of an open run, taken cyclically.
turn_directions <- function(v) {
  n <- nrow(v)
  previous <- c(n, seq_len(n - 1L))
  following <- c(seq_len(n)[-1], 1L)
  turn_direction(v[previous, 1], v[previous, 2], v[, 1], v[, 2],
                 v[following, 1], v[following, 2])
}

# --- self-intersection ------------------------------------------------------

# Whether any vertex's two edges run back over each other.
folds_back <- function(v) {
  n <- nrow(v)
  previous <- c(n, seq_len(n - 1L))
  following <- c(seq_len(n)[-1], 1L)
  straight <- turn_directions(v) == 0L
  backwards <- (v[, 1] - v[previous, 1]) * (v[following, 1] - v[, 1]) +
    (v[, 2] - v[previous, 2]) * (v[following, 2] - v[, 2]) < 0
  any(straight & backwards)
}

# Whether any two edges that share no vertex intersect or touch. Only edges
# whose bounding boxes overlap can meet: with the edges sorted by their
# left ends, those overlapping an edge in x follow it, up to the last whose
# left end is not beyond its right end. The pairs are tested in batches of
# about `batch`, so memory stays bounded however many overlap in x.
nonadjacent_edges_meet <- function(v, batch = 1e6) {
  n <- nrow(v)
  following <- c(seq_len(n)[-1], 1L)
  x1 <- v[, 1]; y1 <- v[, 2]; x2 <- v[following, 1]; y2 <- v[following, 2]
  left <- pmin(x1, x2); right <- pmax(x1, x2)
  low <- pmin(y1, y2); high <- pmax(y1, y2)
  sorted <- order(left)
  # for the k-th edge from the left, the edges k + 1 ... k + after[k]
  after <- pmax(findInterval(right[sorted], left[sorted]) - seq_len(n), 0L)
  group <- ceiling(cumsum(as.numeric(after)) / batch)
  for (ks in split(seq_len(n), group)) {
    k <- rep(ks, after[ks])
    if (length(k) == 0L) next
    i <- sorted[k]
    j <- sorted[k + sequence(after[ks])]
    near <- low[i] <= high[j] & low[j] <= high[i] & following[i] != j & following[j] != i
    i <- i[near]
    j <- j[near]
    if (any(segments_meet(x1[i], y1[i], x2[i], y2[i], x1[j], y1[j], x2[j], y2[j])))
      return(TRUE)
  }
  FALSE
}

# Side of c relative to the line through a and b: 1 left, -1 right, 0 on it.
orientation <- function(ax, ay, bx, by, cx, cy) {
  sign((bx - ax) * (cy - ay) - (by - ay) * (cx - ax))
}

# Whether p, known to be on the line through a and b, lies on the segment.
within_segment <- function(ax, ay, bx, by, px, py) {
  pmin(ax, bx) <= px & px <= pmax(ax, bx) & pmin(ay, by) <= py & py <= pmax(ay, by)
}

# Whether the closed segment p1 p2 meets each closed segment q1 q2.
segments_meet <- function(p1x, p1y, p2x, p2y, q1x, q1y, q2x, q2y) {
  o1 <- orientation(p1x, p1y, p2x, p2y, q1x, q1y)
  o2 <- orientation(p1x, p1y, p2x, p2y, q2x, q2y)
  o3 <- orientation(q1x, q1y, q2x, q2y, p1x, p1y)
  o4 <- orientation(q1x, q1y, q2x, q2y, p2x, p2y)
  (o1 * o2 < 0 & o3 * o4 < 0) |
    (o1 == 0 & within_segment(p1x, p1y, p2x, p2y, q1x, q1y)) |
    (o2 == 0 & within_segment(p1x, p1y, p2x, p2y, q2x, q2y)) |
    (o3 == 0 & within_segment(q1x, q1y, q2x, q2y, p1x, p1y)) |
    (o4 == 0 & within_segment(q1x, q1y, q2x, q2y, p2x, p2y))
}
