# Argument conversion at the .Call boundary, and inputs that would make the
# routines read outside their storage.

square <- rectangle(0, 4, 0, 3)
points2 <- rbind(c(1, 1), c(5, 2))

test_that("argument conversion errors carry Rcpp's messages", {
  g <- cbind(1, 2)
  expect_error(makegk(g, c(0L, 5L), square, points2, fncode = c(14L, 15L)),
               "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(makegk(g, c(0L, 5L), square, points2, nthreads = integer(0)),
               "Expecting a single value: [extent=0].", fixed = TRUE)
  expect_error(makegk(matrix(c("1", "2"), 1), c(0L, 5L), square, points2),
               "Not compatible with requested type: [type=character; target=double].",
               fixed = TRUE)
  expect_error(makegk(g, list(0L, 5L), square, points2),
               "Not compatible with requested type: [type=list; target=integer].", fixed = TRUE)
  expect_error(makegk(c(1, 2), c(0L, 5L), square, points2), "Not a matrix.", fixed = TRUE)
  expect_error(hdot(points2, square, c(1, 1), 1L, c(0L, 5L), c(1, 2)), "Not a matrix.",
               fixed = TRUE)
  # R refuses a call with the wrong number of arguments.
  expect_error(.Call("_ravelkin_makegkPolygoncpp", 14L, 2L, TRUE, 1L, 1L, g, c(0L, 5L),
                     square, PACKAGE = "ravelkin"))
})

test_that("the first argument, in position order, that cannot be converted ends the call", {
  # The example that first showed the fault: fncode comes before maskPoints.
  expect_error(makegk(cbind(1, 2), c(0L, 5L), square, c(1, 2), fncode = c(1, 2)),
               "Expecting a single value: [extent=2].", fixed = TRUE)

  # Each argument has two unconvertible values whose messages never
  # coincide: the earlier argument of a pair gets the first, the later one
  # the second, and the call must fail with the earlier one's message,
  # whatever the kinds of the two arguments (scalar, vector or matrix, taken
  # by value or by reference).
  bad <- function(value, name) {
    if (name %in% scalar_args) list(c(1, 2), numeric(0))
    else if (is.matrix(value)) list(matrix("a"), c(1, 2))
    else list("a", list(1))
  }
  message_of <- function(name, args) {
    tryCatch({ call_routine(name, args); NA_character_ },
             error = function(e) conditionMessage(e))
  }
  bases <- list(makegkPolygoncpp = fixture_makegk(), hdotpolycpp = fixture_hdot(),
                polygonhistoriescpp = fixture_history("polygonhistoriescpp"),
                polygonhistories2cpp = fixture_history("polygonhistories2cpp"),
                polygonfxicpp = fixture_history("polygonfxicpp"))
  for (name in names(bases)) {
    args <- bases[[name]][names(formals(routine(name)))]  # in position order
    n <- length(args)
    values <- Map(bad, args, names(args))
    alone <- vapply(seq_len(n), function(i) {
      a <- args
      a[i] <- list(values[[i]][[1]])
      message_of(name, a)
    }, character(1))
    expect_false(anyNA(alone), label = paste(name, "refuses each bad argument alone"))
    pairs <- t(combn(n, 2))
    for (r in seq_len(nrow(pairs))) {
      i <- pairs[r, 1]
      j <- pairs[r, 2]
      a <- args
      a[i] <- list(values[[i]][[1]])
      a[j] <- list(values[[j]][[2]])
      expect_identical(message_of(name, a), alone[[i]],
                       label = sprintf("%s with arguments %d (%s) and %d (%s) bad", name,
                                       i, names(args)[i], j, names(args)[j]))
    }
  }
})

test_that("scalars are coerced as R coerces them, matrices converted to double", {
  g <- cbind(1, 2, 1.5)
  hr <- makegk(g, c(0L, 5L), square, points2, fncode = 15L)
  expect_identical(makegk(g, c(0L, 5L), square, points2, fncode = 15.9), hr)
  expect_false(identical(makegk(g, c(0L, 5L), square, points2, fncode = 16L), hr))
  # dimension 1.9 is 1: transects.
  line <- rbind(c(0, 0), c(4, 0))
  expect_identical(makegk(g, c(0L, 2L), line, points2, dimension = 1.9),
                   makegk(g, c(0L, 2L), line, points2, dimension = 1L))
  expect_identical(makegk(g, c(0, 5), square, points2, fncode = TRUE),
                   makegk(g, c(0L, 5L), square, points2, fncode = 1L))
  # An integer matrix where a numeric one is expected.
  expect_identical(makegk(g, c(0L, 5L), square, matrix(c(1L, 5L, 1L, 2L), 2), fncode = 15L),
                   makegk(g, c(0L, 5L), square, rbind(c(1, 1), c(5, 2)), fncode = 15L))
  # convex = NA is TRUE: on a C-shaped polygon the two paths differ.
  C <- rbind(c(0, 0), c(6, 0), c(6, 2), c(2, 2), c(2, 4), c(6, 4), c(6, 6), c(0, 6), c(0, 0))
  p <- rbind(c(4, 5))
  convex <- makegk(cbind(1, 1), c(0L, 9L), C, p, convex = TRUE)
  expect_identical(makegk(cbind(1, 1), c(0L, 9L), C, p, convex = NA), convex)
  expect_false(isTRUE(all.equal(makegk(cbind(1, 1), c(0L, 9L), C, p, convex = FALSE), convex)))
  expect_identical(hdot(p, C, matrix(1), 1L, c(0L, 9L), c(1, 1), convex = NA),
                   hdot(p, C, matrix(1), 1L, c(0L, 9L), c(1, 1), convex = TRUE))
})

