# Malformed calls of the five routines, generated from a fixed seed. Each is
# a valid fixture call (helper-reliability.R) with one argument, sometimes
# two, broken in one of these ways:
#   index      an element of an index or count set to a value outside the
#              range it addresses (negative, NA, one past the end, the
#              largest int, ...)
#   short      a vector cut below its layout, or lengthened
#   shape      a matrix with rows or columns dropped, added or swapped
#   nonfinite  NaN, Inf or NA in coordinates and parameters
#   type       a value of the wrong type or length, or a matrix without dim
#   size       NA, negative or huge counts, codes and controls
# Every call records:
#   expect  "error"  the input must be refused;
#           "any"    it may be refused or accepted (the broken element may
#                    not be read);
#           "accept" it is valid, if odd (non-finite numbers, any thread
#                    count or code): it may be refused only with a
#                    documented message (a normalising integral that fails
#                    on a NaN parameter, an unknown code at a detection);
#           "value"  it is valid and must be accepted;
#   names   the arguments a refusal may name: the one broken and those
#           whose extent it is checked against.
# A refusal must name one of them or be a documented message.

documented_messages <- c(
  "bad gsbval matrix", "Not a matrix.", "Expecting a single value: [extent=",
  "Not compatible with requested type: [type=",
  "negative binomN < 0 not allowed in C++ fn ", "unknown or invalid detection function",
  "err_code>0 in hintegral1DNRcpp")

documented_message <- function(message) {
  any(vapply(documented_messages, function(d) grepl(d, message, fixed = TRUE),
             logical(1)))
}

# A refusal message is acceptable when it names one of `names` (as a word)
# or contains a documented message.
acceptable_message <- function(message, names) {
  named <- any(vapply(names, function(n) grepl(paste0("\\b", n, "\\b"), message),
                      logical(1)))
  named || documented_message(message)
}

# The expectation of a call that breaks several arguments: the strictest
# refusal wins, else the loosest acceptance.
combined_expectation <- function(expects) {
  for (e in c("error", "any", "accept", "value")) if (e %in% expects) return(e)
}

# Arguments whose extent, or whose reading, each argument is checked against.
fuzz_partners <- local({
  geometry <- list(
    fncode = character(0), dimension = c("vertexStart", "vertices", "maskPoints"),
    convex = character(0), grain = character(0), nthreads = character(0),
    vertexStart = c("vertices", "maskPoints", "gsbval"),
    vertices = "vertexStart", maskPoints = c("vertexStart", "vertices", "gsbval"),
    gsbval = c("vertexStart", "maskPoints"))
  hdot <- list(
    maskPoints = c("vertexStart", "vertices"), vertices = "vertexStart",
    effort = c("vertexStart", "vertices", "maskPoints", "occasionFlags"),
    occasionFlags = c("vertexStart", "vertices", "maskPoints"),
    vertexStart = c("vertices", "maskPoints"), fncode = "detpar",
    detpar = character(0), convex = character(0),
    dimension = c("vertexStart", "vertices", "maskPoints"),
    grain = character(0), nthreads = character(0))
  counted <- c("captures", "parIndex", "positionStart", "weightColumn", "hazardColumn",
               "subsetOf", "binomN")
  used <- c("gsbval", "detArray", "H", "positionStart", "positions", "maskPoints",
            "hazardColumn", "hazardSum")
  history <- list(
    nIndividuals = counted, fncode = c("gsbval", "positions", "maskPoints"),
    grain = character(0), nthreads = character(0), logSumExp = character(0),
    logScale = character(0), cutoff = character(0), debug = character(0),
    binomN = c("captures", "parIndex", used),
    captures = c("parIndex", used),
    positions = "positionStart", positionStart = "positions",
    weightColumn = "maskWeight", detArray = "parIndex", H = "parIndex",
    gsbval = c("parIndex", "detArray", "H", "detection function"),
    spareMatrix = character(0),
    maskPoints = c("detArray", "maskWeight", "hazardSum", "subsetPoints"),
    maskWeight = "weightColumn", parIndex = used,
    effort = c(counted, used, "detArray"),
    hazardSum = "hazardColumn", hazardColumn = "hazardSum",
    subsetPoints = c("subsetStart", "maskWeight", "hazardSum", "detArray"),
    subsetStart = c("subsetPoints", "subsetOf", "maskWeight", "hazardSum", "detArray"),
    subsetOf = c("subsetStart", "maskWeight", "hazardSum", "detArray"))
  list(makegkPolygoncpp = geometry, hdotpolycpp = hdot, polygonhistoriescpp = history,
       polygonhistories2cpp = history, polygonfxicpp = history)
})

