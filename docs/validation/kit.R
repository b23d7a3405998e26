# Reference values for the genetic meta-analyst's kit of the analysis engine
# (tests/analysis/kit_validation_test.cpp): REML at the global maximum of the
# restricted likelihood, Mantel-Haenszel pooling, trim-and-fill, HKSJ with the
# ad hoc truncation, the false-positive report probability and the Bayesian
# false-discovery probability, and every genetic model of the CASP8 data.
#
# Run from the repository root:  Rscript docs/validation/kit.R
# Writes docs/validation/kit-tables.csv (the 2 x 2 tables of ten metadat data
# sets; CASP8 comes from genetic-tables.csv) and docs/validation/kit-reference.csv
# (one row per value). Needs r-base-core, r-cran-metafor, r-cran-metadat.
#
# Independent references: metafor's rma (REML, DL, PM, test "adhoc"), rma.mh
# and trimfill; a brute-force search of the restricted likelihood written
# here; FPRP (Wacholder et al. 2004) and BFDP (Wakefield 2007) from their
# published formulas, written here with R's pnorm on the log scale.

suppressPackageStartupMessages({
  library(metafor)
  library(metadat)
})

out.dir <- "docs/validation"
ctl <- list(threshold = 1e-14, maxiter = 10000, tol = 1e-14)
ctl.damped <- c(ctl, list(stepadj = 0.5))

# --- 2 x 2 data sets ------------------------------------------------------------
# a = events among the treated (cases exposed), b = treated without event,
# c = events among the controls, d = controls without event; OR = a d / (b c).

from.arms <- function(ai, n1i, ci, n2i) data.frame(a = ai, b = n1i - ai, c = ci, d = n2i - ci)
sets <- list(
  bcg = with(dat.bcg, data.frame(a = tpos, b = tneg, c = cpos, d = cneg)),
  lau1992_21 = with(dat.lau1992[1:21, ], from.arms(ai, n1i, ci, n2i)),
  lau1992 = with(dat.lau1992, from.arms(ai, n1i, ci, n2i)),
  anand1999_4 = with(dat.anand1999[1:4, ], from.arms(ai, n1i, ci, n2i)),
  nielweise2007 = with(dat.nielweise2007, from.arms(ai, n1i, ci, n2i)),
  li2007 = with(dat.li2007, from.arms(ai, n1i, ci, n2i)),
  graves2010 = with(dat.graves2010, from.arms(ai, n1i, ci, n2i)),
  egger2001 = with(dat.egger2001, from.arms(ai, n1i, ci, n2i)),
  damico2009 = with(dat.damico2009, from.arms(xt, nt, xc, nc)),
  hine1989 = with(dat.hine1989, from.arms(ai, n1i, ci, n2i)),
  hartmannboyce2018_patch = with(subset(dat.hartmannboyce2018, treatment == "patch"),
                                 from.arms(x.nrt, n.nrt, x.ctrl, n.ctrl))
)

rows <- list()
add <- function(set, analysis, method, option, name, index, value) {
  rows[[length(rows) + 1]] <<- data.frame(set = set, analysis = analysis, method = method,
                                          option = option, name = name, index = index,
                                          value = sprintf("%.17g", value))
}

# ln OR and Woolf variance with 0.5 added to the zero cells only (the engine's
# ORG of a 2 x 2 study with a zero addition of 0.5).
yv.zero.cells <- function(t) {
  t[t == 0] <- 0.5
  list(yi = log(t$a) - log(t$b) - log(t$c) + log(t$d), vi = 1 / t$a + 1 / t$b + 1 / t$c + 1 / t$d)
}

# The restricted log-likelihood as metafor's logLik, and its global maximum
# by brute force: a grid of 20001 points on a square-root scale up to a bound
# far above every stationary point, refined by optimize() around the best.
reml.ll <- function(t2, yi, vi) {
  w <- 1 / (vi + t2)
  mu <- sum(w * yi) / sum(w)
  k <- length(yi)
  -0.5 * ((k - 1) * log(2 * pi) - log(k) + sum(log(vi + t2)) + log(sum(w)) + sum(w * (yi - mu)^2))
}
reml.brute <- function(yi, vi) {
  top <- 4 * (diff(range(yi))^2 * length(yi) + max(vi))
  grid <- top * (seq(0, 1, length.out = 20001))^2
  ll <- sapply(grid, reml.ll, yi = yi, vi = vi)
  i <- which.max(ll)
  lo <- grid[max(1, i - 1)]
  hi <- grid[min(length(grid), i + 1)]
  o <- optimize(reml.ll, c(lo, hi), yi = yi, vi = vi, maximum = TRUE, tol = 1e-15)
  if (i == 1 && reml.ll(0, yi, vi) >= o$objective) return(0)
  o$maximum
}

