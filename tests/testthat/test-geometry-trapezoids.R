# Splitting search areas into convex pieces: the pieces must tile the
# polygon exactly, each must suit the convex integration path, and their
# hazards must add up to the polygon's.

# Open vertex runs unless said otherwise. `rects` lists, for the shapes made
# of axis-parallel rectangles, non-overlapping rectangles c(x1, x2, y1, y2)
# that make them up; `mask` holds points inside, in a notch and well away.
# The random polygon: points sorted by angle round a centre, at random
# distances from it, bound a simple star-shaped polygon.
random_polygon <- with_seed(20240917L, {
  angle <- sort(runif(60, 0, 2 * pi))
  radius <- runif(60, 1, 4)
  cbind(5 + radius * cos(angle), 5 + radius * sin(angle))
})
star <- local({
  angle <- 0.3 + seq(0, 2 * pi, length.out = 15)[-15]
  radius <- rep(c(4, 1.5), 7)
  cbind(radius * cos(angle), radius * sin(angle))
})
l_shape <- cbind(c(0, 6, 6, 2, 2, 0), c(0, 0, 2, 2, 5, 5))
# The C and the comb open sideways, so that vertical lines meet them more
# than once: taken whole, the convex path would integrate them wrongly.
c_shape <- cbind(c(0, 5, 5, 2, 2, 5, 5, 0), c(0, 0, 2, 2, 4, 4, 6, 6))
comb <- cbind(c(0, 4, 4, 1, 1, 4, 4, 1, 1, 4, 4, 1, 1, 4, 4, 1, 1, 4, 4, 0),
              c(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9))
# The C-shape closed, with points along its edges, a repeated corner and a
# repeated point mid-edge.
c_cluttered <- cbind(c(0, 3, 3, 5, 5, 5, 2, 2, 2, 5, 5, 2, 0, 0, 0, 0),
                     c(0, 0, 0, 0, 2, 2, 2, 3, 4, 4, 6, 6, 6, 3, 1, 0))
shapes <- list(
  list(name = "rectangle", polygon = rectangle(0, 4, 0, 3),
       rects = list(c(0, 4, 0, 3)), mask = rbind(c(2, 1.5), c(4.5, 1), c(-4, 7))),
  list(name = "L-shape", polygon = l_shape,
       rects = list(c(0, 6, 0, 2), c(0, 2, 2, 5)),
       mask = rbind(c(1, 1), c(4, 4), c(3, 2.5), c(-4, 9))),
  list(name = "C-shape", polygon = c_shape,
       rects = list(c(0, 2, 0, 6), c(2, 5, 0, 2), c(2, 5, 4, 6)),
       mask = rbind(c(1, 3), c(4, 1), c(4, 3), c(6, 3), c(12, 3))),
  list(name = "C-shape, clockwise", polygon = c_shape[8:1, ],
       rects = list(c(0, 2, 0, 6), c(2, 5, 0, 2), c(2, 5, 4, 6)),
       mask = rbind(c(3, 5), c(3, 3), c(-4, 3))),
  list(name = "comb", polygon = comb,
       rects = c(list(c(0, 1, 0, 9)), lapply(c(0, 2, 4, 6, 8), function(y) c(1, 4, y, y + 1))),
       mask = rbind(c(3, 4.5), c(3, 5.5), c(0.5, 0.5), c(9, 4.5))),
  list(name = "collinear and repeated vertices", polygon = c_cluttered,
       rects = list(c(0, 2, 0, 6), c(2, 5, 0, 2), c(2, 5, 4, 6)),
       mask = rbind(c(1, 3), c(4, 3), c(-4, 9))),
  list(name = "star", polygon = star, rects = NULL),
  list(name = "star, closed and clockwise", polygon = rbind(star, star[1, ])[15:1, ],
       rects = NULL),
  list(name = "random simple polygon", polygon = random_polygon, rects = NULL)
)

closed <- function(polygon) {
  if (all(polygon[1, ] == polygon[nrow(polygon), ])) polygon else rbind(polygon, polygon[1, ])
}

# Points in the polygon's bounding box, and how many pieces hold each.
random_points <- function(polygon, n = 2000L) {
  with_seed(1L, cbind(runif(n, min(polygon[, 1]), max(polygon[, 1])),
                      runif(n, min(polygon[, 2]), max(polygon[, 2]))))
}
pieces_holding <- function(points, pieces) {
  Reduce(`+`, lapply(pieces, function(piece) point_in_polygon(points[, 1], points[, 2], piece)),
         0L)
}

