# Splitting a simple polygon into convex pieces, so that a non-convex search
# area can be integrated on the fast convex path of makegkPolygoncpp piece by
# piece: the hazard is an integral over the detector divided by a constant
# that does not depend on the polygon, so it adds up over non-overlapping
# pieces.
#
# The polygon is triangulated by ear clipping, then triangles are merged
# across their shared edges while the union stays convex (Hertel-Mehlhorn),
# which gives at most four times the fewest possible convex pieces.
#
# Polygons are two-column matrices of vertices, x then y, closed (last row
# repeating the first) or not, in either orientation.

# Relative tolerance below which a vertex counts as repeated (distance over
# the polygon's extent) or a turn as straight (sine of the turning angle).
# Rounding of coordinates is about 1e-16; anything this small has no area
# worth integrating.
geometry_tolerance <- 1e-12

# Shoelace area, positive when the vertices run counter-clockwise. A closing
# row repeating the first adds nothing, so closed and open runs agree.
polygon_signed_area <- function(polygon) {
  x <- polygon[, 1]
  y <- polygon[, 2]
  following <- c(seq_along(x)[-1], 1L)
  sum(x * y[following] - x[following] * y) / 2
}

# Whether the polygon is convex: once repeated and collinear vertices are
# dropped, every turn goes the same way and the boundary winds once round
# (which a pentagram, turning always the same way, does not). Fewer than
# three vertices left: FALSE.
is_convex_polygon <- function(polygon) {
  v <- drop_degenerate_vertices(polygon)
  if (nrow(v) < 3L) return(FALSE)
  turns <- turn_directions(v)
  same_way <- all(turns == 1L) || all(turns == -1L)
  same_way && abs(sum(turning_angles(v))) < 3 * pi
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

# Non-overlapping convex pieces whose union is the polygon: a list of closed,
# counter-clockwise matrices with columns x and y and no repeated or
# collinear vertices. A convex polygon comes back as one piece. Refuses
# (stop) anything but a finite two-column numeric matrix of a simple polygon
# with some area.
convex_pieces <- function(polygon) {
  v <- drop_degenerate_vertices(check_simple_polygon(polygon))
  if (polygon_signed_area(v) < 0) v <- v[rev(seq_len(nrow(v))), , drop = FALSE]
  pieces <- if (is_convex_polygon(v)) list(seq_len(nrow(v)))
            else merge_convex(triangulate_polygon(v), v)
  lapply(pieces, function(ring) close_polygon(drop_degenerate_vertices(v[ring, , drop = FALSE])))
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

close_polygon <- function(v) {
  v <- rbind(v, v[1, ])
  dimnames(v) <- list(NULL, c("x", "y"))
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

# Signed turning angle at every vertex; they sum to 2 pi times the winding.
turning_angles <- function(v) {
  n <- nrow(v)
  previous <- c(n, seq_len(n - 1L))
  following <- c(seq_len(n)[-1], 1L)
  ux <- v[, 1] - v[previous, 1]; uy <- v[, 2] - v[previous, 2]
  wx <- v[following, 1] - v[, 1]; wy <- v[following, 2] - v[, 2]
  atan2(ux * wy - uy * wx, ux * wx + uy * wy)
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

# Whether any two edges that share no vertex intersect or touch.
nonadjacent_edges_meet <- function(v) {
  n <- nrow(v)
  following <- c(seq_len(n)[-1], 1L)
  for (i in seq_len(n - 2L)) {
    last <- if (i == 1L) n - 1L else n
    if (i + 2L > last) next
    j <- seq.int(i + 2L, last)
    if (any(segments_meet(v[i, 1], v[i, 2], v[following[i], 1], v[following[i], 2],
                          v[j, 1], v[j, 2], v[following[j], 1], v[following[j], 2]))) {
      return(TRUE)
    }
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

# --- ear clipping -----------------------------------------------------------

# Triangles, as rows of vertex indices into v (an open counter-clockwise run
# with no repeated or collinear vertices), that tile the polygon. A vertex is
# an ear when it turns left and no other remaining vertex lies in or on its
# triangle, so that the new edge joining its neighbours runs inside the
# polygon and through no vertex. Clipping an ear changes only its
# neighbours' triangles, so ear status is cached and only theirs are
# recomputed; a vertex left straight by a clip bounds no area and is dropped
# without a triangle.
triangulate_polygon <- function(v) {
  ring <- seq_len(nrow(v))
  status <- vapply(seq_along(ring), function(k) ear_status(ring, k, v), "")
  triangles <- matrix(0L, 0L, 3L)
  at <- 1L
  while (length(ring) > 3L) {
    k <- next_clippable(status, at)
    if (is.na(k)) {
      # Removing a vertex can unblock a far triangle; look again at all.
      status <- vapply(seq_along(ring), function(k) ear_status(ring, k, v), "")
      k <- next_clippable(status, at)
      if (is.na(k)) {
        stop("the polygon could not be triangulated; is it simple?", call. = FALSE)
      }
    }
    m <- length(ring)
    if (status[k] == "ear") {
      triangles <- rbind(triangles, ring[c(cyclic(k - 1L, m), k, cyclic(k + 1L, m))])
    }
    ring <- ring[-k]
    status <- status[-k]
    m <- m - 1L
    # The clipped vertex's neighbours now sit at k - 1 and k.
    for (j in unique(c(cyclic(k - 1L, m), cyclic(k, m)))) {
      status[j] <- ear_status(ring, j, v)
    }
    at <- cyclic(k, m)
  }
  if (turn_direction(v[ring[1], 1], v[ring[1], 2], v[ring[2], 1], v[ring[2], 2],
                     v[ring[3], 1], v[ring[3], 2]) == 1L) {
    triangles <- rbind(triangles, ring)
  }
  unname(triangles)
}

cyclic <- function(k, m) (k - 1L) %% m + 1L

# The first ear or straight vertex from position `at` on, cyclically.
next_clippable <- function(status, at) {
  order <- cyclic(seq.int(at, length.out = length(status)), length(status))
  hit <- order[status[order] != "no"]
  if (length(hit)) hit[1] else NA_integer_
}

# "ear", "straight" (removable without a triangle) or "no" for the vertex at
# position k of the ring.
ear_status <- function(ring, k, v) {
  m <- length(ring)
  a <- ring[cyclic(k - 1L, m)]; b <- ring[k]; c <- ring[cyclic(k + 1L, m)]
  turn <- turn_direction(v[a, 1], v[a, 2], v[b, 1], v[b, 2], v[c, 1], v[c, 2])
  if (turn == 0L) return("straight")
  if (turn < 0L) return("no")
  others <- ring[-c(cyclic(k - 1L, m), k, cyclic(k + 1L, m))]
  px <- v[others, 1]; py <- v[others, 2]
  blocked <- orientation(v[a, 1], v[a, 2], v[b, 1], v[b, 2], px, py) >= 0 &
    orientation(v[b, 1], v[b, 2], v[c, 1], v[c, 2], px, py) >= 0 &
    orientation(v[c, 1], v[c, 2], v[a, 1], v[a, 2], px, py) >= 0
  if (any(blocked)) "no" else "ear"
}

# --- merging (Hertel-Mehlhorn) ----------------------------------------------

# Merges triangles (rows of vertex indices, counter-clockwise) across shared
# edges, in the order the triangles were made, whenever the union stays
# convex. Returns the pieces as vectors of vertex indices, counter-clockwise.
merge_convex <- function(triangles, v) {
  pieces <- lapply(seq_len(nrow(triangles)), function(t) triangles[t, ])
  owner <- seq_len(nrow(triangles))
  for (edge in shared_edges(triangles)) {
    p <- owner[edge$left]; q <- owner[edge$right]
    if (p == q) next
    merged <- splice_rings(pieces[[p]], pieces[[q]], edge$from, edge$to)
    if (any(turn_directions(v[merged, , drop = FALSE]) < 0L)) next
    pieces[[p]] <- merged
    pieces[q] <- list(NULL)
    owner[owner == q] <- p
  }
  Filter(Negate(is.null), pieces)
}

# Edges shared by two triangles: the triangle that runs from -> to (left)
# and the one that runs to -> from (right).
shared_edges <- function(triangles) {
  from <- as.vector(t(triangles))
  to <- as.vector(t(triangles[, c(2, 3, 1), drop = FALSE]))
  triangle <- rep(seq_len(nrow(triangles)), each = 3L)
  back <- match(paste(to, from), paste(from, to))
  keep <- which(!is.na(back) & triangle < triangle[back])
  lapply(keep, function(e) list(from = from[e], to = to[e], left = triangle[e],
                                right = triangle[back[e]]))
}

# The ring of two counter-clockwise pieces joined along the edge that runs
# from -> to in the first and to -> from in the second.
splice_rings <- function(first, second, from, to) {
  first <- rotate_to(first, to)     # to, ..., from
  second <- rotate_to(second, from) # from, ..., to
  c(first, second[-c(1L, length(second))])
}

rotate_to <- function(ring, start) {
  i <- match(start, ring)
  ring[cyclic(seq.int(i, length.out = length(ring)), length(ring))]
}
