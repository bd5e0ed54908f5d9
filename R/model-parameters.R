# The vocabulary of a model: the detection functions and their parameters,
# the terms every detection model knows, and how the normalisers of a set
# of detector hazards are read. Every layer names parameters through these.

detection_functions <- c(hn = 14L, hr = 15L, ex = 16L)

check_detectfn <- function(detectfn, fun) {
  if (!is.character(detectfn) || length(detectfn) != 1L ||
      !detectfn %in% names(detection_functions))
    stop(fun, ": `detectfn` must be one of ",
         paste0('"', names(detection_functions), '"', collapse = ", "), ".",
         call. = FALSE)
}

detection_parameters <- function(detectfn) {
  c("lambda0", "sigma", if (detectfn == "hr") "z")
}

# Detection parameters by name: a vector given without names is read in the
# order of detection_parameters().
named_theta <- function(theta, detectfn) {
  if (is.null(names(theta))) names(theta) <- detection_parameters(detectfn)[seq_along(theta)]
  theta
}

# Terms every detection formula may use, besides covariates.
#   t  occasion as a factor;   T  occasion - 1, a linear trend;
#   b  1 once the animal has been detected on an earlier occasion;
#   h2 1 for the second of two latent classes of animals.
detection_terms <- c("t", "T", "b", "h2")

model_parameters <- function(detectfn) c("D", detection_parameters(detectfn))

# The hazard rate's shape z from named detection parameters; NA for the
# functions that have none.
shape_z <- function(theta) if ("z" %in% names(theta)) theta[["z"]] else NA_real_

# The normalising integrals, with 1 standing in for a kind that has no
# detector (never read).
normalisers <- function(hazards) ifelse(is.na(hazards$H), 1, hazards$H)
