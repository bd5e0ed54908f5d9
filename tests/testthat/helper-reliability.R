# Small valid inputs for each of the five routines (every call takes
# milliseconds), and a runner that makes calls in child R processes, so that
# a call that crashes or hangs is seen as such instead of ending the test run.
# tools/valgrind.R sources this file too.

routine <- function(name) get(name, envir = asNamespace("ravelkin"), inherits = FALSE)

call_routine <- function(name, args) do.call(routine(name), args)

# Two 4 x 4 squares side by side, as closed polygons, or two open transects;
# a grid of 3 x `rows` mask points around them (six by default).
fixture_geometry <- function(transects = FALSE, rows = 2L) {
  square <- function(x0) cbind(x0 + c(0, 4, 4, 0, 0), c(0, 0, 4, 4, 0))
  mask <- as.matrix(expand.grid(x = c(1, 5, 9), y = seq(1, 3, length.out = rows)))
  dimnames(mask) <- NULL
  if (transects) {
    list(vertices = rbind(cbind(c(0, 4, 4), c(0, 0, 3)), cbind(c(6, 10), c(2, 2))),
         vertexStart = c(0L, 3L, 5L), maskPoints = mask)
  } else {
    list(vertices = rbind(square(0), square(6)), vertexStart = c(0L, 5L, 10L),
         maskPoints = mask)
  }
}

# Two parameter rows (lambda0, sigma, shape), enough for every code.
fixture_gsbval <- function() matrix(c(1, 0.5, 2, 3, 1.5, 2), 2)

fixture_makegk <- function(dimension = 2L, convex = TRUE, nthreads = 1L, fncode = 14L,
                           rows = 2L) {
  g <- fixture_geometry(transects = dimension == 1L, rows = rows)
  list(fncode = fncode, dimension = dimension, convex = convex, grain = 1L,
       nthreads = nthreads, gsbval = fixture_gsbval(), vertexStart = g$vertexStart,
       vertices = g$vertices, maskPoints = g$maskPoints)
}

fixture_hdot <- function(dimension = 2L, convex = TRUE, nthreads = 1L, fncode = 14L,
                         rows = 2L) {
  g <- fixture_geometry(transects = dimension == 1L, rows = rows)
  list(maskPoints = g$maskPoints, vertices = g$vertices,
       effort = matrix(c(1, 0.5, 0, 1, 2, 1), 2), occasionFlags = c(1L, 0L, 1L),
       vertexStart = g$vertexStart, fncode = fncode, detpar = c(1, 2, 1.5),
       convex = convex, dimension = dimension, grain = 1L, nthreads = nthreads)
}

