test_that("the .Call table lists exactly the five routines with their argument counts", {
  routines <- getDLLRegisteredRoutines("ravelkin")
  calls <- routines$.Call
  expect_identical(
    vapply(calls, function(r) r$name, character(1), USE.NAMES = FALSE),
    c("_ravelkin_hdotpolycpp", "_ravelkin_makegkPolygoncpp",
      "_ravelkin_polygonhistoriescpp", "_ravelkin_polygonhistories2cpp",
      "_ravelkin_polygonfxicpp"))
  expect_identical(
    vapply(calls, function(r) r$numParameters, integer(1), USE.NAMES = FALSE),
    c(11L, 9L, 21L, 26L, 20L))
  expect_length(routines$.C, 0)
  expect_length(routines$.External, 0)
  expect_length(routines$.Fortran, 0)
})

test_that("only registered routines can be reached, with their argument counts", {
  expect_false(is.loaded("integral2DNRcpp", PACKAGE = "ravelkin"))
  expect_error(.Call("R_init_ravelkin", PACKAGE = "ravelkin"))
  expect_error(.Call("makegkPolygoncpp", PACKAGE = "ravelkin"))
  expect_error(.Call("_ravelkin_makegkPolygoncpp", 14L, PACKAGE = "ravelkin"),
               "9")
})
