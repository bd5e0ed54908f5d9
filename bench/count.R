# Counts integrand evaluations of each makegkPolygoncpp workload, in the
# benchmark-only build (run by bench.R); saves them to the file named.
source("bench/workloads.R")
library(ravelkin)
so <- file.path(dirname(find.package("ravelkin")), "ravelkin", "libs",
                paste0("ravelkin", .Platform$dynlib.ext))
Sys.setenv(PKG_LIBS = shQuote(so), PKG_CPPFLAGS = "-DRAVELKIN_COUNT_EVALUATIONS",
           PKG_CXXFLAGS = "-Wno-ignored-attributes -Wno-deprecated-declarations")
env <- new.env()
Rcpp::sourceCpp("bench/count.cpp", env = env, rebuild = TRUE, cacheDir = tempfile("count"))
makegk <- get("makegkPolygoncpp", asNamespace("ravelkin"))
mask <- mask_grid()
counts <- list()
for (fncode in c(14L, 15L)) {
  g <- gsbval_for(fncode)
  polygonMask <- if (fncode == 15L) mask[seq(1, nrow(mask), by = 36), ] else mask
  nonconvexPoints <- nonconvex_points(mask, fncode)
  for (w in list(list("polygons convex", 2L, TRUE, layout_convex(), polygonMask),
                 list("polygons non-convex", 2L, FALSE, layout_nonconvex(), nonconvexPoints),
                 list("transects", 1L, TRUE, layout_transects(), mask))) {
    env$resetEvaluations()
    makegk(fncode, w[[2]], w[[3]], 1L, 1L, g, w[[4]]$vertexStart, w[[4]]$vertices, w[[5]])
    counts[[sprintf("%s, code %d", w[[1]], fncode)]] <- env$evaluationsSinceReset()
  }
}
saveRDS(counts, commandArgs(TRUE)[1])