# The shared history inputs: n = 3 individuals (times `copies`), S = 3
# occasions, K = 2 detectors, M = 6 mask points, C = 2 parameter rows;
# detection arrays from makegkPolygoncpp. Count data: Poisson counts, one
# detector not in use on one occasion, individual 3 removed after occasion 2.
# Exclusive data: one detector number per individual and occasion,
# individual 3 removed after occasion 2.
fixture_history_inputs <- function(exclusive = FALSE, fncode = 14L, copies = 1L) {
  g <- fixture_geometry()
  gsbval <- fixture_gsbval()
  d <- call_routine("makegkPolygoncpp", list(14L, 2L, TRUE, 1L, 1L, gsbval,
                                             g$vertexStart, g$vertices, g$maskPoints))
  S <- 3L; K <- 2L; M <- nrow(g$maskPoints); C <- nrow(gsbval)
  hk <- array(d$hk, c(C, K, M))
  each <- rep(1:3, copies) # the three individuals, repeated
  n <- length(each)
  parIndex <- array(1L, c(3, S, K))
  parIndex[2, 1, 1] <- parIndex[3, 3, 1] <- parIndex[1, 2, 2] <- 2L
  if (!exclusive) {
    binomN <- c(0L, 0L, 0L)
    counts <- array(c(1L, 0L, 2L, 0L, 1L, 0L, 1L, 1L, 0L,   # detector 1
                      0L, 2L, 1L, 1L, 0L, -1L, 0L, 1L, 0L), # detector 2
                    c(3, S, K))
    parIndex[2, 2, 1] <- 0L # individual 2, occasion 2, detector 1 not in use
    captures <- as.integer(counts[each, , ])
    detections <- abs(captures)
  } else {
    binomN <- -1L
    numbers <- matrix(c(1L, 2L, 0L, 0L, 1L, -2L, 2L, 0L, 1L), 3)
    captures <- as.integer(numbers[each, ])
    detections <- integer(n * S * K)
    for (x in seq_along(captures)) {
      if (captures[x] != 0L) detections[x + n * S * (abs(captures[x]) - 1L)] <- 1L
    }
  }
  parIndex <- as.integer(parIndex[each, , ])
  cells <- n * S * K
  positionStart <- as.integer(c(0, cumsum(detections))[seq_len(cells)])
  # Detection r (0-based) of the cell of individual i, occasion s, detector k
  # is recorded near the middle of detector k, at an offset set by r, s and
  # which of the three individuals i repeats.
  cell <- arrayInd(rep(seq_len(cells), detections), c(n, S, K))
  r <- sequence(detections[detections > 0]) - 1
  positions <- cbind(2 + 6 * (cell[, 3] - 1) + 0.5 * (cell[, 2] - 2) + 0.2 * r,
                     2 + 0.3 * (each[cell[, 1]] - 2))
  # Total hazard of an occasion per mask point, one column per parameter row.
  hazardSum <- cbind(colSums(hk[1, , ]), colSums(hk[2, , ]))
  hazardColumn <- matrix(c(0L, 1L, 0L, 0L, 0L, 1L, 1L, 0L, 0L), 3)[each, , drop = FALSE]
  list(nIndividuals = n, fncode = fncode, grain = 1L, nthreads = 1L, cutoff = 1e-30,
       binomN = binomN, captures = captures, positions = positions,
       positionStart = positionStart, weightColumn = c(0L, 1L, 0L)[each],
       detArray = d$hk, H = d$H, gsbval = gsbval, spareMatrix = matrix(0, 1, 1),
       maskPoints = g$maskPoints,
       maskWeight = cbind(rep(1, M), seq(0.5, 3, length.out = M)),
       parIndex = parIndex, effort = matrix(1, K, S), hazardSum = hazardSum,
       hazardColumn = hazardColumn)
}

# The argument list of one history routine, in its order.
fixture_history <- function(name, exclusive = FALSE, nthreads = 1L, fncode = 14L,
                            copies = 1L) {
  a <- fixture_history_inputs(exclusive, fncode, copies)
  a$nthreads <- nthreads
  switch(name,
    polygonhistoriescpp = c(a, list(debug = 0L)),
    polygonfxicpp = a,
    polygonhistories2cpp = c(a[1:4], list(logSumExp = TRUE, logScale = TRUE), a[-(1:4)],
                             list(subsetPoints = c(0:5, 1L, 3L, 4L),
                                  subsetStart = c(0L, 6L, 9L),
                                  subsetOf = rep(c(0L, 1L, 0L), copies),
                                  debug = 0L)))
}

history_routines <- c("polygonhistoriescpp", "polygonhistories2cpp", "polygonfxicpp")

# harness/tight.c, built once per R process with R CMD SHLIB (and so with
# the sanitizer flags of a sanitizer run); the path of its shared library.
# Its tight_copy() gives a vector whose data end where its malloc block
# does, so that a read past the end of even a short vector is seen by ASan
# and valgrind (R packs short vectors side by side in pages).
tight_library <- local({
  path <- NULL
  function() {
    if (is.null(path)) {
      dir <- tempfile("tight")
      dir.create(dir)
      source <- file.path(dir, "tight.c")
      file.copy(testthat::test_path("harness", "tight.c"), source)
      library <- file.path(dir, paste0("tight", .Platform$dynlib.ext))
      out <- system2(file.path(R.home("bin"), "R"),
                     c("CMD", "SHLIB", "-o", shQuote(library), shQuote(source)),
                     stdout = TRUE, stderr = TRUE)
      if (!file.exists(library)) stop("could not build tight.c:\n",
                                       paste(out, collapse = "\n"))
      path <<- library
    }
    path
  }
})

# The arguments of a call with every logical, integer and double vector
# replaced by its tight copy.
tight_args <- function(args) {
  if (!is.loaded("tight_copy")) dyn.load(tight_library())
  lapply(args, function(a) .Call("tight_copy", a))
}

