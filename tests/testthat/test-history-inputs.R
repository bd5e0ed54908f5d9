# Inputs of the history routines: indices and lengths that would make them
# read outside their arguments are refused with a message naming the
# argument; inputs whose unread parts are arbitrary are accepted. The calls
# run in child R processes, so that a crash fails a case instead of ending
# the test run.

# Runs each case, list(routine, args), in a child R process; a case that
# crashes or hangs its process is reported as "crash" and the next process
# carries on with the following case. Returns, per case, a list with status
# "value" (and value), "error" (and message) or "crash".
run_isolated <- function(cases) {
  dir <- tempfile("history-cases")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  saveRDS(cases, file.path(dir, "cases.rds"))
  script <- file.path(dir, "run.R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    "dir <- args[1]",
    "cases <- readRDS(file.path(dir, 'cases.rds'))",
    "suppressPackageStartupMessages(library(ravelkin))",
    "for (j in seq.int(as.integer(args[2]), length(cases))) {",
    "  writeLines(as.character(j), file.path(dir, 'current'))",
    "  case <- cases[[j]]",
    "  result <- tryCatch(",
    "    list(status = 'value',",
    "         value = do.call(.Call, c(list(case$routine, PACKAGE = 'ravelkin'),",
    "                                  case$args))),",
    "    error = function(e) list(status = 'error', message = conditionMessage(e)))",
    "  saveRDS(result, file.path(dir, paste0('result', j, '.rds')))",
    "}"), script)
  result_file <- function(j) file.path(dir, paste0("result", j, ".rds"))
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))
  first <- 1L
  while (first <= length(cases)) {
    system2(rscript, c(shQuote(script), shQuote(dir), first), env = libs,
            stdout = FALSE, stderr = FALSE, timeout = 120)
    pending <- which(!file.exists(result_file(seq_along(cases))))
    pending <- pending[pending >= first]
    if (!length(pending)) break
    current <- if (file.exists(file.path(dir, "current"))) {
      as.integer(readLines(file.path(dir, "current")))
    } else {
      NA_integer_
    }
    # the child died in case `current`; a child that ran nothing cannot help
    if (is.na(current) || current < first) break
    first <- current + 1L
  }
  lapply(seq_along(cases), function(j) {
    if (file.exists(result_file(j))) readRDS(result_file(j)) else list(status = "crash")
  })
}

routine_case <- function(routine, fx) {
  switch(routine,
    histories = list(routine = "_ravelkin_polygonhistoriescpp",
                     args = fx_args(fx, histories_arg_names)),
    histories2 = list(routine = "_ravelkin_polygonhistories2cpp",
                      args = fx_args(fx, histories2_arg_names, logSumExp = TRUE,
                                     logScale = TRUE)),
    fxi = list(routine = "_ravelkin_polygonfxicpp", args = fx_args(fx, fxi_arg_names)))
}

# Fixtures with every detector in use and no removals, so that every index
# the routines read is reached.
input_fixtures <- function() {
  count <- make_fixture(n = 3, S = 2, K = 2, M = 4, C = 2, fncode = 15L, binomN = 0L,
                        seed = 31, removal = FALSE, inactive = FALSE)
  exclusive <- make_fixture(n = 3, S = 2, K = 2, M = 4, C = 2, fncode = 15L,
                            binomN = -1L, seed = 32, removal = FALSE,
                            inactive = FALSE)
  stopifnot(any(count$captures > 0), any(exclusive$captures > 0))
  list(count = count, exclusive = exclusive)
}