# The valid calls the malformed ones start from. The detector integrals get
# one or two mask points and one parameter row or occasion: an Inf
# parameter or coordinate can still drive the adaptive quadratures to their
# subdivision limit (a NaN no longer does), about a second per cell.
fuzz_bases <- function() {
  points <- function(a, rows) {
    a$maskPoints <- a$maskPoints[rows, , drop = FALSE]
    a
  }
  oneRow <- function(a) {
    a$gsbval <- a$gsbval[1, , drop = FALSE]
    a
  }
  # Summed hazard: one mask point, effort on one counted occasion only.
  oneOccasion <- function(a) {
    a$effort[, 2:3] <- c(0, 1, 0, 0)
    points(a, 1)
  }
  list(
    makegkPolygoncpp = list(polygons = oneRow(points(fixture_makegk(), c(1, 6))),
                            nonconvex = oneRow(points(fixture_makegk(convex = FALSE), 2)),
                            transects = oneRow(points(fixture_makegk(dimension = 1L),
                                                      c(1, 6)))),
    hdotpolycpp = list(polygons = oneOccasion(fixture_hdot()),
                       transects = oneOccasion(fixture_hdot(dimension = 1L, fncode = 15L))),
    polygonhistoriescpp = list(count = fixture_history("polygonhistoriescpp"),
                               exclusive = fixture_history("polygonhistoriescpp", TRUE)),
    polygonhistories2cpp = list(count = fixture_history("polygonhistories2cpp"),
                                exclusive = fixture_history("polygonhistories2cpp", TRUE)),
    polygonfxicpp = list(count = fixture_history("polygonfxicpp"),
                         exclusive = fixture_history("polygonfxicpp", TRUE)))
}

scalar_args <- c("fncode", "dimension", "convex", "grain", "nthreads", "nIndividuals",
                 "cutoff", "logSumExp", "logScale", "debug")

bad_ints <- c(-1L, -2L, 0L, 1L, 2L, 3L, 7L, NA, -2147483647L, 2147483647L, 1073741824L)
bad_doubles <- c(NaN, Inf, -Inf, NA, -1, 0, 1e308, -1e308, 5e-324)

