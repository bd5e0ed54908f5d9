# R CMD check runs the test suite through this file. Tests that compile the
# C++ harness, start child R processes or clusters, or take long are skipped
# on CRAN (skip_on_cran); tools/test.sh and CI run every test.
library(testthat)
library(ravelkin)

test_check("ravelkin")