# Runs calls (each a list of `routine` and `args`) in child R processes,
# `per_child` calls to a child, with tight copies of the arguments
# (tight_args). Each child notes a call before making it and
# its outcome after, so a child that dies or overruns `timeout` seconds
# names the call it was in; the calls after it go to a fresh child. Returns
# one row per call: outcome "value", "error" (with the message) or "crash"
# (the child died or hung in that call; `detail` tells which), and the
# seconds the call took.
run_in_children <- function(calls, per_child = 50L, timeout = 120) {
  skip_on_cran()
  dir <- tempfile("children")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    "calls <- readRDS(args[1]); log <- args[2]",
    "suppressPackageStartupMessages(library(ravelkin))",
    "ns <- asNamespace('ravelkin')",
    "dyn.load(args[3])",
    "tight <- function(args) lapply(args, function(a) .Call('tight_copy', a))",
    "note <- function(...) cat(..., '\\n', sep = '\\t', file = log, append = TRUE)",
    "for (j in seq_along(calls)) {",
    "  note('start', j)",
    "  time <- proc.time()[[3]]",
    "  r <- tryCatch(suppressWarnings({",
    "      do.call(get(calls[[j]]$routine, envir = ns), tight(calls[[j]]$args)); 'value'",
    "    }), error = function(e) c('error', conditionMessage(e)))",
    "  note('done', j, proc.time()[[3]] - time, gsub('[\\t\\n]', ' ', r))",
    "}"), script)
  outcome <- rep(NA_character_, length(calls))
  message <- rep(NA_character_, length(calls))
  detail <- rep(NA_character_, length(calls))
  seconds <- rep(NA_real_, length(calls))
  rscript <- file.path(R.home("bin"), "Rscript")
  tight <- tight_library()
  env <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  run <- function(which) {
    input <- file.path(dir, "calls.rds")
    log <- file.path(dir, "log.txt")
    errors <- file.path(dir, "stderr.txt")
    unlink(c(log, errors))
    saveRDS(calls[which], input)
    status <- suppressWarnings(system2(rscript, c("--vanilla", shQuote(script),
                                                  shQuote(input), shQuote(log),
                                                  shQuote(tight)),
                                       stdout = FALSE, stderr = errors, env = env,
                                       timeout = timeout))
    lines <- if (file.exists(log)) strsplit(readLines(log), "\t", fixed = TRUE) else list()
    started <- 0L
    for (l in lines) {
      j <- as.integer(l[2])
      if (l[1] == "start") started <- j
      if (l[1] == "done") {
        seconds[which[j]] <<- as.numeric(l[3])
        outcome[which[j]] <<- l[4]
        if (l[4] == "error") message[which[j]] <<- paste(l[-(1:4)], collapse = " ")
      }
    }
    # What the child printed on its way down: a sanitizer's report, or R's.
    said <- if (file.exists(errors)) readLines(errors, warn = FALSE) else character(0)
    key <- grep("runtime error|ERROR: AddressSanitizer|SUMMARY:|^Error|caught segfault",
                said, value = TRUE)
    list(status = status, started = started,
         said = paste(utils::head(c(key, utils::tail(said, 3)), 6), collapse = " | "))
  }
  pending <- seq_along(calls)
  while (length(pending) > 0) {
    batch <- utils::head(pending, per_child)
    r <- run(batch)
    finished <- !is.na(outcome[batch])
    if (all(finished) && r$status == 0L) {
      pending <- setdiff(pending, batch)
      next
    }
    # The child died or hung: in the call it had started and not finished,
    # or, having finished them all, on its way out.
    culprit <- if (r$started > 0L && !finished[r$started]) batch[r$started] else
      batch[max(which(finished), 1L)]
    how <- if (identical(r$status, 124L)) "hung (timeout)" else
      sprintf("died (exit status %s)", format(r$status))
    outcome[culprit] <- NA
    alone <- run(culprit)
    again <- is.na(outcome[culprit]) || alone$status != 0L
    outcome[culprit] <- "crash"
    detail[culprit] <- if (again)
      sprintf("%s in this call, also when run alone: %s", how, alone$said) else
      sprintf("%s in this call after the calls before it; not when run alone: %s",
              how, r$said)
    pending <- setdiff(pending, batch[seq_len(match(culprit, batch))])
  }
  data.frame(outcome = outcome, message = message, detail = detail, seconds = seconds,
             stringsAsFactors = FALSE)
}
