# What a survey is expected to yield under the model, computed from the
# detector hazards over the mask rather than by simulation: per mask point
# the expected detections at every detector and occasion, the probability of
# being detected at all and of being found at more than one detector. The
# expected counts also serve the goodness-of-fit statistics of a fit.

#' Expected yield of survey designs before the fieldwork
#'
#' For one or several layouts of detectors, with their effort and the kind
#' of search they record (`type` of [survey_detectors()]), gives what a
#' survey is expected to yield at given density and detection parameters,
#' computed from the model (the same detector hazards a fit integrates over
#' the mask), not by simulation.
#'
#' @section What is computed:
#' For an animal centred at mask point m, Lambda_ks(m) = e_ks lambda0
#' k_k(m) is the expected number of cues at detector k on occasion s (e_ks
#' the effort in `usage`, k_k(m) the share of the hazard kernel on the
#' detector). The expected detections there are Lambda_ks (`"count"`),
#' 1 - exp(-Lambda_ks) (`"binary"`) or (1 - exp(-T_s)) Lambda_ks / T_s with
#' T_s = sum_k Lambda_ks (`"exclusive"`). The animal goes undetected with
#' probability exp(-sum_s T_s), and is found at no detector but k with
#' probability prod_s a_ks minus that, where a_ks is the probability that
#' occasion s records it nowhere but at k: exp(-(T_s - Lambda_ks)) for
#' counts and binary searches, exp(-T_s) + (1 - exp(-T_s)) Lambda_ks / T_s
#' for exclusive ones. Each is summed over the mask with weight density x
#' cell area.
#'
#' @section Precision of density:
#' `rse` is the rule of thumb 1 / sqrt(min(n, r)), with n the expected
#' number of animals detected and r the expected re-detections. It is a
#' guide for ranking designs, not a computed standard error. In a check by
#' simulation (two 150 m square search areas 100 m apart, counts on five
#' occasions, D = 3 per ha, lambda0 = 0.5, sigma = 25 m, a 20 m mask; 100
#' simulated surveys, each fitted), the rule gave 0.25 (17.5 animals and
#' 16.2 re-detections expected) against a relative spread of the fitted
#' densities (their standard deviation over their mean) of 0.28: the rule
#' is somewhat optimistic, as the detection parameters must be estimated
#' too.
#'
#' @param detectors A `ravelkin_detectors` object from [survey_detectors()],
#'   or a named list of them, one per design to compare.
#' @param mask A `ravelkin_mask` from [survey_mask()] for every design, or
#'   a list of masks matched to the designs (by name when both are named,
#'   else by position).
#' @param density Animals per hectare, a single positive number.
#' @param lambda0,sigma Detection parameters: hazard scale per occasion and
#'   spatial scale in metres.
#' @param detectfn Detection function: `"hn"`, `"hr"` or `"ex"`.
#' @param z Shape of the hazard-rate detection function (`"hr"` only).
#' @return A data frame of class `ravelkin_survey_design`, one row per
#'   design: `design`, `type`, `detectors`, `occasions`, `effort` (the sum
#'   of `usage`), `esa` (effective sampling area, ha), the expected
#'   `animals` detected, `detections`, `redetections` (detections beyond
#'   each animal's first, at the same or another detector), `multiple`
#'   (animals found at more than one detector) and `rse` (see "Precision of
#'   density").
#' @examples
#' square <- function(x0) cbind(c(x0, x0 + 150, x0 + 150, x0), c(0, 0, 150, 150))
#' apart <- survey_detectors(polygons = list(a = square(0), b = square(300)),
#'                           usage = matrix(1, 2, 4))
#' close <- survey_detectors(polygons = list(a = square(0), b = square(170)),
#'                           usage = matrix(1, 2, 4))
#' walked <- survey_detectors(transects = list(t = cbind(c(0, 450), c(75, 75))),
#'                            usage = matrix(2, 1, 4), type = "binary")
#' mask <- survey_mask(apart, buffer = 100, spacing = 20)
#' survey_design(list(apart = apart, close = close, walked = walked), mask,
#'               density = 3, lambda0 = 0.5, sigma = 25)
#' @export
survey_design <- function(detectors, mask, density, lambda0, sigma, detectfn = "hn",
                          z = NULL) {
  fun <- "survey_design"
  designs <- if (inherits(detectors, "ravelkin_detectors")) list(detectors) else detectors
  if (!is.list(designs) || length(designs) == 0L)
    stop(fun, ": `detectors` must be made by survey_detectors(), or be a list of ",
         "such objects, one per design.", call. = FALSE)
  labels <- names(designs)
  if (is.null(labels)) labels <- character(length(designs))
  labels[labels == ""] <- as.character(which(labels == ""))
  for (j in seq_along(designs))
    check_class(designs[[j]], "ravelkin_detectors", fun,
                if (length(designs) > 1L) paste0("detectors[[", j, "]]") else "detectors",
                "survey_detectors()")
  masks <- design_masks(mask, designs, fun)
  for (j in seq_along(designs))
    same_crs_mask(masks[[j]], designs[[j]],
                  if (length(designs) > 1L) sprintf("the mask of design \"%s\"", labels[j])
                  else "`mask`", fun)
  check_detectfn(detectfn, fun)
  if (detectfn == "hr" && is.null(z))
    stop(fun, ": the hazard-rate function needs its shape `z`.", call. = FALSE)
  given <- list(density = density, lambda0 = lambda0, sigma = sigma)
  if (detectfn == "hr") given$z <- z
  for (p in names(given)) {
    v <- given[[p]]
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v <= 0)
      stop(fun, ": `", p, "` must be a single positive number.", call. = FALSE)
  }
  theta <- unlist(given[-1])
  rows <- Map(function(dets, m, label) {
    yield <- expected_yield(dets, m, density, theta, detectfn)
    data.frame(design = label, type = detector_type(dets), detectors = length(dets$names),
               occasions = ncol(dets$usage), effort = sum(dets$usage), esa = yield$esa,
               animals = yield$animals, detections = yield$detections,
               redetections = yield$detections - yield$animals, multiple = yield$multiple,
               rse = 1 / sqrt(min(yield$animals, yield$detections - yield$animals)))
  }, designs, masks, labels)
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  new_survey_design(out, c(D = density, theta), detectfn)
}