test_that("convex pieces tile the polygon and suit the convex path", {
  for (shape in shapes) {
    pieces <- convex_pieces(shape$polygon)
    area <- abs(polygon_signed_area(shape$polygon))
    expect_equal(sum(vapply(pieces, polygon_signed_area, 0)), area,
                 tolerance = 1e-9, label = shape$name)
    for (piece in pieces) {
      expect_identical(colnames(piece), c("x", "y"), label = shape$name)
      expect_identical(piece[1, ], piece[nrow(piece), ], label = shape$name)
      expect_true(is_convex_polygon(piece), label = shape$name)
      expect_gt(polygon_signed_area(piece), 0)
      # two vertical sides: the convex path sees the same two edges at every x
      expect_identical(piece[1, 1], piece[4, 1], label = shape$name)
      expect_identical(piece[2, 1], piece[3, 1], label = shape$name)
    }
    points <- random_points(shape$polygon)
    inside <- point_in_polygon(points[, 1], points[, 2], closed(shape$polygon))
    expect_identical(pieces_holding(points, pieces), as.integer(inside),
                     label = shape$name)
  }
})

test_that("a rectangle is one piece, and other shapes one piece per slab and span", {
  hexagon <- cbind(c(2, 1, -1, -2, -1, 1), c(0, 2, 2, 0, -2, -2))
  cases <- list(
    list(polygon = rectangle(0, 4, 0, 3, clockwise = TRUE), pieces = 1L),
    list(polygon = hexagon, pieces = 3L),
    list(polygon = rbind(c(0, 0), c(2, 0), c(2, 0), c(4, 0), c(4, 3), c(0, 3), c(0, 1.5)),
         pieces = 1L),
    # a C opening to the right: three slabs, the middle one holding two arms
    list(polygon = cbind(c(0, 3, 3, 1, 1, 3, 3, 0), c(0, 0, 1, 1, 2, 2, 3, 3)), pieces = 3L)
  )
  for (case in cases) {
    pieces <- convex_pieces(case$polygon)
    expect_length(pieces, case$pieces)
    expect_equal(sum(vapply(pieces, polygon_signed_area, 0)),
                 abs(polygon_signed_area(case$polygon)))
  }
})

test_that("hazards summed over the pieces equal the closed form of the whole polygon", {
  lambda0 <- 2
  sigma <- 1.5
  for (shape in Filter(function(s) !is.null(s$rects), shapes)) {
    pieces <- convex_pieces(shape$polygon)
    vertexStart <- c(0L, cumsum(vapply(pieces, nrow, 0L)))
    d <- makegk(cbind(lambda0, sigma), vertexStart, do.call(rbind, pieces), shape$mask,
                convex = TRUE)
    # One parameter row: hk is laid out piece by piece within each mask point.
    hk <- colSums(matrix(d$hk, nrow = length(pieces)))
    expected <- Reduce(`+`, lapply(shape$rects, function(r) {
      hn_rectangle(lambda0, sigma, r[1], r[2], r[3], r[4], shape$mask[, 1], shape$mask[, 2])
    })) / (2 * pi * sigma^2)
    expect_within(hk, expected, rel = 1e-6)
  }
})

test_that("convex_pieces refuses what is not a simple polygon", {
  cases <- list(
    list(polygon = cbind(c(0, 2, 2, 0), c(0, 2, 0, 2)), error = "crosses or touches itself"),
    list(polygon = cbind(c(0, 1, 2, 0), c(0, 1, 2, 0)), error = "at least three vertices"),
    list(polygon = cbind(c(0, 1, 1), c(0, 0, 0)), error = "at least three vertices"),
    list(polygon = cbind(c(0, 1, NA), c(0, 0, 1)), error = "finite"),
    list(polygon = cbind(0:2, 0:2, 0:2), error = "two columns"),
    list(polygon = data.frame(x = c(0, 1, 1), y = c(0, 0, 1)), error = "numeric matrix")
  )
  for (case in cases) {
    expect_error(convex_pieces(case$polygon), case$error)
  }
})

