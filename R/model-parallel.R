# Likelihood evaluations spread over the workers of the user's future plan.
# The detector integrals, which dominate an evaluation, are split by mask
# rows into chunks that run as futures; each chunk's data stay on the worker
# that received them, so later evaluations send only the parameters. The
# hazards are joined in mask order and the rest of the evaluation (history
# probabilities, effective area) runs here, exactly as in a single process:
# every hazard is computed on its own, so the fit is the same numbers
# whatever the plan, the number of workers or the number of chunks.

# The number of chunks to use by default: one per worker of the current
# plan, or none (evaluate here) when no parallel plan is set.
default_chunks <- function() {
  if (!requireNamespace("future", quietly = TRUE)) return(NULL)
  if (inherits(future::plan(), "sequential")) return(NULL)
  workers <- future::nbrOfWorkers()
  if (is.finite(workers) && workers > 1) as.integer(workers) else NULL
}

check_workers <- function(workers) {
  if (is.null(workers)) return(default_chunks())
  if (!is.numeric(workers) || length(workers) != 1L || !is.finite(workers) ||
      workers < 1 || workers != round(workers))
    stop("fit_density: `workers` must be a whole number of chunks, 1 or more ",
         "(they run on the workers of future::plan()).", call. = FALSE)
  if (!requireNamespace("future", quietly = TRUE))
    stop("fit_density: `workers` needs the 'future' package: ",
         "install.packages(\"future\").", call. = FALSE)
  as.integer(workers)
}

# Returns function(theta) giving the likelihood components, with the
# chunks' integrals evaluated as futures.
distributed_components <- function(setup, chunks) {
  hazards <- distributed_hazards(setup, chunks)
  function(theta) likelihood_components(setup, theta, hazards(theta))
}

# Returns function(theta, slope) giving the detector hazards over the whole
# mask (with their derivatives in sigma, and in z for the hazard rate, if
# `slope`), with the chunks' integrals evaluated as futures.
distributed_hazards <- function(setup, chunks) {
  M <- nrow(setup$mask)
  rows <- split(seq_len(M), cut(seq_len(M), min(chunks, M), labels = FALSE))
  fit <- paste0("ravelkin-", Sys.getpid(), "-", format(Sys.time(), "%Y%m%d%H%M%OS6"),
                "-", next_fit_number())
  keys <- paste0(fit, "/", seq_along(rows))
  payload <- function(j) chunk_setup(setup, rows[[j]])
  components <- function(theta, slope = FALSE) {
    results <- future::value(lapply(seq_along(rows), function(j)
      hazard_future(keys[j], theta, NULL, slope)))
    # a worker that has not seen a chunk yet (or lost it) gets its data once
    missing <- which(vapply(results, function(r) isTRUE(r$missing), TRUE))
    if (length(missing)) {
      results[missing] <- future::value(lapply(missing, function(j)
        hazard_future(keys[j], theta, payload(j), slope)))
    }
    hazards <- list(hk = do.call(cbind, lapply(results, `[[`, "hk")),
                    H = join_normalisers(lapply(results, `[[`, "H")))
    if (!is.null(results[[1]]$slope))
      hazards$slope <- do.call(cbind, lapply(results, `[[`, "slope"))
    if (!is.null(results[[1]]$slopeZ)) {
      hazards$slopeZ <- do.call(cbind, lapply(results, `[[`, "slopeZ"))
      hazards$HZ <- join_normalisers(lapply(results, `[[`, "HZ"))
    }
    hazards
  }
  components
}

hazard_future <- function(key, theta, payload, slope = FALSE) {
  future::future(quote(run(key, theta, payload, slope)), substitute = FALSE,
                 globals = list(run = chunk_hazards, key = key, theta = theta,
                                payload = payload, slope = slope),
                 packages = "ravelkin", seed = NULL)
}

# What a worker needs for its rows of the mask.
chunk_setup <- function(setup, rows) {
  list(detectfn = setup$detectfn, fncode = setup$fncode,
       nthreads = setup$nthreads, grain = setup$grain, row = setup$row,
       units = setup$units, distance = setup$distance[, rows, drop = FALSE],
       depth = setup$depth[, rows, drop = FALSE],
       mask = setup$mask[rows, , drop = FALSE], hazards = setup$hazards,
       geometry = if (!is.null(setup$geometry)) engine_geometry_rows(setup$geometry, rows))
}

join_normalisers <- function(H) {
  H <- do.call(rbind, H)
  apply(H, 2, function(h) if (all(is.na(h))) NA_real_ else h[!is.na(h)][1])
}

# Runs on a worker: the hazards of one chunk, from data received with this
# call or kept from an earlier one.
chunk_hazards <- function(key, theta, payload = NULL, slope = FALSE) {
  if (!is.null(payload)) keep_chunk(key, payload)
  chunk <- worker_chunks$data[[key]]
  if (is.null(chunk)) return(list(missing = TRUE))
  detector_hazards(chunk, theta, slope = slope)
}

# Chunks kept on this process, the oldest dropped beyond a few fits' worth.
worker_chunks <- new.env(parent = emptyenv())
worker_chunks$data <- list()
worker_chunks$fits <- 0L

keep_chunk <- function(key, payload, limit = 64L) {
  worker_chunks$data[[key]] <- payload
  if (length(worker_chunks$data) > limit)
    worker_chunks$data <- utils::tail(worker_chunks$data, limit)
}

next_fit_number <- function() {
  worker_chunks$fits <- worker_chunks$fits + 1L
  worker_chunks$fits
}