# Runs the calls in a child process (see in_child) and checks that each
# either fails with an error matching its pattern or returns.
expect_refused_safely <- function(cases, setup) {
  results <- in_child(lapply(cases, `[[`, "call"), setup)
  if (is.null(results)) return(invisible())
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    got <- results[[i]]
    label <- paste(deparse(case$call), collapse = " ")
    if (is.null(case$error)) {
      expect(is.null(got$error), sprintf("%s failed: %s", label, got$error))
    } else {
      expect(!is.null(got$error) && grepl(case$error, got$error),
             sprintf("%s: expected an error matching '%s', got %s", label, case$error,
                     if (is.null(got$error)) "a value" else sprintf("'%s'", got$error)))
    }
  }
}

test_that("makegkPolygoncpp refuses inputs that point outside its arguments", {
  setup <- quote({
    sq <- cbind(c(0, 4, 4, 0, 0), c(0, 0, 3, 3, 0))
    line <- cbind(c(0, 4), c(0, 0))
    pts <- rbind(c(1, 1), c(5, 2))
    mk <- function(gsbval, starts, vertices, mask, dimension = 2L)
      ravelkin:::makegkPolygoncpp(14L, dimension, TRUE, 1L, 1L, gsbval, starts, vertices, mask)
  })
  cases <- list(
    list(call = quote(mk(cbind(1, 1), c(0L, 7L), sq, pts)), error = "vertexStart.*vertices"),
    list(call = quote(mk(cbind(1, 1), c(-1L, 4L), sq, pts)), error = "vertexStart.*vertices"),
    list(call = quote(mk(cbind(1, 1), c(0L, 5L, 6L), sq, pts)), error = "vertexStart.*vertices"),
    list(call = quote(mk(cbind(1, 1), c(9L, 10L), sq, pts)), error = "vertexStart.*vertices"),
    list(call = quote(mk(cbind(1, 1), c(0L, 5L, 2000000000L), sq, pts)),
         error = "vertexStart.*vertices"),
    list(call = quote(mk(cbind(1, 1), c(0L, 3L), line, pts, 1L)), error = "vertexStart.*vertices"),
    list(call = quote(mk(cbind(1, 1), c(-2L, 1L), line, pts, 1L)), error = "vertexStart.*vertices"),
    list(call = quote(mk(cbind(1, 1), c(0L, NA), sq, pts)), error = "vertexStart.*NA"),
    list(call = quote(mk(cbind(1, 1), c(NA, 5L), sq, pts)), error = "vertexStart.*NA"),
    list(call = quote(mk(cbind(1, 1), integer(0), sq, pts)), error = "vertexStart"),
    list(call = quote(mk(cbind(1, 1), c(0L, 5L), sq[, 1, drop = FALSE], pts)),
         error = "vertices.*2 columns"),
    list(call = quote(mk(cbind(1, 1), c(0L, 5L), sq, pts[, 1, drop = FALSE])),
         error = "maskPoints.*2 columns"),
    list(call = quote(mk(cbind(1, 1), c(0L, 2L), line[, 1, drop = FALSE], pts, 1L)),
         error = "vertices.*2 columns"),
    list(call = quote(mk(cbind(1, 1), c(0L, 5L), matrix(0, 0, 0), pts)), error = "vertexStart"),
    # gsbval rows x detectors x mask points must stay below 2^31, and the
    # check must hold where the product overflows 32 bits (2^32).
    list(call = quote(mk(matrix(1, 2^11, 2), 0:(2^10), matrix(0, 2^10 + 1, 2),
                         matrix(0, 2^10, 2))), error = "2147483647"),
    list(call = quote(mk(matrix(1, 2^12, 2), 0:(2^10), matrix(0, 2^10 + 1, 2),
                         matrix(0, 2^10, 2))), error = "2147483647"),
    # Accepted: runs that are never read, and empty products.
    list(call = quote(mk(cbind(1, 1), c(9L, 10L), line, pts, 1L)), error = NULL),
    list(call = quote(mk(cbind(1, 1), c(5L, 3L), line, pts, 1L)), error = NULL),
    list(call = quote(mk(cbind(1, 1), c(0L, 99L), sq, pts[0, , drop = FALSE])), error = NULL),
    list(call = quote(mk(cbind(1, 1)[0, , drop = FALSE], c(0L, 99L), sq, pts)), error = NULL),
    list(call = quote(mk(cbind(1, 1), 3L, matrix(0, 0, 1), pts[, 1, drop = FALSE])), error = NULL),
    # NA scalars, coordinates and parameters are used as they are.
    list(call = quote(ravelkin:::makegkPolygoncpp(NA_integer_, 2L, NA, NA_integer_, 2L,
                                                  cbind(1, 1), c(0L, 5L), sq, pts)),
         error = NULL),
    list(call = quote(ravelkin:::makegkPolygoncpp(14L, NA_integer_, FALSE, 1L, NA_integer_,
                                                  cbind(1, 1), c(0L, 5L), sq, pts)),
         error = NULL),
    list(call = quote(mk(cbind(NA, 1), c(0L, 5L), replace(sq, 3, NA), replace(pts, 2, NaN))),
         error = NULL),
    list(call = quote(mk(cbind(1, c(NA, -1)), c(0L, 2L), line, replace(pts, 4, NA), 1L)),
         error = NULL),
    # (An infinite sigma leaves the line normaliser unconverged.)
    list(call = quote(mk(cbind(1, c(1, Inf)), c(0L, 2L), line, pts, 1L)),
         error = "err_code>0 in hintegral1DNRcpp")
  )
  expect_refused_safely(cases, setup)
})

