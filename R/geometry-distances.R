# Plane geometry for simulating surveys and building masks: point-in-polygon
# tests and distances from points to polylines. Vectorised over points.

# Whether points (x, y) lie inside a closed polygon (last vertex repeats the
# first), by the crossing-number rule. Points exactly on an edge may fall
# either way; they have probability zero in a simulation.
point_in_polygon <- function(x, y, polygon) {
  inside <- logical(length(x))
  for (i in seq_len(nrow(polygon) - 1L)) {
    x1 <- polygon[i, 1]; y1 <- polygon[i, 2]
    x2 <- polygon[i + 1L, 1]; y2 <- polygon[i + 1L, 2]
    straddles <- (y1 > y) != (y2 > y)
    crossing <- x < x1 + (x2 - x1) * (y - y1) / (y2 - y1)
    inside <- xor(inside, straddles & crossing)
  }
  inside
}

# Distance from each point (x, y) to the segment from (x1, y1) to (x2, y2).
distance_to_segment <- function(x, y, x1, y1, x2, y2) {
  dx <- x2 - x1; dy <- y2 - y1
  length2 <- dx * dx + dy * dy
  t <- if (length2 > 0) ((x - x1) * dx + (y - y1) * dy) / length2 else 0
  t <- pmin(pmax(t, 0), 1)
  sqrt((x - x1 - t * dx)^2 + (y - y1 - t * dy)^2)
}

# Distance from each point to the nearest segment of a polyline (a transect,
# or the boundary of a closed polygon).
distance_to_polyline <- function(x, y, polyline) {
  d <- rep(Inf, length(x))
  for (i in seq_len(nrow(polyline) - 1L)) {
    d <- pmin(d, distance_to_segment(x, y, polyline[i, 1], polyline[i, 2],
                                     polyline[i + 1L, 1], polyline[i + 1L, 2]))
  }
  d
}

# Segment lengths of a polyline.
segment_lengths <- function(polyline) {
  sqrt(diff(polyline[, 1])^2 + diff(polyline[, 2])^2)
}

# The nearest point of a polyline to each point (x, y), and the distance to
# it: a list with x, y and distance. Of two segments equally near, the
# earlier wins.
nearest_on_polyline <- function(x, y, polyline) {
  best <- rep(Inf, length(x))
  px <- x
  py <- y
  for (i in seq_len(nrow(polyline) - 1L)) {
    x1 <- polyline[i, 1]; y1 <- polyline[i, 2]
    dx <- polyline[i + 1L, 1] - x1; dy <- polyline[i + 1L, 2] - y1
    length2 <- dx * dx + dy * dy
    t <- if (length2 > 0) ((x - x1) * dx + (y - y1) * dy) / length2 else 0
    t <- pmin(pmax(t, 0), 1)
    nx <- x1 + t * dx
    ny <- y1 + t * dy
    d <- sqrt((x - nx)^2 + (y - ny)^2)
    nearer <- d < best
    best[nearer] <- d[nearer]
    px[nearer] <- nx[nearer]
    py[nearer] <- ny[nearer]
  }
  list(x = px, y = py, distance = best)
}
