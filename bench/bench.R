# Benchmarks of the five routines on realistic workloads. Run through
# bench/run.sh, which builds the package and a copy that counts integrand
# evaluations. Prints figures measured side by side in this run: medians of
# `reps` repeats, speed-ups as ratios of medians.
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 3L
countLib <- Sys.getenv("RAVELKIN_COUNT_LIB")
library(ravelkin)
source("bench/workloads.R")
ns <- asNamespace("ravelkin")
makegk <- get("makegkPolygoncpp", ns); hdot <- get("hdotpolycpp", ns)
histories <- get("polygonhistoriescpp", ns); histories2 <- get("polygonhistories2cpp", ns)
fxi <- get("polygonfxicpp", ns)

median_time <- function(expr_fn) {
  median(vapply(seq_len(reps), function(i) system.time(expr_fn())[["elapsed"]], 0))
}

# The bare-hazard timing loop, linked against the installed library.
bindings <- function(lib) {
  so <- file.path(lib, "ravelkin", "libs", paste0("ravelkin", .Platform$dynlib.ext))
  old <- Sys.getenv(c("PKG_LIBS", "PKG_CXXFLAGS"), unset = NA)
  Sys.setenv(PKG_LIBS = shQuote(so),
             PKG_CXXFLAGS = "-Wno-ignored-attributes -Wno-deprecated-declarations")
  on.exit(for (v in names(old)) if (is.na(old[[v]])) Sys.unsetenv(v) else
    do.call(Sys.setenv, as.list(old[v])))
  env <- new.env()
  Rcpp::sourceCpp("bench/bench.cpp", env = env, rebuild = TRUE,
                  cacheDir = tempfile("bench"))
  env
}

mask <- mask_grid()
M <- nrow(mask)
layouts <- list(convex = layout_convex(), nonconvex = layout_nonconvex(),
                transects = layout_transects())

# One call per workload over `points` rows of the mask: the whole mask where
# that takes seconds, an even subset where it would take minutes (the
# hazard-rate form's heavy tail keeps the integrator subdividing, and the
# masked non-convex path runs to its subdivision limit).
workloads <- list()
for (fncode in c(14L, 15L)) {
  g <- gsbval_for(fncode)
  local({
    fc <- fncode; gs <- g
    polygonMask <- if (fc == 15L) mask[seq(1, M, by = 36), ] else mask
    nonconvexPoints <- nonconvex_points(mask, fc)
    workloads[[sprintf("polygons convex, code %d", fc)]] <<- list(
      points = nrow(polygonMask), detectors = 6,
      call = function(nt) makegk(fc, 2L, TRUE, 1L, nt, gs,
        layouts$convex$vertexStart, layouts$convex$vertices, polygonMask))
    workloads[[sprintf("polygons non-convex, code %d", fc)]] <<- list(
      points = nrow(nonconvexPoints), detectors = 3,
      call = function(nt) makegk(fc, 2L, FALSE, 1L, nt, gs,
        layouts$nonconvex$vertexStart, layouts$nonconvex$vertices, nonconvexPoints))
    workloads[[sprintf("transects, code %d", fc)]] <<- list(
      points = M, detectors = 6,
      call = function(nt) makegk(fc, 1L, TRUE, 1L, nt, gs,
        layouts$transects$vertexStart, layouts$transects$vertices, mask))
  })
}

results <- data.frame()
cat(sprintf("Mask: %d points; %d repeats per figure; cores: %d\n\n", M, reps,
            parallel::detectCores()))
for (name in names(workloads)) {
  w <- workloads[[name]]
  t1 <- median_time(function() w$call(1L))
  t2 <- median_time(function() w$call(2L))
  results <- rbind(results, data.frame(routine = "makegkPolygoncpp", workload = name,
                                       points = w$points, seconds_1 = t1, seconds_2 = t2))
}

# hdotpolycpp: convex polygons, 5 occasions of effort 1 against 1 occasion,
# on every fourth mask point.
cv <- layouts$convex
hdotMask <- mask[seq(1, M, by = 4), ]
hdot_call <- function(S, nt) function() hdot(hdotMask, cv$vertices, matrix(1, 6, S),
                                             rep(1L, S), cv$vertexStart, 14L, c(0.8, 2),
                                             TRUE, 2L, 1L, nt)
