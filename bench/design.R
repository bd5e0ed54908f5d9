# A realistic survey layout shared by bench/fit.R and bench/plan.R: ten
# irregular search areas and four transects spread over a study area, made
# deterministically from a fixed seed; and what the scripts share besides.
# Sourced, not run on its own.

# The built-in example's survey as inst/examples/survey.R lays it out: its
# statements up to the simulated detections, run in an environment of
# their own (the prints go), which is returned. `here` is the bench folder.
example_survey <- function(here) {
  statements <- parse(file.path(here, "..", "inst", "examples", "survey.R"))
  last <- which(vapply(statements, function(e) identical(e[[1]], as.name("<-")) &&
                         identical(e[[2]], as.name("detections")), TRUE))[1]
  env <- new.env()
  invisible(capture.output(for (e in statements[seq_len(last)]) eval(e, env)))
  env
}

# The scripts' arguments: [repeats [parts]], parts a string of part
# numbers. Returns the repeats and a function telling whether a part runs.
bench_options <- function(parts) {
  args <- commandArgs(TRUE)
  if (length(args) >= 2) parts <- args[2]
  list(reps = if (length(args) >= 1) as.integer(args[1]) else 3L,
       part = function(j) grepl(as.character(j), parts, fixed = TRUE))
}

# A search area digitised from a smooth outline of radius about 500 m (three
# and five lobes), its vertices moved radially by up to `jitter` metres.
outline <- function(vertices, jitter, seed = 7L) {
  set.seed(seed)
  angle <- 2 * pi * (seq_len(vertices) - 1) / vertices
  r <- 500 * (1 + 0.2 * cos(3 * angle + 0.4) + 0.1 * sin(5 * angle)) +
    stats::runif(vertices, -jitter, jitter)
  cbind(r * cos(angle), r * sin(angle))
}

# A star-shaped blob around (cx, cy): vertices at irregular, increasing
# angles, radii varying smoothly (a few random harmonics) plus some jitter,
# so the boundary is simple, has slanted edges and is almost never convex.
# Listed counterclockwise, not closed.
blob <- function(cx, cy, radius, vertices) {
  gaps <- stats::runif(vertices, 0.4, 1.6)
  angle <- 2 * pi * cumsum(gaps) / sum(gaps) + stats::runif(1, 0, 2 * pi)
  harmonics <- 2:4
  phase <- stats::runif(length(harmonics), 0, 2 * pi)
  amplitude <- stats::runif(length(harmonics), 0.08, 0.25)
  wave <- colSums(amplitude * cos(outer(harmonics, angle) + phase))
  r <- radius * pmax(0.25, 1 + wave + stats::runif(vertices, -0.2, 0.2))
  cbind(x = cx + r * cos(angle), y = cy + r * sin(angle))
}

# A transect of a few vertices starting at (x0, y0), heading roughly east
# with bends.
zigzag <- function(x0, y0, legs, leg) {
  heading <- stats::runif(1, -0.3, 0.3) + cumsum(c(0, stats::runif(legs - 1L, -0.8, 0.8)))
  steps <- cbind(cos(heading), sin(heading)) * leg * stats::runif(legs, 0.7, 1.3)
  unname(rbind(c(x0, y0), sweep(apply(steps, 2, cumsum), 2, c(x0, y0), "+")))
}

# The detectors: search areas on a jittered 5 x 2 grid over a study area of
# about 2.6 x 1.4 km, radius 50-110 m and 10-40 vertices; transects in the
# band between the two rows and below and above them. Search areas are
# used on occasions 1-3, transects on occasions 4-5 (one walked twice on
# occasion 5).
survey_layout <- function(seed = 20240611L) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  grid <- expand.grid(x = seq(0, 2400, by = 600), y = c(0, 900))
  polygons <- lapply(seq_len(nrow(grid)), function(i) {
    blob(grid$x[i] + stats::runif(1, -120, 120), grid$y[i] + stats::runif(1, -100, 100),
         radius = stats::runif(1, 50, 110), vertices = sample(10:40, 1))
  })
  names(polygons) <- sprintf("area%02d", seq_along(polygons))
  transects <- list(
    t1 = zigzag(-100, 450, 4, 180), t2 = zigzag(1300, 420, 5, 160),
    t3 = zigzag(300, -450, 3, 220), t4 = zigzag(1500, 1350, 4, 170))
  usage <- rbind(matrix(rep(c(1, 1, 1, 0, 0), each = 10), 10),
                 matrix(rep(c(0, 0, 0, 1, 1), each = 4), 4))
  usage[12, 5] <- 2
  survey_detectors(polygons = polygons, transects = transects, usage = usage)
}

# Truth used for the simulations.
truth <- c(density = 2, lambda0 = 1, sigma = 40)

median_time <- function(f, reps) {
  median(vapply(seq_len(reps), function(i) system.time(f(i))[["elapsed"]], 0))
}

ms <- function(seconds) sprintf("%9.1f ms", 1000 * seconds)

# The layout on a mask of the given spacing, its survey simulated from the
# truth (half-normal, or another detection function with shape z), and the
# detection parameters to evaluate at.
simulated_design <- function(spacing, detectfn = "hn", z = NULL) {
  dets <- survey_layout()
  mask <- survey_mask(dets, buffer = 4 * truth[["sigma"]], spacing = spacing)
  obs <- simulate_survey(dets, mask, density = truth[["density"]],
                         lambda0 = truth[["lambda0"]], sigma = truth[["sigma"]],
                         detectfn = detectfn, z = z, seed = 1)
  list(dets = dets, mask = mask, obs = obs, theta = truth[c("lambda0", "sigma")])
}
