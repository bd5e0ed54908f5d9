# Convexity, which the tests ask of the pieces search areas are cut into;
# the package itself needs no test of it (convex_pieces() builds convex
# pieces by construction).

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

# Signed turning angle at every vertex; they sum to 2 pi times the winding.
turning_angles <- function(v) {
  n <- nrow(v)
  previous <- c(n, seq_len(n - 1L))
  following <- c(seq_len(n)[-1], 1L)
  ux <- v[, 1] - v[previous, 1]; uy <- v[, 2] - v[previous, 2]
  wx <- v[following, 1] - v[, 1]; wy <- v[following, 2] - v[, 2]
  atan2(ux * wy - uy * wx, ux * wx + uy * wy)
}