h5 <- c(median_time(hdot_call(5L, 1L)), median_time(hdot_call(5L, 2L)))
h1 <- median_time(hdot_call(1L, 1L))
results <- rbind(results, data.frame(routine = "hdotpolycpp",
                                     workload = "convex polygons, 5 occasions",
                                     points = nrow(hdotMask),
                                     seconds_1 = h5[1], seconds_2 = h5[2]))

# History routines on detection arrays of the convex layout.
arrays <- makegk(14L, 2L, TRUE, 1L, 2L, gsbval_for(14L), cv$vertexStart, cv$vertices, mask)
hw <- history_workload(arrays, mask, gsbval_for(14L), 6L)
with_threads <- function(args, nt) { args$nthreads <- nt; unname(args) }
subsets <- list(subsetPoints = 0:(M - 1L), subsetStart = c(0L, M), subsetOf = rep(0L, 100))
history_calls <- list(
  polygonhistoriescpp = function(nt) do.call(histories, c(with_threads(hw, nt), list(0L))),
  polygonhistories2cpp = function(nt) do.call(histories2, c(with_threads(hw, nt)[1:4],
    list(TRUE, TRUE), with_threads(hw, nt)[5:20], unname(subsets), list(0L))),
  polygonfxicpp = function(nt) do.call(fxi, with_threads(hw, nt)))
for (name in names(history_calls)) {
  f <- history_calls[[name]]
  results <- rbind(results, data.frame(routine = name,
    workload = "100 animals x 5 occasions x 6 detectors", points = M,
    seconds_1 = median_time(function() f(1L)), seconds_2 = median_time(function() f(2L))))
}
results$speedup_2_threads <- results$seconds_1 / results$seconds_2
cat("Median seconds with 1 and 2 threads over `points` mask points, and the speed-up of 2 threads over 1:\n")
print(format(results, digits = 3), row.names = FALSE)
cat(sprintf("\nhdotpolycpp, 5 occasions over 1 occasion (1 thread): %.2f\n", h5[1] / h1))

# Cost per integrand evaluation against the cost of one bare hazard evaluation.
floorEnv <- bindings(dirname(find.package("ravelkin")))
if (nzchar(countLib)) {
  counts <- local({
    out <- tempfile(fileext = ".rds")
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c("bench/count.R", out), env = paste0("R_LIBS=", countLib))
    if (status != 0) stop("counting run failed")
    readRDS(out)
  })
  perEval <- data.frame(workload = names(counts), evaluations = unlist(counts))
  perEval$seconds <- results$seconds_1[match(perEval$workload, results$workload)]
  perEval$ns_per_evaluation <- 1e9 * perEval$seconds / perEval$evaluations
  perEval$floor_ns <- vapply(perEval$workload, function(w) {
    code <- if (grepl("code 15", w)) 15L else 14L
    median(replicate(5, floorEnv$hazardSeconds(code, gsbval_for(code)[1, ], 5e6))) * 1e9
  }, 0)
  perEval$ratio_to_floor <- perEval$ns_per_evaluation / perEval$floor_ns
  # The bare hazard behind the distance arithmetic each evaluation must do.
  perEval$distance_floor_ns <- vapply(perEval$workload, function(w) {
    code <- if (grepl("code 15", w)) 15L else 14L
    median(replicate(5, floorEnv$hazardOfDistanceSeconds(
      code, gsbval_for(code)[1, ], 5e6, grepl("transects", w)))) * 1e9
  }, 0)
  perEval$ratio_to_distance_floor <- perEval$ns_per_evaluation / perEval$distance_floor_ns
  perEval$seconds_per_integral <- perEval$seconds /
    vapply(perEval$workload, function(w) workloads[[w]]$points * workloads[[w]]$detectors * 2, 0)
  cat("\nCost per integrand evaluation (1 thread) against one bare hazard evaluation",
      "(floor) and against a hazard evaluation preceded by the square root (polygons)",
      "or the division and square root (transects) that every evaluation needs",
      "(distance floor):\n", fill = TRUE)
  print(format(perEval[, c("workload", "evaluations", "ns_per_evaluation", "floor_ns",
                           "ratio_to_floor", "distance_floor_ns", "ratio_to_distance_floor",
                           "seconds_per_integral")], digits = 3),
        row.names = FALSE)
}
status <- readLines("/proc/self/status")
cat("\nPeak memory of this R process:", sub("VmHWM:\\s*", "", grep("^VmHWM", status, value = TRUE)), "\n")
