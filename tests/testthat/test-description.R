# Every package the tests use is declared in DESCRIPTION, or R CMD check
# --as-cran warns and a fresh machine set up from DESCRIPTION lacks it.

test_that("packages the tests and their helpers use are declared", {
  files <- list.files(".", "[.]R$", recursive = TRUE)
  code <- unlist(lapply(files, readLines, warn = FALSE))
  code <- sub("#.*", "", code)
  used <- unique(c(
    unlist(regmatches(code, gregexpr("[A-Za-z][A-Za-z0-9.]*(?=:::?)", code, perl = TRUE))),
    sub(".*[(]\"?", "", unlist(regmatches(code, gregexpr(
      "(library|require|requireNamespace|skip_if_not_installed)[(]\"?[A-Za-z][A-Za-z0-9.]*", code))))))
  description <- utils::packageDescription("ravelkin")
  fields <- c("Depends", "Imports", "LinkingTo", "Suggests")
  declared <- trimws(sub("[(].*", "", unlist(strsplit(
    unlist(description[fields[fields %in% names(description)]]), ","))))
  base <- rownames(utils::installed.packages(priority = "base"))
  expect_identical(setdiff(used, c("ravelkin", base, declared)), character(0))
})