test_that("malformed inputs are refused with a message naming the argument", {
  fxs <- input_fixtures()
  count <- fxs$count
  ex <- fxs$exclusive
  detected <- which(count$captures > 0)[1]        # a cell with recorded positions
  ex_detected <- which(ex$captures > 0)[1]        # an exclusive detection
  all3 <- c("histories", "histories2", "fxi")
  # argument named in the message, fixture, change, routines to run
  malformed <- list(
    list("nIndividuals", count, function(f) { f$nIndividuals <- -1L; f }, all3),
    list("parIndex", count, function(f) { f$parIndex[detected] <- 3L; f }, all3),
    list("parIndex", ex, function(f) { f$parIndex[] <- 3L; f }, all3),
    list("parIndex", count, function(f) { f$parIndex <- f$parIndex[-1]; f }, all3),
    list("weightColumn", count, function(f) { f$weightColumn[2] <- 2L; f }, all3),
    list("weightColumn", count, function(f) { f$weightColumn[2] <- -1L; f }, all3),
    list("weightColumn", count, function(f) { f$weightColumn <- 0:1; f }, all3),
    list("hazardColumn", ex, function(f) { f$hazardColumn[1, 1] <- 2L; f }, all3),
    list("hazardColumn", ex, function(f) { f$hazardColumn[1, 2] <- -1L; f }, all3),
    list("hazardColumn", ex, function(f) { f$hazardColumn <- f$hazardColumn[1:2, ]; f },
         all3),
    list("captures", ex, function(f) { f$captures[ex_detected] <- 3L; f }, all3),
    list("captures", ex, function(f) { f$captures[ex_detected] <- -3L; f }, all3),
    list("captures", count, function(f) { f$captures <- f$captures[-1]; f }, all3),
    list("captures", ex, function(f) { f$captures <- f$captures[-6]; f }, all3),
    list("positionStart|positions", count, function(f) {
      f$positionStart[detected] <- nrow(f$positions) - f$captures[detected] + 1L
      f
    }, all3),
    list("positionStart|positions", count, function(f) {
      f$positionStart[detected] <- -1L
      f
    }, all3),
    list("positionStart|positions", ex, function(f) {
      f$positionStart[] <- nrow(f$positions)
      f
    }, all3),
    list("positionStart", count, function(f) {
      # too short to hold the start of the first detection
      f$positionStart <- f$positionStart[seq_len(detected - 1)]
      f
    }, all3),
    list("detArray", count, function(f) { f$detArray <- f$detArray[-1]; f }, all3),
    list("H", count, function(f) { f$H <- f$H[1]; f }, all3),
    list("binomN", count, function(f) { f$binomN <- 0L; f }, all3),
    list("binomN", ex, function(f) { f$binomN <- integer(0); f }, all3),
    # NA would pass for the exclusive code, or stop a history as negative
    list("binomN", ex, function(f) { f$binomN <- NA_integer_; f }, all3),
    list("binomN", count, function(f) { f$binomN[2] <- NA_integer_; f }, all3),
    list("maskWeight", count, function(f) { f$maskWeight <- f$maskWeight[1:3, ]; f },
         all3),
    list("hazardSum", ex, function(f) { f$hazardSum <- f$hazardSum[1:3, ]; f }, all3),
    list("gsbval", count, function(f) { f$gsbval <- f$gsbval[, 1:2]; f }, all3),
    list("positions", count, function(f) {
      f$positions <- f$positions[, 1, drop = FALSE]
      f
    }, all3),
    list("maskPoints", count, function(f) {
      f$maskPoints <- f$maskPoints[, 1, drop = FALSE]
      f
    }, all3),
    list("subsetOf", count, function(f) { f$subsetOf[2] <- 2L; f }, "histories2"),
    list("subsetOf", count, function(f) { f$subsetOf <- f$subsetOf[1:2]; f },
         "histories2"),
    list("subsetStart", count, function(f) {
      f$subsetStart[3] <- length(f$subsetPoints) + 1L
      f$subsetOf[] <- 1L
      f
    }, "histories2"),
    list("subsetStart", count, function(f) {
      f$subsetStart[1] <- -1L
      f$subsetOf[] <- 0L
      f
    }, "histories2"),
    list("subsetPoints", count, function(f) {
      f$subsetPoints[2] <- 4L     # list 0, the whole mask
      f$subsetOf[] <- 0L
      f
    }, "histories2"),
    list("subsetPoints", count, function(f) {
      f$subsetPoints[2] <- -1L
      f$subsetOf[] <- 0L
      f
    }, "histories2"))

  cases <- list()
  labels <- character(0)
  arguments <- character(0)
  for (m in malformed) {
    fx <- m[[3]](m[[2]])
    for (routine in m[[4]]) {
      cases[[length(cases) + 1]] <- routine_case(routine, fx)
      labels <- c(labels, sprintf("%s (case %d) in %s", m[[1]], length(cases), routine))
      arguments <- c(arguments, m[[1]])
    }
  }
  results <- run_isolated(cases)
  for (j in seq_along(cases)) {
    r <- results[[j]]
    expect_identical(r$status, "error", label = paste("status for", labels[j]))
    if (identical(r$status, "error")) {
      named <- sprintf("(^|[^A-Za-z0-9_])(%s)([^A-Za-z0-9_]|$)", arguments[j])
      expect_match(r$message, named, label = paste("message for", labels[j]))
    }
  }
})

