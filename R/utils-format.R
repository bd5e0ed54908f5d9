# Formatting for messages: plurals, numbers as people write them, quoted
# names; and `%||%`, a default for NULL (base R has it only from 4.4).

plural <- function(n) if (n == 1) "" else "s"

# Numbers to `digits` significant digits, never in scientific notation
# (UTM northings and large areas read as written).
plain_number <- function(x, digits = 7) {
  vapply(x, function(v) format(signif(v, digits), scientific = FALSE, trim = TRUE,
                               digits = digits), "")
}

# Names for messages: quoted and unpadded, so that a trailing blank shows
# ("north_meadow "), at most `max` of them.
quoted <- function(x, max = 10L) {
  x <- as.character(x)
  shown <- paste0("\"", utils::head(x, max), "\"", collapse = ", ")
  if (length(x) > max) paste0(shown, sprintf(" and %d more", length(x) - max))
  else shown
}

# Each value quoted if text, as written if a number; never padded.
quoted_each <- function(x) {
  if (is.numeric(x)) return(as.character(x))
  ifelse(is.na(x), "NA", paste0("\"", as.character(x), "\""))
}

`%||%` <- function(a, b) if (is.null(a)) b else a
