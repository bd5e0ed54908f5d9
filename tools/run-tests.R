# Runs tests/testthat against the installed package and prints a one-line
# summary of expectations; exits non-zero on any failure or error.
library(testthat)
# Every test runs here, those skipped on CRAN included.
Sys.setenv(NOT_CRAN = "true")
results <- test_dir("tests/testthat", package = "ravelkin",
                    load_package = "installed", reporter = "summary",
                    stop_on_failure = FALSE)
counts <- as.data.frame(results)
failed <- sum(counts$failed) + sum(counts$error)
cat(sprintf("%d passed, %d failed, %d skipped\n",
            sum(counts$passed), failed, sum(counts$skipped)))
quit(status = if (failed > 0) 1 else 0)