# One random breakage of argument `arg` of a call. Returns the new value,
# the kind of breakage and what the call may do (`expect`, as above).
fuzz_break <- function(value, arg) {
  pick <- function(x) x[[sample.int(length(x), 1)]]
  wrong_type <- list("a", list(1), function() 1, globalenv(), NULL)
  if (arg %in% scalar_args) {
    kind <- pick(c("value", "value", "value", "length", "type"))
    if (kind == "value") {
      v <- if (arg == "cutoff") pick(as.list(bad_doubles)) else
        pick(c(as.list(bad_ints), list(NaN, 2.9, -0.5, 1e10, TRUE, NA_real_, Inf)))
      # The fixtures hold 3 individuals: more, or no count at all, is
      # refused; fewer read the same vectors with another layout. Any other
      # scalar (code, thread count, grain, flag, cutoff) takes any value.
      expect <- "accept"
      if (arg == "nIndividuals") {
        n <- suppressWarnings(as.integer(v))
        expect <- if (is.na(n) || n < 0L || n > 3L) "error" else "any"
      }
      return(list(value = v, kind = "size", expect = expect))
    }
    if (kind == "length") {
      v <- pick(list(integer(0), c(1L, 2L), rep(value, 3), numeric(0)))
      return(list(value = v, kind = "type", expect = "error"))
    }
    v <- pick(wrong_type)
    return(list(value = v, kind = "type", expect = "error"))
  }
  if (is.matrix(value)) {
    kind <- pick(c("nonfinite", "nonfinite", "shape", "shape", "shape", "type"))
    if (kind == "nonfinite" && is.double(value) && length(value) > 0) {
      value[sample.int(length(value), sample.int(min(3L, length(value)), 1))] <-
        pick(as.list(bad_doubles))
      return(list(value = value, kind = "nonfinite", expect = "accept"))
    }
    if (kind == "type") {
      v <- pick(list(as.vector(value), "a", list(1), NULL, as.data.frame(value),
                     matrix(as.character(value), nrow(value))))
      return(list(value = v, kind = "type", expect = "error"))
    }
    r <- nrow(value); k <- ncol(value)
    filler <- if (is.integer(value)) sample(bad_ints, 1) else pick(list(0, 1, -3, 0.5))
    v <- switch(pick(c("rows", "cols", "addrow", "addcol", "transpose", "empty")),
      rows = value[seq_len(sample.int(r + 1L, 1) - 1L), , drop = FALSE],
      cols = value[, seq_len(sample.int(k + 1L, 1) - 1L), drop = FALSE],
      addrow = rbind(value, matrix(filler, sample.int(3, 1), k)),
      addcol = cbind(value, matrix(filler, r, sample.int(3, 1))),
      transpose = t(value),
      empty = value[0, 0, drop = FALSE])
    return(list(value = v, kind = "shape", expect = "any"))
  }
  # Vectors.
  kind <- pick(c("index", "index", "index", "short", "short", "type"))
  if (!is.integer(value) && kind == "index") kind <- "nonfinite"
  n <- length(value)
  if (kind == "index" && n > 0) {
    at <- if (sample.int(4, 1) == 1) seq_len(n) else sample.int(n, 1)
    value[at] <- pick(as.list(c(bad_ints, n, n + 1L, max(value, 0L, na.rm = TRUE) + 1L)))
    return(list(value = value, kind = "index", expect = "any"))
  }
  if (kind == "nonfinite" && n > 0) {
    value[sample.int(n, 1)] <- pick(as.list(bad_doubles))
    return(list(value = value, kind = "nonfinite", expect = "accept"))
  }
  if (kind == "short" || n == 0) {
    v <- if (n > 0 && sample.int(3, 1) < 3) value[seq_len(sample.int(n, 1) - 1L)] else
      c(value, value[seq_len(min(n, 2L))], if (is.integer(value)) 0L else 0)
    return(list(value = v, kind = "short", expect = "any"))
  }
  v <- pick(list("a", list(1), NULL, as.numeric(value) + 0.7, as.complex(value),
                 as.logical(value), function() 1))
  # Logical, complex and double values are coerced; the rest is refused.
  refused <- is.character(v) || is.list(v) || is.null(v) || is.function(v)
  list(value = v, kind = "type", expect = if (refused) "error" else "any")
}