pooled <- function(set, analysis, r, option = "") {
  m <- r$method
  add(set, analysis, m, option, "estimate", 0, r$beta)
  add(set, analysis, m, option, "se", 0, r$se)
  add(set, analysis, m, option, "lower", 0, r$ci.lb)
  add(set, analysis, m, option, "upper", 0, r$ci.ub)
  add(set, analysis, m, option, "p", 0, r$pval)
  add(set, analysis, m, option, "tau2", 0, r$tau2)
  if (m == "REML") add(set, analysis, m, option, "loglik", 0, as.numeric(logLik(r)))
}

fit <- function(yi, vi, method, ...) {
  r <- try(rma(yi, vi, method = method, control = ctl, ...), silent = TRUE)
  if (inherits(r, "try-error")) r <- rma(yi, vi, method = method, control = ctl.damped, ...)
  r
}

# --- Credibility, from the published formulas ----------------------------------
priors <- c(0.25, 0.1, 0.01, 0.001, 0.0001)
plausible <- 1.5
credibility <- function(set, analysis, est, se) {
  z <- est / se
  log.p <- log(2) + pnorm(abs(z), lower.tail = FALSE, log.p = TRUE)
  mu <- log(plausible) / se
  log.power <- function(crit) {
    a <- pnorm(crit - mu, lower.tail = FALSE, log.p = TRUE)
    b <- pnorm(crit + mu, lower.tail = FALSE, log.p = TRUE)
    max(a, b) + log1p(exp(min(a, b) - max(a, b)))
  }
  add(set, analysis, "", "", "log10_p", 0, log.p / log(10))
  add(set, analysis, "", "", "power", 0, exp(log.power(qnorm(0.975))))
  lp <- log.power(abs(z))
  add(set, analysis, "", "", "log10_power_at_p", 0, lp / log(10))
  # Wakefield: W from the prior 95% range [1 / OR, OR]; ABF of H0 against H1.
  W <- (log(plausible) / qnorm(0.975))^2
  V <- se^2
  log.abf <- 0.5 * log((V + W) / V) - z^2 * W / (2 * (V + W))
  add(set, analysis, "", "", "log10_abf", 0, log.abf / log(10))
  for (i in seq_along(priors)) {
    pi0 <- priors[i]
    # FPRP = p (1 - pi) / (p (1 - pi) + power pi), by its log odds.
    lo <- (log.p + log1p(-pi0)) - (lp + log(pi0))
    log.fprp <- lo - (max(lo, 0) + log1p(exp(-abs(lo))))
    add(set, analysis, "", "", "log10_fprp", i - 1, log.fprp / log(10))
    # BFDP = ABF PO / (ABF PO + 1), PO the prior odds of no association.
    lo <- log.abf + log1p(-pi0) - log(pi0)
    log.bfdp <- lo - (max(lo, 0) + log1p(exp(-abs(lo))))
    add(set, analysis, "", "", "log10_bfdp", i - 1, log.bfdp / log(10))
  }
}

# --- Mantel-Haenszel: 0.5 added to the four cells of an informative table with a
# zero cell; tables without information (a zero margin) left out -------------
mh <- function(set, analysis, t) {
  informative <- (t$a + t$b > 0) & (t$c + t$d > 0) & (t$a + t$c > 0) & (t$b + t$d > 0)
  zero <- informative & (t$a == 0 | t$b == 0 | t$c == 0 | t$d == 0)
  u <- t
  u[zero, ] <- u[zero, ] + 0.5
  u <- u[informative, ]
  r <- rma.mh(ai = u$a, bi = u$b, ci = u$c, di = u$d, measure = "OR", add = 0, to = "none",
              drop00 = FALSE)
  add(set, analysis, "MH", "", "estimate", 0, r$beta)
  add(set, analysis, "MH", "", "se", 0, r$se)
  add(set, analysis, "MH", "", "lower", 0, r$ci.lb)
  add(set, analysis, "MH", "", "upper", 0, r$ci.ub)
  add(set, analysis, "MH", "", "p", 0, r$pval)
  add(set, analysis, "MH", "", "Q", 0, r$QE)
  add(set, analysis, "MH", "", "Q_p", 0, r$QEp)
  add(set, analysis, "MH", "", "I2", 0, r$I2)
  add(set, analysis, "MH", "", "H2", 0, r$H2)
  w <- rep(0, nrow(t))
  w[informative] <- weights(r)
  for (i in seq_along(w)) add(set, analysis, "MH", "", "weight", i - 1, w[i])
}