test_that("hdotpolycpp refuses inputs that point outside its arguments", {
  setup <- quote({
    sq <- cbind(c(0, 4, 4, 0, 0), c(0, 0, 3, 3, 0))
    line <- cbind(c(0, 4), c(0, 0))
    pts <- rbind(c(1, 1), c(5, 2))
    hd <- function(mask, vertices, effort, starts, detpar = c(1, 1), fncode = 14L,
                   flags = rep(1L, ncol(effort)), dimension = 2L)
      ravelkin:::hdotpolycpp(mask, vertices, effort, flags, starts, fncode, detpar, TRUE,
                             dimension, 1L, 1L)
  })
  cases <- list(
    # K comes from the rows of effort: vertexStart needs K + 1 entries.
    list(call = quote(hd(pts, sq, matrix(1, 2, 1), c(0L, 5L))), error = "vertexStart"),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), 0L)), error = "vertexStart"),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), integer(0))), error = "vertexStart"),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(0L, 6L))), error = "vertexStart.*vertices"),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(-3L, 5L))), error = "vertexStart.*vertices"),
    list(call = quote(hd(pts, line, matrix(1, 1, 1), c(1L, 3L), dimension = 1L)),
         error = "vertexStart.*vertices"),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(NA, 5L))), error = "vertexStart.*NA"),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(0L, NA))), error = "vertexStart.*NA"),
    list(call = quote(hd(pts, sq[, 1, drop = FALSE], matrix(1, 1, 1), c(0L, 5L))),
         error = "vertices.*2 columns"),
    list(call = quote(hd(pts[, 1, drop = FALSE], sq, matrix(1, 1, 1), c(0L, 5L))),
         error = "maskPoints.*2 columns"),
    # detpar must hold what the detection function reads.
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(0L, 5L), detpar = 1)), error = "detpar"),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(0L, 5L), detpar = numeric(0))),
         error = "detpar"),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(0L, 5L), detpar = c(1, 1), fncode = 15L)),
         error = "detpar"),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(0L, 5L), detpar = c(1, 1), fncode = 17L)),
         error = "detpar"),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(0L, 5L), detpar = c(1, 1), fncode = 19L)),
         error = "detpar"),
    list(call = quote(hd(pts, sq, matrix(0, 0, 1), integer(0), detpar = c(1, 1), fncode = 15L)),
         error = "detpar"),
    # Accepted.
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(0L, 5L), detpar = c(1, 1), fncode = 18L)),
         error = NULL),
    list(call = quote(hd(pts, sq, matrix(1, 1, 1), c(0L, 5L), detpar = c(1, 1), fncode = 16L)),
         error = NULL),
    list(call = quote(hd(pts, line, matrix(1, 1, 1), c(7L, 8L), dimension = 1L)), error = NULL),
    list(call = quote(hd(pts[0, , drop = FALSE], sq, matrix(1, 1, 1), c(0L, 99L))), error = NULL),
    list(call = quote(hd(pts, sq, matrix(0, 0, 2), integer(0))), error = NULL),
    list(call = quote(ravelkin:::hdotpolycpp(pts, sq, matrix(NA_real_, 1, 2), c(NA, 1L),
                                             c(0L, 5L), NA_integer_, c(1, NA), NA,
                                             NA_integer_, NA_integer_, 2L)),
         error = NULL)
  )
  expect_refused_safely(cases, setup)
})
