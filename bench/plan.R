# Benchmark of likelihood evaluation under a future plan against threads in
# one process, on a large design (the layout of bench/design.R on a mask of
# about 20,000 points), and the fixed cost per evaluation of going through
# the plan (on a tiny mask). Prints medians of `repeats` runs and ratios
# measured in this run, and checks that both ways give identical numbers.
#
# Usage, from the package root after bash tools/build.sh:
#   R_LIBS=$PWD/.lib Rscript bench/plan.R [repeats]     (repeats: default 3)
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 3L
suppressPackageStartupMessages(library(ravelkin))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "design.R"))
ns <- asNamespace("ravelkin")
started <- proc.time()[["elapsed"]]
invisible(list2env(simulated_design(spacing = 12.5), environment()))
# Each timed call gets a slightly different theta, so that nothing computed
# for an earlier one can be reused.
thetaOf <- function(i) theta * (1 + 1e-4 * i)

cat(sprintf("Large design: %d search areas, %d transects, %d mask points (spacing %g m), %d animals; %d repeats\n\n",
            sum(dets$kind == "polygon"), sum(dets$kind == "transect"),
            nrow(mask$points), mask$spacing, obs$histories$n, reps))

setup1 <- ns$likelihood_setup(obs, mask, "hn", 1L)
setup2 <- ns$likelihood_setup(obs, mask, "hn", 2L)

# (a) one process, 2 threads; (b) two multisession workers with 1 thread
# each, the histories here on 1 thread. The first call under the plan sends
# each chunk's data to a worker. (a) and (b) alternate, so that a change in
# the load of the shared machine falls on both.
future::plan(future::multisession, workers = 2)
comp <- ns$distributed_components(setup1, 2L)
tWarm <- system.time(comp(thetaOf(0)))[["elapsed"]]
inProcess <- list(); throughPlan <- list()
times <- t(vapply(seq_len(reps), function(i) c(
  a = system.time(inProcess[[i]] <<- ns$likelihood_components(setup2, thetaOf(i)))[["elapsed"]],
  b = system.time(throughPlan[[i]] <<- comp(thetaOf(i)))[["elapsed"]]), c(a = 0, b = 0)))
tA <- median(times[, "a"]); tB <- median(times[, "b"])
same <- all(vapply(seq_len(reps), function(i) identical(inProcess[[i]], throughPlan[[i]]), TRUE))

cat("Likelihood evaluation, large design\n")
cat("  (a) one process, 2 threads                          ", ms(tA), "\n")
cat("  (b) multisession, 2 workers x 1 thread, warmed up   ", ms(tB), "\n")
cat("      first call under the plan (sends the chunks)    ", ms(tWarm), "\n")
cat(sprintf("  ratio (b) / (a): %.2f  (target <= 1.2)\n", tB / tA))
cat(sprintf("  components identical() in (a) and (b): %s\n\n", same))

# Fixed cost of an evaluation through the plan: a tiny survey (one small
# search area, about 50 mask points) where the computing itself takes
# well under a millisecond.
tinyDets <- survey_detectors(polygons = list(a = cbind(c(0, 60, 60, 0), c(0, 0, 40, 40))),
                             usage = matrix(1, 1, 3))
tinyMask <- survey_mask(tinyDets, buffer = 30, spacing = 16)
tinyObs <- simulate_survey(tinyDets, tinyMask, density = 20, lambda0 = 1, sigma = 20, seed = 1)
tinyTheta <- c(lambda0 = 1, sigma = 20)
tinySetup <- ns$likelihood_setup(tinyObs, tinyMask, "hn", 1L)
tinyReps <- max(10L, 5L * reps)
tinyOf <- function(i) tinyTheta * (1 + 1e-4 * i)
tinyComp <- ns$distributed_components(tinySetup, 2L)
invisible(tinyComp(tinyOf(0)))   # warm-up: sends the chunks
tinyLocal <- list(); tinyPlan <- list()
tLocal <- median_time(function(i) tinyLocal[[i]] <<- ns$likelihood_components(tinySetup, tinyOf(i)), tinyReps)
tPlan <- median_time(function(i) tinyPlan[[i]] <<- tinyComp(tinyOf(i)), tinyReps)
tinySame <- all(vapply(seq_len(tinyReps), function(i) identical(tinyLocal[[i]], tinyPlan[[i]]), TRUE))
cat(sprintf("Overhead per evaluation, tiny survey (%d mask points, 1 search area, %d animals; %d repeats)\n",
            nrow(tinyMask$points), tinyObs$histories$n, tinyReps))
cat("  in process (1 thread)                   ", ms(tLocal), "\n")
cat("  through the plan (2 chunks), warmed up  ", ms(tPlan), "\n")
cat(sprintf("  difference: %.1f ms  (target < 50 ms)\n", 1000 * (tPlan - tLocal)))
cat(sprintf("  components identical(): %s\n", tinySame))
future::plan(future::sequential)
cat(sprintf("\nTotal run time %.0f s\n", proc.time()[["elapsed"]] - started))
