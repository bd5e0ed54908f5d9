# The likelihood of every detector type, and of models whose parameters
# vary, against one computed independently from closed forms: the
# half-normal hazard over a square and along a straight transect is a
# product of pnorm differences, and the density of a recorded position is
# the kernel over its integral on the detector.

closed_form_survey <- function(type) {
  square <- cbind(c(0, 100, 100, 0), c(0, 0, 100, 100))
  line <- cbind(c(0, 200), c(200, 200))
  dets <- survey_detectors(list(sq = square), list(ln = line),
                           usage = rbind(c(1, 1.5), c(0, 2)), type = type)
  mask <- as_survey_mask(expand.grid(x = seq(-50, 250, 50), y = seq(-50, 250, 50)))
  # at most one detection per animal and occasion, so that every type holds it
  obs <- survey_detections(data.frame(
    animal = c(1, 1, 2, 3, 3), occasion = c(1, 2, 2, 1, 2),
    detector = c("sq", "ln", "ln", "sq", "sq"),
    x = c(20, 30, 150, 90, 80), y = c(30, 200, 200, 95, 60)), dets)
  list(detectors = dets, mask = mask, detections = obs)
}

# Log-likelihood from closed forms; lambda0(i, s) gives lambda0 for animal i
# on occasion s (first animal index 0 is the undetected animal).
closed_form_loglik <- function(s, type, lambda0, sigma, D) {
  mask <- s$mask
  obs <- s$detections$data
  mx <- mask$points[, 1]; my <- mask$points[, 2]
  share <- list(sq = (pnorm((100 - mx) / sigma) - pnorm(-mx / sigma)) *
                  (pnorm((100 - my) / sigma) - pnorm(-my / sigma)),
                ln = exp(-(200 - my)^2 / (2 * sigma^2)) *
                  (pnorm((200 - mx) / sigma) - pnorm(-mx / sigma)))
  kernelIntegral <- list(sq = 2 * pi * sigma^2 * share$sq,
                         ln = sqrt(2 * pi) * sigma * share$ln)
  usage <- s$detectors$usage
  hazard <- function(i, k, s) lambda0(i, s) * share[[k]]
  history <- function(a) {
    rows <- obs[obs$animal == a, ]
    p <- rep(1, nrow(mask$points))
    for (occ in 1:2) {
      here <- rows[rows$occasion == occ, ]
      position <- function(k) {
        d2 <- (here$x - mx)^2 + (here$y - my)^2
        exp(-d2 / (2 * sigma^2)) / kernelIntegral[[k]]
      }
      if (type == "exclusive") {
        total <- Reduce(`+`, lapply(c("sq", "ln"), function(k) usage[k, occ] * hazard(a, k, occ)))
        if (nrow(here) == 0L) p <- p * exp(-total) else {
          k <- as.character(here$detector)
          p <- p * -expm1(-total) * usage[k, occ] * hazard(a, k, occ) / total * position(k)
        }
        next
      }
      for (k in c("sq", "ln")) if (usage[k, occ] > 0) {
        m <- sum(here$detector == k)
        mean <- usage[k, occ] * hazard(a, k, occ)
        p <- p * if (type == "count") dpois(m, mean) else if (m == 0) exp(-mean) else -expm1(-mean)
        if (m > 0) p <- p * position(k)
      }
    }
    log(sum(mask$area * p))
  }
  total <- Reduce(`+`, lapply(1:2, function(occ) Reduce(`+`, lapply(c("sq", "ln"), function(k)
    usage[k, occ] * hazard(0, k, occ)))))
  esa <- sum(mask$area * -expm1(-total))
  3 * log(D) + sum(sapply(1:3, history)) - D * esa - lgamma(4)
}

