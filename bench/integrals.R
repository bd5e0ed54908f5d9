# How much of a whole fit is spent on the detector integrals: the
# half-normal and hazard-rate fits of the benchmark layout surveyed under a
# hazard rate (z = 4), as in part 4 of bench/engine.R, each with the time
# its sets of integrals took, and what the hazard-rate fit would take
# without them against the whole half-normal fit. The integrals are timed
# by tracing the engine's hazards routine, which every set goes through.
#
# Usage, from the package root after bash tools/build.sh:
#   R_LIBS=$PWD/.lib Rscript bench/integrals.R
suppressPackageStartupMessages(library(ravelkin))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "design.R"))
ns <- asNamespace("ravelkin")
design <- simulated_design(spacing = 32, detectfn = "hr", z = 4)

spent <- new.env()
spent$seconds <- 0
invisible(suppressMessages(trace("engine_hazards", where = ns, print = FALSE,
                tracer = quote(started <- proc.time()[["elapsed"]]),
                exit = quote(assign("seconds", get("seconds", spent) +
                                      proc.time()[["elapsed"]] - started, envir = spent)))))
timed_fit <- function(detectfn) {
  # once to warm up, then timed
  suppressWarnings(fit_density(design$obs, design$mask, detectfn = detectfn, nthreads = 2L))
  assign("seconds", 0, envir = spent)
  seconds <- system.time(fit <- suppressWarnings(
    fit_density(design$obs, design$mask, detectfn = detectfn, nthreads = 2L)))[["elapsed"]]
  list(seconds = seconds, integrals = get("seconds", spent), sets = fit$integrals,
       evaluations = fit$evaluations)
}
fits <- list(hn = timed_fit("hn"), hr = timed_fit("hr"))
suppressMessages(untrace("engine_hazards", where = ns))

cat("Hazard-rate survey (z = 4) of the fit benchmark layout; 2 threads\n")
for (name in names(fits)) {
  f <- fits[[name]]
  cat(sprintf("  %s: whole fit %.3f s, %d evaluations, %d sets of integrals taking %.3f s\n",
              name, f$seconds, f$evaluations, f$sets, f$integrals))
}
cat(sprintf("  hr/hn whole fits: %.2f; hr without its integrals / hn whole fit: %.2f\n",
            fits$hr$seconds / fits$hn$seconds,
            (fits$hr$seconds - fits$hr$integrals) / fits$hn$seconds))
