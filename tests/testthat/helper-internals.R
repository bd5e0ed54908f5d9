# The library's internal functions are reachable only from C++: compile the
# harness in harness/ against the installed package's headers, link it to the
# installed shared library, and keep its R bindings for the whole test run.
with_env_vars <- function(vars, code) {
  old <- Sys.getenv(names(vars), unset = NA, names = TRUE)
  do.call(Sys.setenv, as.list(vars))
  on.exit({
    for (v in names(old)) {
      if (is.na(old[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(old[v]))
    }
  })
  force(code)
}

# Compiles a harness file once per test run and keeps its R bindings.
harness <- local({
  cache <- list()
  function(file) {
    skip_on_cran() # compiling the harness takes a minute
    if (is.null(cache[[file]])) {
      lib <- system.file("libs", .Platform$r_arch,
                         paste0("ravelkin", .Platform$dynlib.ext),
                         package = "ravelkin")
      env <- new.env()
      with_env_vars(
        # Eigen's and RcppParallel's headers warn about their own code.
        c(PKG_LIBS = shQuote(lib),
          PKG_CXXFLAGS = "-Wno-ignored-attributes -Wno-deprecated-declarations"),
        Rcpp::sourceCpp(test_path("harness", file), env = env)
      )
      cache[[file]] <<- env
    }
    cache[[file]]
  }
})

internals <- function() harness("internals.cpp")