test_that("the log-likelihood of every detector type and model equals the closed form", {
  cases <- list(
    list(type = "count", model = list(), beta = c(lambda0 = log(0.7)),
         lambda0 = function(i, s) 0.7),
    list(type = "binary", model = list(), beta = c(lambda0 = log(0.7)),
         lambda0 = function(i, s) 0.7),
    list(type = "exclusive", model = list(), beta = c(lambda0 = log(0.7)),
         lambda0 = function(i, s) 0.7),
    # learned response: animals 1 and 3 were detected on occasion 1
    list(type = "binary", model = list(lambda0 ~ b), beta = c(lambda0 = log(0.7), b = 0.5),
         lambda0 = function(i, s) 0.7 * if (s == 2 && i %in% c(1, 3)) exp(0.5) else 1),
    list(type = "exclusive", model = list(lambda0 ~ t), beta = c(lambda0 = log(0.7), t2 = -0.4),
         lambda0 = function(i, s) 0.7 * if (s == 2) exp(-0.4) else 1))
  sigma <- 45; D <- 2
  for (case in cases) {
    s <- closed_form_survey(case$type)
    # the objective fit_density() maximises, from its own setup
    setup <- fit_density(s$detections, s$mask, "hn", case$model, nthreads = 1, fit = FALSE)
    beta <- c("D.(Intercept)" = log(D), "lambda0.(Intercept)" = case$beta[["lambda0"]],
              "sigma.(Intercept)" = log(sigma))
    if (length(case$beta) > 1L)
      beta[paste0("lambda0.", names(case$beta)[-1])] <- case$beta[-1]
    got <- setup$loglik(beta)
    expect_equal(got, closed_form_loglik(s, case$type, case$lambda0, sigma, D),
                 tolerance = 1e-6, info = paste(case$type, deparse(case$model)))
  }
})

test_that("two latent classes mix the history probabilities and the effective areas", {
  s <- closed_form_survey("count")
  # the setup of a fit's only session, as fit_density() builds it
  setup_of <- function(model)
    fit_density(s$detections, s$mask, "hn", model, nthreads = 1, fit = FALSE)$sessions[[1]]$setup
  setup <- setup_of(list(lambda0 ~ h2, sigma ~ h2))
  beta <- c("D.(Intercept)" = log(2), "lambda0.(Intercept)" = log(0.7), "lambda0.h2" = -1,
            "sigma.(Intercept)" = log(45), "sigma.h2" = 0.4, pmix = 0.3)
  got <- ravelkin:::model_components(setup, beta)
  one <- function(lambda0, sigma) {
    ravelkin:::model_components(setup_of(NULL),
      c("D.(Intercept)" = 0, "lambda0.(Intercept)" = log(lambda0),
        "sigma.(Intercept)" = log(sigma)))
  }
  a <- one(0.7, 45); b <- one(0.7 * exp(-1), 45 * exp(0.4))
  p2 <- plogis(0.3)
  expect_equal(got$logHistories,
               log((1 - p2) * exp(a$logHistories) + p2 * exp(b$logHistories)))
  expect_equal(got$esa, (1 - p2) * a$esa + p2 * b$esa)
})

test_that("integrals of a detector covariate on sigma, kept to its own detectors, change nothing", {
  # each value of sigma is integrated only at the detectors that use it;
  # the rows left at 0 must never be read
  s <- test_survey(seed = 2, spacing = 40)
  obs <- s$detections
  obs$detectors$covariates <- data.frame(habitat = c("a", "b", "a"))
  fitSetup <- fit_density(obs, s$mask, "hn", list(sigma ~ habitat), nthreads = 2, fit = FALSE)
  setup <- fitSetup$sessions[[1]]$setup
  beta <- stats::setNames(c(0, 0, log(40), 0.2), fitSetup$coefNames)
  whole <- function(theta, detectors = NULL, ...) ravelkin:::detector_hazards(setup, theta)
  expect_identical(ravelkin:::model_components(setup, beta)[c("logHistories", "esa")],
                   ravelkin:::model_components(setup, beta, whole)[c("logHistories", "esa")])
})