# One mask per design: the same for all, or a list matched by name or
# position.
design_masks <- function(mask, designs, fun) {
  if (inherits(mask, "ravelkin_mask") || !is.list(mask) || is.data.frame(mask))
    return(rep(list(as_survey_mask(mask)), length(designs)))
  if (length(mask) != length(designs))
    stop(fun, ": `mask` is a list of ", length(mask), " masks for ", length(designs),
         " designs; give one mask, or one per design.", call. = FALSE)
  if (!is.null(names(mask)) && !is.null(names(designs))) {
    at <- match(names(designs), names(mask))
    if (anyNA(at))
      stop(fun, ": `mask` has no mask named \"", names(designs)[is.na(at)][1],
           "\"; name the masks as the designs.", call. = FALSE)
    mask <- mask[at]
  }
  lapply(mask, as_survey_mask)
}

new_survey_design <- function(table, parameters, detectfn) {
  needed <- c("design", "type", "animals", "detections", "redetections", "multiple", "rse")
  stopifnot(is.data.frame(table), all(needed %in% names(table)),
            is.numeric(parameters), !is.null(names(parameters)))
  structure(table, parameters = parameters, detectfn = detectfn,
            class = c("ravelkin_survey_design", "data.frame"))
}

#' @rdname survey_design
#' @param x A `ravelkin_survey_design` from `survey_design()`.
#' @param digits Significant digits of the expected values.
#' @param ... Unused.
#' @export
print.ravelkin_survey_design <- function(x, digits = 3, ...) {
  p <- attr(x, "parameters")
  cat(sprintf("Expected yield of %d survey design%s (%s detection function; %s)\n",
              nrow(x), if (nrow(x) == 1L) "" else "s", attr(x, "detectfn"),
              paste(names(p), vapply(p, format, "", digits = 4), sep = " = ", collapse = ", ")))
  shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  numbers <- c("esa", "animals", "detections", "redetections", "multiple", "rse")
  shown[numbers] <- lapply(shown[numbers], formatC, digits = digits, format = "fg")
  print(shown, row.names = FALSE)
  cat("rse: approximate relative standard error of density, 1 / sqrt(min(animals, redetections))\n")
  invisible(x)
}

# Expected yield of one design at constant parameters.
expected_yield <- function(detectors, mask, density, theta, detectfn) {
  K <- length(detectors$names)
  S <- ncol(detectors$usage)
  values <- array(rep(theta, each = K * S * 2L), c(K, S, 1L, 2L, length(theta)),
                  dimnames = list(NULL, NULL, NULL, NULL, names(theta)))
  setup <- hazard_setup(detectors, mask$points, detectfn)
  hazards <- cell_hazards(setup, values, detectors$usage)
  type <- detector_type(detectors)
  expected <- expected_detections(hazards, 1, type)
  weight <- density * mask$area
  list(esa = sum(mask$area * expected$pdot),
       animals = sum(weight * expected$pdot),
       detections = sum(weight * colSums(expected$count, dims = 2L)),
       multiple = sum(weight * several_detectors(hazards[[1]]$naive, type)))
}

