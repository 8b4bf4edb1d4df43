# The draws of tests/mcmc/disagreeing_chains.tsv and the diagnostics that the R package
# 'posterior' (version 1.4.0, Debian's r-cran-posterior) gives for them, which
# diagnostics_test.cpp holds as its reference values.
#
# Run from the project's root folder:
#   Rscript tests/mcmc/disagreeing_chains.R
# It writes the draws file (the same draws on every run: the seeds are fixed) and prints the
# reference values as the test's C++ initialisers.

suppressMessages(library(posterior))

# M chains of N draws of stationary AR(1) series of unit variance, chain j shifted by means[j].
ar1 <- function(n, phi, means) {
  x <- matrix(0, n, length(means))
  for (j in seq_along(means)) {
    v <- rnorm(1)
    for (t in 1:n) {
      x[t, j] <- v + means[j]
      v <- phi * v + sqrt(1 - phi^2) * rnorm(1)
    }
  }
  x
}

fixtures <- list()
set.seed(1)
fixtures[["four chains of 200 draws, AR(1) 0.9, means 0 to 3"]] <- ar1(200, 0.9, 0:3)
set.seed(2)
fixtures[["three chains of 151 draws (odd), AR(1) 0.8, means 0, 1.25, 2.5"]] <-
  ar1(151, 0.8, c(0, 1.25, 2.5))
# Draws in steps of 0.5: the 5% and 95% quantiles are draws themselves, shared by many.
set.seed(3)
fixtures[["three chains of 120 draws in steps of 0.5 (ties), AR(1) 0.7, means 0, 1.25, 2.5"]] <-
  round(2 * ar1(120, 0.7, c(0, 1.25, 2.5))) / 2

# The draws: a line "# NAME" opens a fixture, then one line per draw, the chains' values
# separated by tabs, each written with 17 significant digits (read back exactly).
lines <- character()
for (name in names(fixtures)) {
  x <- fixtures[[name]]
  lines <- c(lines, paste("#", name))
  for (t in seq_len(nrow(x))) lines <- c(lines, paste(sprintf("%.17g", x[t, ]), collapse = "\t"))
}
writeLines(lines, "tests/mcmc/disagreeing_chains.tsv")

number <- function(v) sprintf("%.17g", v)
for (name in names(fixtures)) {
  x <- fixtures[[name]]
  bulk <- posterior:::.rhat(posterior:::z_scale(posterior:::.split_chains(x)))
  tail <- posterior:::.rhat(posterior:::z_scale(posterior:::.split_chains(posterior:::fold_draws(x))))
  cat(sprintf("{\"%s\",\n {%s, %s, %s, %s, %s, %s, %s}},\n", name, number(rhat(x)), number(bulk),
              number(tail), number(ess_bulk(x)), number(ess_tail(x)), number(ess_mean(x)),
              number(mcse_mean(x))))
}