# --- Trim-and-fill ------------------------------------------------------------
trimfill.rows <- function(set, analysis, yi, vi) {
  for (method in c("EE", "DL", "REML")) {
    r <- fit(yi, vi, method)
    for (est in c("L0", "R0")) {
      tf <- trimfill(r, estimator = est, control = if (method == "REML") ctl else list())
      opt <- est
      add(set, analysis, method, opt, "k0", 0, tf$k0)
      add(set, analysis, method, opt, "side_right", 0, as.numeric(tf$side == "right"))
      add(set, analysis, method, opt, "se_k0", 0, tf$se.k0)
      add(set, analysis, method, opt, "adjusted", 0, tf$beta)
      add(set, analysis, method, opt, "adjusted_se", 0, tf$se)
      add(set, analysis, method, opt, "adjusted_tau2", 0, tf$tau2)
      if (tf$k0 > 0) {
        filled <- tf$yi[tf$fill]
        for (i in seq_along(filled)) add(set, analysis, method, opt, "filled", i - 1, filled[i])
      }
    }
  }
}

tables <- list()
for (set in names(sets)) {
  t <- sets[[set]]
  tables[[set]] <- data.frame(set = set, study = seq_len(nrow(t)) - 1, a = t$a, b = t$b,
                              c = t$c, d = t$d)
  yv <- yv.zero.cells(t)
  for (method in c("DL", "REML", "PM")) pooled(set, "pool", fit(yv$yi, yv$vi, method))
  add(set, "pool", "REML", "", "brute_tau2", 0, reml.brute(yv$yi, yv$vi))
  pooled(set, "pool", fit(yv$yi, yv$vi, "DL", test = "adhoc"), "adhoc")
  mh(set, "mh", t)
  trimfill.rows(set, "trimfill", yv$yi, yv$vi)
  fe <- rma(yv$yi, yv$vi, method = "EE")
  re <- fit(yv$yi, yv$vi, "DL")
  credibility(set, "credibility_fixed", fe$beta, fe$se)
  credibility(set, "credibility_random", re$beta, re$se)
}

# --- CASP8 under every genetic model --------------------------------------------
fr <- dat.frank2008
models <- list(
  allelic = function(AA, Aa, aa) c(2 * aa + Aa, 2 * AA + Aa),
  dominant = function(AA, Aa, aa) c(Aa + aa, AA),
  recessive = function(AA, Aa, aa) c(aa, AA + Aa),
  overdominant = function(AA, Aa, aa) c(Aa, AA + aa),
  homozygote = function(AA, Aa, aa) c(aa, AA),
  heterozygote = function(AA, Aa, aa) c(Aa, AA))
for (model in names(models)) {
  f <- models[[model]]
  cs <- f(fr$bc.ins.ins, fr$bc.ins.del, fr$bc.del.del)
  ct <- f(fr$ct.ins.ins, fr$ct.ins.del, fr$ct.del.del)
  t <- data.frame(a = cs[seq_len(nrow(fr))], b = cs[nrow(fr) + seq_len(nrow(fr))],
                  c = ct[seq_len(nrow(fr))], d = ct[nrow(fr) + seq_len(nrow(fr))])
  e <- escalc("OR", ai = t$a, bi = t$b, ci = t$c, di = t$d)  # 0.5 to all cells of a zero table
  for (method in c("DL", "REML", "PM")) pooled("casp8", model, fit(e$yi, e$vi, method))
  mh("casp8", paste0(model, "_mh"), t)
  fe <- rma(e$yi, e$vi, method = "EE")
  re <- fit(e$yi, e$vi, "DL")
  credibility("casp8", paste0(model, "_credibility_fixed"), fe$beta, fe$se)
  credibility("casp8", paste0(model, "_credibility_random"), re$beta, re$se)
}

write.csv(do.call(rbind, tables), file.path(out.dir, "kit-tables.csv"), row.names = FALSE)
write.csv(do.call(rbind, rows), file.path(out.dir, "kit-reference.csv"), row.names = FALSE,
          quote = FALSE)
