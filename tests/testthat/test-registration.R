test_that("the .Call table lists exactly the routines with their argument counts", {
  routines <- getDLLRegisteredRoutines("ravelkin")$.Call
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  names(counts) <- vapply(routines, function(r) r$name, character(1))
  expect_equal(counts[order(names(counts))],
               c(`_ravelkin_hdotpolycpp` = 11L, `_ravelkin_makegkPolygoncpp` = 9L))
  expect_length(getDLLRegisteredRoutines("ravelkin")$.C, 0)
  expect_length(getDLLRegisteredRoutines("ravelkin")$.External, 0)
})

test_that("unregistered symbols cannot be reached through .Call", {
  dll <- getLoadedDLLs()[["ravelkin"]]
  expect_false(is.loaded("integral2DNRcpp", PACKAGE = "ravelkin"))
  expect_error(.Call("R_init_ravelkin", PACKAGE = "ravelkin"))
  expect_error(.Call("makegkPolygoncpp", PACKAGE = "ravelkin"))
})