# Breakages known to hit an element the computation reads, so the input must
# be refused (not merely may be): made against the valid fixtures, whose
# first individual is detected at detector 1 on occasion 1 with parameter
# row 1, whose parameter row 2 is used by a detection at detector 2, and
# whose individuals use subset list 0 (1 and 3) and 1 (2). Then odd inputs
# that are valid and must be accepted, so that the checks refuse no more
# than what would be read outside an argument.
fuzz_targeted <- function(bases) {
  out <- list()
  add <- function(routine, base, arg, value, label, also = list(), expect = "error") {
    args <- bases[[routine]][[base]]
    if (is.function(value)) value <- value(args[[arg]], args)
    args[arg] <- list(value)
    args[names(also)] <- also
    out[[length(out) + 1L]] <<- list(
      routine = routine, base = base, args = args, broken = arg, kind = label,
      expect = expect, names = unique(c(arg, fuzz_partners[[routine]][[arg]])))
  }
  at <- function(i, v) function(x, args) { x[i] <- v; x }
  for (base in c("polygons", "nonconvex", "transects")) {
    add("makegkPolygoncpp", base, "vertexStart", at(1, -1L), "index")
    add("makegkPolygoncpp", base, "vertexStart", at(2, NA), "index")
    add("makegkPolygoncpp", base, "vertexStart", at(3, 2147483647L), "index")
    add("makegkPolygoncpp", base, "vertexStart", at(1, -2147483647L), "index")
    add("makegkPolygoncpp", base, "vertices", function(x, a) x[1:2, , drop = FALSE], "shape")
    add("makegkPolygoncpp", base, "vertices", function(x, a) x[, 1, drop = FALSE], "shape")
    add("makegkPolygoncpp", base, "gsbval", matrix(1, 2, 5), "shape")
    # More cells than 32-bit positions reach (60000 x 60000 x 2), with
    # little memory.
    add("makegkPolygoncpp", base, "gsbval", matrix(c(1, 2), 60000L, 2, byrow = TRUE), "size",
        also = list(vertexStart = rep(0L, 60001L)))
  }
  add("makegkPolygoncpp", "polygons", "maskPoints", function(x, a) x[, 1, drop = FALSE],
      "shape")
  add("makegkPolygoncpp", "polygons", "vertexStart", integer(0), "short")
  for (base in c("polygons", "transects")) {
    add("hdotpolycpp", base, "vertexStart", function(x, a) x[1:2], "short")
    add("hdotpolycpp", base, "vertexStart", at(2, 1000L), "index")
    add("hdotpolycpp", base, "vertexStart", at(1, NA), "index")
    add("hdotpolycpp", base, "vertices", function(x, a) x[, 1, drop = FALSE], "shape")
    add("hdotpolycpp", base, "effort", matrix(1, 5, 3), "shape")
    add("hdotpolycpp", base, "detpar", c(1, 2, 3, 4, 5), "short")
    add("hdotpolycpp", base, "detpar", 1, "short")
  }
  for (routine in history_routines) {
    subsets <- routine == "polygonhistories2cpp"
    for (base in c("count", "exclusive")) {
      exclusive <- base == "exclusive"
      add(routine, base, "nIndividuals", -1L, "size")
      add(routine, base, "nIndividuals", NA_integer_, "size")
      add(routine, base, "nIndividuals", 2147483647L, "size")
      add(routine, base, "nIndividuals", 1073741824L, "size")
      add(routine, base, "captures", function(x, a) x[1:2], "short")
      add(routine, base, "captures", at(1, NA), "index")
      add(routine, base, "captures", at(1, 2147483647L), "index")
      add(routine, base, "captures", at(1, -2147483647L), "index")
      add(routine, base, "parIndex", at(1, 3L), "index")
      add(routine, base, "parIndex", at(1, 2147483647L), "index")
      add(routine, base, "parIndex", at(1, NA), "index")
      add(routine, base, "parIndex", integer(0), "short")
      add(routine, base, "positionStart", at(1, -1L), "index")
      add(routine, base, "positionStart", at(1, NA), "index")
      add(routine, base, "positionStart", function(x, a) replace(x, 1, nrow(a$positions)),
          "index")
      add(routine, base, "positionStart", at(1, 2147483647L), "index")
      add(routine, base, "positionStart", integer(0), "short")
      add(routine, base, "positions", function(x, a) x[0, , drop = FALSE], "shape")
      add(routine, base, "positions", function(x, a) x[, 1, drop = FALSE], "shape")
      add(routine, base, "weightColumn", at(1, 2L), "index")
      add(routine, base, "weightColumn", at(1, -1L), "index")
      add(routine, base, "weightColumn", at(3, NA), "index")
      add(routine, base, "weightColumn", 0L, "short")
      add(routine, base, "maskWeight", function(x, a) x[1:3, , drop = FALSE], "shape")
      add(routine, base, "maskWeight", function(x, a) x[, 0, drop = FALSE], "shape")
      add(routine, base, "detArray", function(x, a) x[seq_len(length(x) - 2L)], "short")
      add(routine, base, "detArray", numeric(0), "short")
      add(routine, base, "gsbval", function(x, a) x[, 1, drop = FALSE], "shape")
      # Mask points past the detection arrays; the subsets visit only the
      # first six.
      if (!subsets) add(routine, base, "maskPoints", function(x, a) rbind(x, x), "shape")
      add(routine, base, "maskPoints", function(x, a) x[, 1, drop = FALSE], "shape")
      add(routine, base, "binomN", integer(0), "short")
      if (!exclusive) {
        # Parameter row 2 is used by a detection (exclusive data use row 1
        # only).
        add(routine, base, "H", function(x, a) x[1], "short")
        add(routine, base, "gsbval", function(x, a) x[1, , drop = FALSE], "shape")
        add(routine, base, "binomN", c(0L, 0L), "short")
        add(routine, base, "effort", matrix(1, 3, 3), "shape")
        add(routine, base, "effort", matrix(1, 2, 4), "shape")
      } else {
        add(routine, base, "captures", at(1, 3L), "index")
        add(routine, base, "captures", at(1, -3L), "index")
        add(routine, base, "hazardColumn", function(x, a) replace(x, 1, 2L), "index")
        add(routine, base, "hazardColumn", function(x, a) replace(x, 1, NA), "index")
        add(routine, base, "hazardColumn", function(x, a) x[1:2, , drop = FALSE], "shape")
        add(routine, base, "hazardColumn", function(x, a) x[, 1, drop = FALSE], "shape")
        add(routine, base, "hazardSum", function(x, a) x[1:5, , drop = FALSE], "shape")
        add(routine, base, "hazardSum", function(x, a) x[, 1, drop = FALSE], "shape")
        add(routine, base, "effort", matrix(1, 1, 3), "shape")
      }
      if (subsets) {
        add(routine, base, "subsetOf", at(1, 2L), "index")
        add(routine, base, "subsetOf", at(1, -1L), "index")
        add(routine, base, "subsetOf", at(2, NA), "index")
        add(routine, base, "subsetOf", function(x, a) x[1:2], "short")
        add(routine, base, "subsetPoints", at(1, 6L), "index")
        add(routine, base, "subsetPoints", at(1, -1L), "index")
        add(routine, base, "subsetPoints", at(7, NA), "index")
        add(routine, base, "subsetPoints", function(x, a) x[1:7], "short")
        add(routine, base, "subsetStart", at(1, -1L), "index")
        add(routine, base, "subsetStart", at(3, 10L), "index")
        add(routine, base, "subsetStart", at(2, NA), "index")
        add(routine, base, "subsetStart", at(3, 2147483647L), "index")
        add(routine, base, "subsetStart", 0L, "short")
      }
    }
  }

  # Valid, if odd: these must be accepted.
  ok <- function(routine, base, arg, value, label, also = list()) {
    add(routine, base, arg, value, label, also, expect = "value")
  }
  for (base in c("polygons", "nonconvex", "transects")) {
    # Runs that end before they start read no vertex, at the ends of the
    # int range too.
    ok("makegkPolygoncpp", base, "vertexStart", c(2147483647L, -2147483647L), "index")
    ok("makegkPolygoncpp", base, "vertexStart", c(0L, -2147483647L, -2147483647L), "index")
    ok("makegkPolygoncpp", base, "vertexStart", 0L, "short")
    ok("makegkPolygoncpp", base, "maskPoints", matrix(0, 0, 2), "shape",
       also = list(nthreads = 2L))
    ok("makegkPolygoncpp", base, "gsbval", matrix(0, 0, 3), "shape")
    ok("makegkPolygoncpp", base, "gsbval", matrix(0, 1, 0), "shape")
  }
  for (value in list(NA_integer_, -5L, 0L, 2147483647L)) {
    ok("makegkPolygoncpp", "polygons", "nthreads", value, "size")
    ok("makegkPolygoncpp", "transects", "grain", value, "size",
       also = list(nthreads = 2L))
    ok("makegkPolygoncpp", "polygons", "dimension", value, "size")
    ok("makegkPolygoncpp", "polygons", "fncode", value, "size")
    ok("hdotpolycpp", "polygons", "nthreads", value, "size")
  }
  ok("makegkPolygoncpp", "polygons", "convex", NA, "size")
  for (base in c("polygons", "transects")) {
    ok("hdotpolycpp", base, "vertexStart", c(2147483647L, -2147483647L, -2147483647L),
       "index")
    ok("hdotpolycpp", base, "effort", matrix(0, 0, 3), "shape")
    ok("hdotpolycpp", base, "effort", matrix(0, 2, 0), "shape")
    ok("hdotpolycpp", base, "effort", matrix(0, 2, 3), "shape")
    ok("hdotpolycpp", base, "occasionFlags", integer(0), "short")
    ok("hdotpolycpp", base, "maskPoints", matrix(0, 0, 2), "shape",
       also = list(nthreads = 2L))
  }
  for (routine in history_routines) {
    for (base in c("count", "exclusive")) {
      ok(routine, base, "nIndividuals", 0L, "size", also = list(nthreads = 2L))
      ok(routine, base, "maskPoints", function(x, a) x[0, , drop = FALSE], "shape",
         also = if (routine == "polygonhistories2cpp")
           list(subsetPoints = integer(0), subsetStart = c(0L, 0L, 0L)))
      ok(routine, base, "parIndex", function(x, a) x * 0L, "index")
      ok(routine, base, "spareMatrix", matrix(0, 0, 0), "shape")
      ok(routine, base, "positions", function(x, a) cbind(x, NaN), "shape")
      ok(routine, base, "hazardSum", function(x, a) cbind(x, 1), "shape")
      for (value in list(NA_integer_, -5L, 2147483647L)) {
        ok(routine, base, "nthreads", value, "size")
        ok(routine, base, "grain", value, "size", also = list(nthreads = 2L))
      }
      ok(routine, base, "cutoff", NaN, "nonfinite")
      ok(routine, base, "cutoff", Inf, "nonfinite")
    }
    # No detection: an unknown code is never evaluated.
    ok(routine, "count", "captures", function(x, a) x * 0L, "index",
       also = list(fncode = 13L))
    # Exclusive data read binomN[1] alone.
    ok(routine, "exclusive", "binomN", c(-5L, NA), "index")
  }
  # A list of subsetStart that ends before it starts is empty.
  ok("polygonhistories2cpp", "count", "subsetStart", c(0L, 6L, 2L), "index")
  out
}