test_that("polygon_self_intersects flags crossings, touchings and overlaps only", {
  cases <- list(
    list(name = "square", polygon = rectangle(0, 4, 0, 3), expected = FALSE),
    list(name = "triangle", polygon = cbind(c(0, 1, 0), c(0, 0, 1)), expected = FALSE),
    list(name = "C with collinear and repeated vertices", polygon = c_cluttered,
         expected = FALSE),
    list(name = "comb", polygon = comb, expected = FALSE),
    list(name = "bow-tie", polygon = cbind(c(0, 2, 2, 0), c(0, 2, 0, 2)), expected = TRUE),
    # A vertex lying on an edge that does not end at it.
    list(name = "vertex on an edge", polygon = cbind(c(0, 4, 4, 2, 3, 0), c(0, 0, 4, 0, 4, 4)),
         expected = TRUE),
    # Two vertices at the same place, not consecutive.
    list(name = "pinched", polygon = cbind(c(0, 2, 4, 4, 2, 0), c(0, 2, 0, 4, 2, 4)),
         expected = TRUE),
    # An edge running back over the one before it.
    list(name = "spike", polygon = cbind(c(0, 4, 4, 2, 2, 2, 0), c(0, 0, 4, 4, 6, 4, 4)),
         expected = TRUE),
    list(name = "pentagram", polygon = cbind(cos(0:4 * 4 * pi / 5), sin(0:4 * 4 * pi / 5)),
         expected = TRUE),
    list(name = "segment", polygon = cbind(c(0, 1, 0), c(0, 1, 0)), expected = TRUE)
  )
  for (case in cases) {
    expect_identical(polygon_self_intersects(case$polygon), case$expected, label = case$name)
  }
  # A long digitised ring, and the same with one vertex pushed across the
  # edges half the ring away: only pairs overlapping in x are tested, in
  # batches, so the crossing must be found whichever batch holds it.
  angle <- 2 * pi * (0:999) / 1000
  ring <- cbind(cos(angle), sin(angle) * 0.01)
  crossed <- ring
  crossed[250, 2] <- -0.02
  for (batch in c(1e6, 7)) {
    expect_false(nonadjacent_edges_meet(ring, batch), label = paste("ring, batch", batch))
    expect_true(nonadjacent_edges_meet(crossed, batch), label = paste("crossed, batch", batch))
  }
})

test_that("is_convex_polygon ignores collinear and repeated vertices, not winding", {
  cases <- list(
    list(polygon = rectangle(0, 4, 0, 3, clockwise = TRUE), expected = TRUE),
    list(polygon = rbind(c(0, 0), c(2, 0), c(2, 0), c(4, 0), c(4, 3), c(0, 3)), expected = TRUE),
    list(polygon = l_shape, expected = FALSE),
    list(polygon = star, expected = FALSE),
    # Turns always left but goes round twice.
    list(polygon = cbind(cos(0:4 * 4 * pi / 5), sin(0:4 * 4 * pi / 5)), expected = FALSE),
    list(polygon = cbind(c(0, 1, 2), c(0, 1, 2)), expected = FALSE)
  )
  for (case in cases) {
    expect_identical(is_convex_polygon(case$polygon), case$expected)
  }
})

test_that("polygon_signed_area is positive counter-clockwise, closed or not", {
  expect_identical(polygon_signed_area(rectangle(0, 4, 0, 3)), 12)
  expect_identical(polygon_signed_area(rectangle(0, 4, 0, 3, clockwise = TRUE)), -12)
  expect_identical(polygon_signed_area(l_shape), 18)
  expect_identical(polygon_signed_area(rbind(l_shape, l_shape[1, ])), 18)
})

# The decomposition this one replaced: every slab between consecutive vertex
# abscissae split into its trapezoids, none merged.
slab_pieces <- function(polygon) {
  v <- drop_degenerate_vertices(polygon)
  n <- nrow(v)
  following <- c(seq_len(n)[-1], 1L)
  x1 <- v[, 1]; y1 <- v[, 2]; x2 <- x1[following]; y2 <- y1[following]
  height <- function(e, x) y1[e] + (x - x1[e]) * (y2[e] - y1[e]) / (x2[e] - x1[e])
  cuts <- sort(unique(x1))
  unlist(lapply(seq_len(length(cuts) - 1L), function(j) {
    a <- cuts[j]; b <- cuts[j + 1L]
    spans <- which(pmin(x1, x2) <= a & pmax(x1, x2) >= b)
    spans <- spans[order(height(spans, (a + b) / 2))]
    lapply(seq(1L, length(spans) - 1L, by = 2L), function(p) cbind(
      x = c(a, b, b, a, a),
      y = c(height(spans[p], a), height(spans[p], b), height(spans[p + 1L], b),
            height(spans[p + 1L], a), height(spans[p], a))))
  }), recursive = FALSE)
}

test_that("the trapezoids grow linearly with the vertices and integrate as the slabs do", {
  # A digitised outline: a wavy closed curve of n vertices with jitter.
  outline <- function(n) with_seed(n, {
    angle <- 2 * pi * (seq_len(n) - 1) / n
    r <- 50 * (1 + 0.3 * cos(3 * angle) + 0.1 * sin(7 * angle)) + runif(n, -0.5, 0.5)
    cbind(r * cos(angle), r * sin(angle))
  })
  mask <- rbind(c(0, 0), c(40, 10), c(-60, 5), c(10, -70), c(100, 100))
  for (n in c(20L, 200L)) {
    polygon <- outline(n)
    pieces <- convex_pieces(polygon)
    slabs <- slab_pieces(polygon)
    expect_lte(length(pieces), 3L * n)
    expect_lte(length(pieces), length(slabs))
    points <- random_points(polygon)
    expect_identical(pieces_holding(points, pieces),
                     as.integer(point_in_polygon(points[, 1], points[, 2], closed(polygon))))
    hazard <- function(p) colSums(matrix(makegk(cbind(1, 20), c(0L, cumsum(vapply(p, nrow, 0L))),
                                               do.call(rbind, p), mask)$hk, nrow = length(p)))
    expect_within(hazard(pieces), hazard(slabs), rel = 1e-9, abs = 1e-15)
  }
})