test_that("inputs whose unread parts are arbitrary are accepted", {
  fxs <- input_fixtures()
  count <- fxs$count
  ex <- fxs$exclusive
  n <- 3
  S <- 2
  K <- 2
  cell <- function(i, s, k) ref_i3(i, s, k, n, S) + 1
  accepted <- list(
    "count histories ending on occasion 0, garbage afterwards" = within(count, {
      captures[cell(0:2, 0, K - 1)] <- -1L
      positionStart <- as.integer(cumsum(c(0, abs(captures)))[seq_along(captures)])
      rows <- seq_len(sum(abs(captures)))
      positions <- cbind(rows %% 9 + 0.5, rows %% 4 + 3)
      later <- c(cell(0:2, 1, 0), cell(0:2, 1, 1))
      captures[later] <- 1000L
      parIndex[later] <- 99L
      positionStart[later] <- 1000000L
      binomN <- c(0L, -3L)
    }),
    "exclusive histories ending on occasion 0, garbage afterwards" = within(ex, {
      captures[1:3] <- -c(1L, 2L, 1L)
      positionStart[c(cell(0, 0, 0), cell(1, 0, 1), cell(2, 0, 0))] <- 0L
      captures[4:6] <- 7L
      hazardColumn[, 2] <- 99L
      parIndex[c(cell(0:2, 1, 0), cell(0:2, 1, 1))] <- 99L
      positionStart[c(cell(0:2, 1, 0), cell(0:2, 1, 1))] <- 1000000L
    }),
    "a detector not in use with any count and any position start" = within(count, {
      parIndex[cell(1, 0, 0)] <- 0L
      captures[cell(1, 0, 0)] <- 500L
      positionStart[cell(1, 0, 0)] <- 1000000L
      parIndex[cell(2, 1, 1)] <- -4L
      captures[cell(2, 1, 1)] <- -2000000000L
      positionStart[cell(2, 1, 1)] <- -7L
    }),
    "zero counts with any position start" = within(count, {
      positionStart[captures == 0] <- 1000000L
    }),
    "exclusive data with one binomN for several occasions" = ex,
    "exclusive data ignore binomN beyond element 0" = within(ex, binomN <- c(-1L, -7L, 99L)),
    "exclusive data: cells other than the detection are not read" = within(ex, {
      for (i in 0:2) for (s in 0:1) for (k in 0:1) {
        if (abs(captures[i + n * s + 1]) != k + 1) {
          parIndex[cell(i, s, k)] <- 99L
          positionStart[cell(i, s, k)] <- -1000000L
        }
      }
    }),
    "code 16 needs two columns of gsbval" = within(count, {
      fncode <- 16L
      gsbval <- gsbval[, 1:2]
    }),
    "count data do not read the total hazards" = within(count, {
      hazardSum <- matrix(0, 1, 1)
      hazardColumn[] <- 5L
    }),
    "the spare matrix may be empty" = within(count, spareMatrix <- matrix(0, 0, 0)))
  accepted[["code 14 needs two columns of gsbval"]] <-
    within(accepted[["code 16 needs two columns of gsbval"]], fncode <- 14L)

  cases <- list()
  labels <- character(0)
  fixtures <- list()
  for (nm in names(accepted)) {
    for (routine in c("histories", "histories2", "fxi")) {
      cases[[length(cases) + 1]] <- routine_case(routine, accepted[[nm]])
      labels <- c(labels, paste(nm, "in", routine))
      fixtures[[length(cases)]] <- list(fx = accepted[[nm]], routine = routine)
    }
  }
  results <- run_isolated(cases)
  for (j in seq_along(cases)) {
    r <- results[[j]]
    expect_identical(r$status, "value",
                     label = sprintf("status for %s (%s)", labels[j],
                                     if (is.null(r$message)) r$status else r$message))
    if (identical(r$status, "value")) {
      fx <- fixtures[[j]]$fx
      expected <- switch(fixtures[[j]]$routine, histories = ref_histories(fx),
                         histories2 = ref_histories2(fx, TRUE, TRUE), fxi = ref_fxi(fx))
      expect_equal(r$value, expected, tolerance = 1e-12, label = labels[j])
    }
  }
})

