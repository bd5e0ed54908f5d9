#!/usr/bin/env Rscript
# The file-level call graph of R/: which file uses a function defined in
# which other file, read with R's own parser (getParseData), and the cycles
# among files (strongly connected components of more than one file).
#
#   Rscript tools/call-graph.R          # from the package's root
#   Rscript tools/call-graph.R --names  # and the functions behind each edge
#
# A file "uses" a function when one of its expressions names it, as a call
# or as a value (lapply(x, f)); names bound inside a function (arguments,
# local variables) do not count. Prints one line per file with the files it
# uses, then the cycles, and exits with status 1 if there is one.
files <- list.files("R", "[.]R$", full.names = TRUE)
files <- files[basename(files) != "RcppExports.R"]
name_of <- function(f) sub("[.]R$", "", basename(f))

# top-level definitions: `name <- function` or `name <- ...` at top level
defined <- list()
for (f in files) {
  for (e in as.list(parse(f, keep.source = FALSE))) {
    if (is.call(e) && as.character(e[[1]]) %in% c("<-", "=") &&
        (is.name(e[[2]]) || is.character(e[[2]]))) {
      defined[[as.character(e[[2]])]] <- c(defined[[as.character(e[[2]])]], name_of(f))
    }
  }
}
twice <- Filter(function(x) length(x) > 1, defined)
if (length(twice)) {
  cat("defined in more than one file:\n")
  for (n in names(twice)) cat("  ", n, ": ", paste(twice[[n]], collapse = ", "), "\n", sep = "")
}

# the names each file refers to
used_names <- function(f) {
  p <- utils::getParseData(parse(f, keep.source = TRUE))
  unique(p$text[p$token %in% c("SYMBOL_FUNCTION_CALL", "SYMBOL", "SPECIAL")])
}
show_names <- "--names" %in% commandArgs(TRUE)
edges <- list()
why <- list()
for (f in files) {
  from <- name_of(f)
  used <- intersect(used_names(f), names(defined))
  used <- used[!vapply(defined[used], function(d) from %in% d, logical(1))]
  to <- unlist(defined[used], use.names = FALSE)
  edges[[from]] <- sort(unique(to))
  why[[from]] <- vapply(edges[[from]], function(t)
    paste(sort(used[vapply(defined[used], function(d) t %in% d, logical(1))]), collapse = " "),
    character(1))
}

cat("file -> files it uses\n")
for (from in names(edges)) {
  to <- edges[[from]]
  if (show_names && length(to)) to <- sprintf("%s (%s)", to, why[[from]])
  cat(sprintf("%-22s -> %s\n", from,
              if (length(to)) paste(to, collapse = ", ") else "(none)"))
}

# strongly connected components (Tarjan)
index <- 0L; stack <- character(); on <- list(); idx <- list(); low <- list(); sccs <- list()
connect <- function(v) {
  index <<- index + 1L; idx[[v]] <<- index; low[[v]] <<- index
  stack <<- c(stack, v); on[[v]] <<- TRUE
  for (w in edges[[v]]) {
    if (is.null(idx[[w]])) { connect(w); low[[v]] <<- min(low[[v]], low[[w]]) }
    else if (isTRUE(on[[w]])) low[[v]] <<- min(low[[v]], idx[[w]])
  }
  if (low[[v]] == idx[[v]]) {
    k <- match(v, stack)
    scc <- stack[k:length(stack)]
    stack <<- stack[seq_len(k - 1L)]
    for (w in scc) on[[w]] <<- FALSE
    sccs[[length(sccs) + 1L]] <<- scc
  }
}
for (v in names(edges)) if (is.null(idx[[v]])) connect(v)
cycles <- Filter(function(s) length(s) > 1, sccs)
cat("\ncycles between files:", if (!length(cycles)) "none\n" else "\n")
for (s in cycles) cat("  ", paste(sort(s), collapse = ", "), "\n", sep = "")
if (length(cycles)) quit(status = 1)
