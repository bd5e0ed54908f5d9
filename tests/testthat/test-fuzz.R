# Malformed calls (helper-fuzz.R) run in child R processes: a crash or a hang
# would otherwise take the test run with it. No call may crash or hang; an
# input that must be refused is; and every refusal is an R error that names
# the argument at fault (or one it is checked against), or is one of the
# documented messages.

test_that("malformed calls of the five routines never crash and are refused by name", {
  calls <- fuzz_calls()
  results <- run_in_children(lapply(calls, function(call) call[c("routine", "args")]),
                             per_child = 80L, timeout = 300)
  listing <- function(which, what) {
    paste(c(sprintf("%d call(s) %s:", length(which), what),
            sprintf("  #%d %s: %s", which, vapply(calls[which], describe_call, ""),
                    ifelse(is.na(results$detail[which]), results$message[which],
                                  results$detail[which]))),
          collapse = "\n")
  }

  crashed <- which(results$outcome == "crash")
  expect(length(crashed) == 0L, listing(crashed, "crashed or hung"))
  expect(!anyNA(results$outcome), listing(which(is.na(results$outcome)), "have no outcome"))

  expected <- vapply(calls, function(call) call$expect, "")
  refused <- which(results$outcome %in% "error")
  accepted <- which(expected == "error" & results$outcome %in% "value")
  expect(length(accepted) == 0L, listing(accepted, "were accepted but must be refused"))
  wrongly <- refused[expected[refused] == "value" |
                       (expected[refused] == "accept" &
                          !vapply(results$message[refused], documented_message, TRUE))]
  expect(length(wrongly) == 0L, listing(wrongly, "were refused but are valid"))

  unnamed <- refused[!vapply(refused, function(j) {
    acceptable_message(results$message[j], calls[[j]]$names)
  }, logical(1))]
  expect(length(unnamed) == 0L,
         listing(unnamed, "were refused without naming the argument"))

  # The list is fixed by its seed; it must keep reaching both outcomes.
  expect_gte(length(calls), 300L)
  expect_gt(sum(results$outcome %in% "value"), 50L)
  expect_gt(length(refused), 50L)
})

# Found by the fuzz test under UBSan: a transect run that ends before it
# starts, with its ends at the two ends of the int range, made the transect
# integral compute its vertex count as last - first + 1 before seeing the
# run was empty, and that overflowed. Such runs read nothing and give zero.
# (Run in this process, so that the sanitizer build stops on it.)
test_that("detector runs that end before they start give zero, at the ends of the int range", {
  runs <- list(c(2147483647L, -2147483647L), c(2147483647L, -2147483647L, -2147483647L))
  for (base in list(list(), list(convex = FALSE), list(dimension = 1L))) {
    for (run in runs) {
      args <- do.call(fixture_makegk, base)
      args$vertexStart <- run
      for (threads in c(1L, 2L)) {
        args$nthreads <- threads
        d <- call_routine("makegkPolygoncpp", args)
        expect_identical(d$hk, rep(0, 2 * (length(run) - 1) * 6))
      }
    }
  }
  for (dimension in c(2L, 1L)) {
    args <- fixture_hdot(dimension = dimension)
    args$vertexStart <- c(2147483647L, -2147483647L, -2147483647L)
    expect_identical(call_routine("hdotpolycpp", args), rep(0, 6))
  }
})