test_that("refusals of a cell give its flat index and its (animal, occasion, detector)", {
  # n, S and K all differ, so that a cell reported with its indices swapped
  # or its flat index decoded in the wrong order names another cell.
  count <- make_fixture(n = 3, S = 2, K = 4, M = 4, C = 2, fncode = 15L, binomN = 0L,
                        seed = 33, removal = FALSE, inactive = FALSE)
  ex <- make_fixture(n = 3, S = 4, K = 2, M = 4, C = 2, fncode = 15L, binomN = -1L,
                     seed = 34, removal = FALSE, inactive = FALSE)
  # 1-based flat index of cell (i, s, k) of an n x S x K array; k = NA for
  # the n x S exclusive captures
  flat <- function(fx, i, s, k = NA) {
    n <- fx$nIndividuals
    S <- ncol(fx$effort)
    if (is.na(k)) i + n * (s - 1) else i + n * ((s - 1) + S * (k - 1))
  }
  # the exclusive detection of animal i on occasion s is made at detector k
  detect <- function(fx, i, s, k) {
    fx$captures[flat(fx, i, s)] <- k
    fx
  }
  # argument, fixture, cell (i, s, k), change of the cell at flat index x
  cases <- list(
    list("captures", count, c(2, 1, 3), function(f, x) { f$captures[x] <- NA; f }),
    list("parIndex", count, c(3, 2, 1), function(f, x) { f$parIndex[x] <- NA; f }),
    list("parIndex", count, c(1, 2, 3), function(f, x) { f$parIndex[x] <- 3L; f }),
    list("positionStart", count, c(2, 1, 4), function(f, x) {
      f$captures[x] <- 1L
      f$positionStart[x] <- nrow(f$positions)
      f
    }),
    list("captures", ex, c(2, 3, NA), function(f, x) { f$captures[x] <- 5L; f }),
    list("captures", ex, c(3, 2, NA), function(f, x) { f$captures[x] <- NA; f }),
    list("parIndex", ex, c(2, 3, 1), function(f, x) {
      f <- detect(f, 2, 3, 1L)
      f$parIndex[x] <- 7L
      f
    }),
    list("positionStart", ex, c(1, 4, 2), function(f, x) {
      f <- detect(f, 1, 4, 2L)
      f$positionStart[x] <- -1L
      f
    }))
  calls <- list()
  starts <- character(0)  # the flat index, after the argument's name
  ends <- character(0)    # the cell, at the end of the message
  for (case in cases) {
    cell <- case[[3]]
    x <- flat(case[[2]], cell[1], cell[2], cell[3])
    fx <- case[[4]](case[[2]], x)
    where <- if (is.na(cell[3])) {
      sprintf("(animal %d, occasion %d)", cell[1], cell[2])
    } else {
      sprintf("(animal %d, occasion %d, detector %d)", cell[1], cell[2], cell[3])
    }
    for (routine in c("histories", "histories2", "fxi")) {
      calls[[length(calls) + 1]] <- routine_case(routine, fx)
      starts <- c(starts, sprintf("%s[%d] ", case[[1]], x))
      ends <- c(ends, paste0(" ", where))
    }
  }
  results <- run_isolated(calls)
  for (j in seq_along(calls)) {
    r <- results[[j]]
    expect_identical(r$status, "error", label = paste("status for", starts[j], ends[j]))
    if (identical(r$status, "error")) {
      expect_true(startsWith(r$message, starts[j]) && endsWith(r$message, ends[j]),
                  label = sprintf("'%s' starts with '%s' and ends with '%s'",
                                  r$message, starts[j], ends[j]))
    }
  }
})