# Expected cues Lambda_ks(m) = effort x lambda0 x the kernel's share on the
# detector, for every detector, occasion and mask point (K x S x M), per
# latent class and learned state (`naive` before the animal's first
# detection, `seen` after), from the parameters of every such cell
# (`values`, K x S x classes x 2 x parameters, as simulation_model() gives
# them). The detector integrals are computed once per distinct (sigma, z),
# with lambda0 = 1, since lambda0 only scales them.
cell_hazards <- function(setup, values, usage) {
  dims <- dim(values)
  K <- dims[1]; S <- dims[2]; classes <- dims[3]
  M <- nrow(setup$mask)
  shapeParams <- setdiff(dimnames(values)[[5]], "lambda0")
  shapeOf <- apply(values[, , , , shapeParams, drop = FALSE], 1:4, paste, collapse = " ")
  shapes <- unique(as.vector(shapeOf))
  unit <- lapply(shapes, function(key) {
    at <- which(shapeOf == key, arr.ind = TRUE)[1, ]
    theta <- values[at[1], at[2], at[3], at[4], ]
    theta[["lambda0"]] <- 1
    detector_hazards(setup, theta)$hk
  })
  lapply(seq_len(classes), function(x) {
    state <- lapply(1:2, function(b) {
      L <- array(0, c(K, S, M))
      for (k in seq_len(K)) for (s in seq_len(S)) {
        if (usage[k, s] == 0) next
        g <- match(shapeOf[k, s, x, b], shapes)
        L[k, s, ] <- usage[k, s] * values[k, s, x, b, "lambda0"] * unit[[g]][k, ]
      }
      L
    })
    list(naive = state[[1]], seen = state[[2]])
  })
}

# Expected detections at every detector and occasion for an animal at each
# mask point (K x S x M), and its probability of being detected at all,
# mixed over the latent classes. With a learned response an animal is in
# its naive state on occasion s with probability exp(-sum of T over the
# earlier occasions), T its total hazard on an occasion.
expected_detections <- function(hazards, pmix, type) {
  dims <- dim(hazards[[1]]$naive)
  K <- dims[1]; S <- dims[2]; M <- dims[3]
  count <- array(0, dims)
  pdot <- numeric(M)
  for (x in seq_along(hazards)) {
    naive <- occasion_detections(hazards[[x]]$naive, type)
    seen <- occasion_detections(hazards[[x]]$seen, type)
    undetected <- matrix(1, S + 1L, M)
    for (s in seq_len(S)) undetected[s + 1L, ] <- undetected[s, ] * exp(-naive$total[s, ])
    stillNaive <- rep(as.vector(undetected[seq_len(S), , drop = FALSE]), each = K)
    count <- count + pmix[x] * (stillNaive * naive$count + (1 - stillNaive) * seen$count)
    pdot <- pdot + pmix[x] * (1 - undetected[S + 1L, ])
  }
  list(count = count, pdot = pdot)
}

# Expected detections per detector and occasion given the expected cues
# (K x S x M), and the total hazard of every occasion (S x M).
occasion_detections <- function(L, type) {
  K <- dim(L)[1]
  total <- colSums(L, dims = 1L)
  total <- matrix(total, dim(L)[2])
  count <- switch(type,
    count = L,
    binary = -expm1(-L),
    exclusive = {
      share <- ifelse(total > 0, -expm1(-total) / total, 0)
      L * rep(as.vector(share), each = K)
    })
  list(count = count, total = total)
}

# Probability that an animal at each mask point is found at two detectors
# or more, from its expected cues (K x S x M, no learned response): one
# minus the probabilities of being found nowhere and at exactly one
# detector.
several_detectors <- function(L, type) {
  K <- dim(L)[1]
  total <- matrix(colSums(L, dims = 1L), dim(L)[2])
  none <- exp(-colSums(total))
  spreadTotal <- rep(as.vector(total), each = K)
  # probability that an occasion records the animal nowhere but at k
  elsewhereNot <- if (type == "exclusive")
    exp(-spreadTotal) + ifelse(spreadTotal > 0, -expm1(-spreadTotal) * L / spreadTotal, 0)
  else exp(-(spreadTotal - L))
  elsewhereNot <- array(elsewhereNot, dim(L))
  onlyAt <- apply(elsewhereNot, c(1L, 3L), prod)         # K x M
  onlyAt <- sweep(onlyAt, 2L, none)
  pmax(1 - none - colSums(onlyAt), 0)
}