test_that("cut trapezoids tile the polygon, fit their cells and merge within a cell", {
  cases <- list(
    list(name = "C-shape", polygon = c_shape * 10, size = 8),
    list(name = "star", polygon = star * 30, size = 16),
    list(name = "random polygon", polygon = random_polygon * 40, size = 32),
    list(name = "rectangle off the grid", polygon = rectangle(3.5, 203.5, -7, 93), size = 16))
  for (case in cases) {
    pieces <- trapezoid_bounds(convex_pieces(case$polygon))
    cut <- cut_trapezoids(pieces, case$size)
    runs <- trapezoid_vertices(cut)
    cutPieces <- lapply(seq_len(nrow(cut)), function(i) runs$vertices[5 * i - 4:0, ])
    expect_equal(sum(vapply(cutPieces, polygon_signed_area, 0)),
                 abs(polygon_signed_area(case$polygon)), tolerance = 1e-12, label = case$name)
    expect_true(all(cut[, "b"] - cut[, "a"] <= case$size), label = case$name)
    expect_true(all(pmax(cut[, "ua"], cut[, "ub"]) - pmin(cut[, "la"], cut[, "lb"]) <=
                      case$size * (1 + 1e-12)), label = case$name)
    points <- random_points(closed(case$polygon), 3000L)
    inside <- point_in_polygon(points[, 1], points[, 2], closed(case$polygon))
    expect_identical(pieces_holding(points, cutPieces), as.integer(inside), label = case$name)
  }
  # a cell wholly inside is one piece however many slabs cross it
  fan <- cbind(c(0, 64, 64, 48, 32, 16, 0), c(0, 0, 64, 70, 64, 70, 64))
  cut <- cut_trapezoids(trapezoid_bounds(convex_pieces(fan)), 32)
  whole <- cut[, "a"] == 0 & cut[, "b"] == 32 & cut[, "la"] == 0 & cut[, "ua"] == 32
  expect_equal(sum(whole), 1L)
})

test_that("cut polylines keep the line and its length in stretches of the given length", {
  line <- cbind(c(0, 30, 30, 100), c(0, 40, 90, 90))
  for (size in c(7, 50, 200)) {
    stretches <- cut_polyline(line, size, largest = 2 * size)
    lengths <- vapply(stretches, function(s) sum(segment_lengths(s)), 0)
    expect_equal(sum(lengths), sum(segment_lengths(line)))
    if (size < 100) expect_true(all(lengths <= size * (1 + 1e-12)))
    expect_equal(unname(stretches[[1]][1, ]), c(0, 0))
    for (j in seq_along(stretches)[-1])
      expect_equal(stretches[[j]][1, ], stretches[[j - 1L]][nrow(stretches[[j - 1L]]), ])
  }
})

test_that("search areas are checked in the order that names the fault", {
  utm <- c(512345.678, 5123456.789)
  cases <- list(
    list(name = "symmetric bow-tie", polygon = cbind(c(0, 2, 2, 0), c(0, 2, 0, 2)),
         error = "crosses or touches itself"),
    list(name = "bow-tie at UTM coordinates",
         polygon = cbind(c(0, 2, 2, 0) + utm[1], c(0, 2, 0, 2) + utm[2]),
         error = "crosses or touches itself"),
    list(name = "collinear", polygon = cbind(c(0, 1, 2), c(0, 1, 2)),
         error = "at least three vertices enclosing a positive area"),
    list(name = "two vertices", polygon = cbind(c(0, 1, 0), c(0, 1, 0)),
         error = "at least three vertices enclosing a positive area"))
  for (case in cases)
    expect_error(survey_detectors(list(case$polygon)), case$error, label = case$name)
  # a 1 mm square at UTM coordinates keeps its area: 1e-6 m^2 = 1e-10 ha
  tiny <- cbind(c(0, 0.001, 0.001, 0) + utm[1], c(0, 0, 0.001, 0.001) + utm[2])
  dets <- survey_detectors(list(tiny))
  expect_equal(abs(polygon_signed_area(dets$parts[[1]][[1]])), 1e-6, tolerance = 1e-6)
  expect_equal(integration_unit(dets, 1L)$size, 1e-6, tolerance = 1e-6)
})