# The whole list: the targeted breakages, then `random` random ones spread
# evenly over the routines, each on a base call chosen at random and run
# with 1, 2 or 4 threads; about a fifth break two arguments at once.
fuzz_calls <- function(seed = 20240611L, random = 320L) {
  bases <- fuzz_bases()
  targeted <- fuzz_targeted(bases)
  routines <- names(bases)
  withr::with_seed(seed, {
    rand <- lapply(seq_len(random), function(j) {
      routine <- routines[(j - 1L) %% length(routines) + 1L]
      base <- sample(names(bases[[routine]]), 1)
      args <- bases[[routine]][[base]]
      args$nthreads <- sample(c(1L, 2L, 4L), 1)
      broken <- sample(names(args), if (sample.int(5, 1) == 1) 2L else 1L)
      expects <- character(0)
      kinds <- character(0)
      names <- character(0)
      for (arg in broken) {
        b <- fuzz_break(args[[arg]], arg)
        args[arg] <- list(b$value)
        kinds <- c(kinds, b$kind)
        expects <- c(expects, b$expect)
        names <- c(names, arg, fuzz_partners[[routine]][[arg]])
      }
      list(routine = routine, base = base, args = args,
           broken = paste(broken, collapse = "+"), kind = paste(kinds, collapse = "+"),
           expect = combined_expectation(expects), names = unique(names))
    })
  })
  c(targeted, rand)
}

# One line that tells a call apart: routine, base, what was broken and how.
describe_call <- function(call) {
  sprintf("%s(%s) with %s broken (%s)", call$routine, call$base, call$broken, call$kind)
}
