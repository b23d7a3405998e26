# Reference values for the genetic-association checks of the analysis engine
# (tests/analysis/genetic_validation_test.cpp), computed with R's metafor and
# vcdExtra: Hardy-Weinberg chi-squared tests and exact tests by enumeration,
# the genetic-model odds ratios (escalc, rma), leave1out, cumul, subgroup fits
# with the moderator tests, regtest (model "lm") and ranktest.
#
# Run from the repository root:  Rscript docs/validation/genetic.R
# Writes docs/validation/genetic-tables.csv (the study tables, simulated with a
# fixed seed, and the CASP8 data) and docs/validation/genetic-reference.csv
# (one row per value). Needs r-base-core, r-cran-metafor, r-cran-metadat and
# r-cran-vcdextra.
#
# Tables: two groups (controls, then cases) by three genotypes (wild-type
# homozygote, heterozygote, mutant homozygote), listed row by row.

suppressPackageStartupMessages({
  library(metafor)
  library(metadat)
  library(vcdExtra)
})

out.dir <- "docs/validation"
level <- 95

# --- Study sets ---------------------------------------------------------------

# CASP8 -652 6N ins/del and breast cancer (dat.frank2008); subgroups by the
# country of the study (GFBCS and GENICA: Germany; SBCS and SEARCH: UK). No
# year: the cumulative analysis keeps the file order.
fr <- dat.frank2008
casp8 <- data.frame(
  label = fr$study, subgroup = c("Germany", "UK", "Germany", "UK"), year = NA,
  c.AA = fr$ct.ins.ins, c.Aa = fr$ct.ins.del, c.aa = fr$ct.del.del,
  t.AA = fr$bc.ins.ins, t.Aa = fr$bc.ins.del, t.aa = fr$bc.del.del)

# Simulated: 60 studies of 15 to 1500 individuals per group, a mutant allele
# frequency between 0.05 and 0.45, an allelic odds ratio around 1.25 that
# grows in the smaller studies (small-study bias for the tests to find), some
# control groups out of Hardy-Weinberg equilibrium (inbreeding coefficient
# 0.2), three ancestries as subgroups and years with ties.
set.seed(20261212)
k <- 60
hw <- function(p, f = 0) c((1 - p)^2 + f * p * (1 - p), 2 * p * (1 - p) * (1 - f),
                          p^2 + f * p * (1 - p))
n <- round(exp(runif(k, log(15), log(1500))))
maf <- runif(k, 0.05, 0.45)
inbred <- ifelse(runif(k) < 0.15, 0.2, 0)
log.or <- log(1.25) + rnorm(k, 0, 0.15) + 2 / sqrt(n)
sim <- data.frame(label = sprintf("S%02d", seq_len(k)),
                  subgroup = sample(c("European", "East Asian", "African"), k, replace = TRUE,
                                    prob = c(0.5, 0.3, 0.2)),
                  year = sample(1998:2020, k, replace = TRUE))
ctrl <- t(sapply(seq_len(k), function(i) rmultinom(1, n[i], hw(maf[i], inbred[i]))))
case <- t(sapply(seq_len(k), function(i) {
  odds <- exp(log.or[i]) * maf[i] / (1 - maf[i])
  rmultinom(1, round(n[i] * runif(1, 0.7, 1.3)), hw(odds / (1 + odds)))
}))
sim <- cbind(sim, c.AA = ctrl[, 1], c.Aa = ctrl[, 2], c.aa = ctrl[, 3],
             t.AA = case[, 1], t.Aa = case[, 2], t.aa = case[, 3])

sets <- list(casp8 = casp8, sim30 = sim[1:30, ], sim60 = sim)

# --- Per study ------------------------------------------------------------------

counts <- function(d, i) rbind(c(d$c.AA[i], d$c.Aa[i], d$c.aa[i]),
                              c(d$t.AA[i], d$t.Aa[i], d$t.aa[i]))

# ln ORG and its standard error from vcdExtra's gamma and its ASE.
org <- function(x) {
  gk <- GKgamma(x)
  c(yi = log(gk$C / gk$D), vi = (2 * gk$sigma / (1 - gk$gamma^2))^2)
}

# Hardy-Weinberg in the controls. The exact p-value by enumerating every
# heterozygote count with the same allele counts (probabilities from
# factorials, not from a recurrence); ties within a relative 1e-7.
hwe <- function(AA, Aa, aa) {
  n <- AA + Aa + aa
  a1 <- 2 * AA + Aa
  a2 <- 2 * aa + Aa
  rare <- min(a1, a2)
  h <- seq(rare %% 2, rare, by = 2)
  hr <- (rare - h) / 2
  hc <- n - h - hr
  lp <- lfactorial(n) - lfactorial(hr) - lfactorial(h) - lfactorial(hc) + h * log(2) +
    lfactorial(rare) + lfactorial(2 * n - rare) - lfactorial(2 * n)
  p <- exp(lp)
  obs <- p[h == Aa]
  p.exact <- min(1, sum(p[p <= obs * (1 + 1e-7)]))
  e <- n * c((a1 / (2 * n))^2, 2 * a1 * a2 / (2 * n)^2, (a2 / (2 * n))^2)
  chi2 <- sum((c(AA, Aa, aa) - e)^2 / e)
  c(p_exact = p.exact, p_mid = p.exact - obs / 2, chi2 = chi2,
    p_chi2 = pchisq(chi2, 1, lower.tail = FALSE), maf = rare / (2 * n))
}

# The 2 x 2 table of a genetic model: cases exposed, cases unexposed,
# controls exposed, controls unexposed.
model.table <- function(x, model) {
  s <- function(r) {
    AA <- x[r, 1]; Aa <- x[r, 2]; aa <- x[r, 3]
    switch(model,
           allelic = c(2 * aa + Aa, 2 * AA + Aa), dominant = c(Aa + aa, AA),
           recessive = c(aa, AA + Aa), homozygote = c(aa, AA), heterozygote = c(Aa, AA))
  }
  c(s(2), s(1))
}
models <- c("allelic", "dominant", "recessive", "homozygote", "heterozygote")

# --- Output ---------------------------------------------------------------------

rows <- list()
add <- function(set, analysis, method, hksj, name, index, value)
  rows[[length(rows) + 1]] <<- data.frame(set = set, analysis = analysis, tau2_method = method,
                                          hksj = hksj, name = name, index = index, value = value)

# Tight tolerances, so that the iterations stop at the root and not at
# metafor's default thresholds.
ctl <- list(threshold = 1e-14, maxiter = 10000, tol = 1e-14)
fit <- function(yi, vi, method, hksj)
  rma(yi, vi, method = method, test = if (hksj) "knha" else "z", level = level, control = ctl)

add.fit.table <- function(set, analysis, method, hksj, tab) {
  tab <- as.data.frame(tab)
  p.col <- if ("pval" %in% names(tab)) "pval" else "pvals"
  for (j in seq_len(nrow(tab)))
    for (nm in c("estimate", "se", "ci.lb", "ci.ub", p.col, "Q", "Qp", "tau2", "I2", "H2")) {
      name <- switch(nm, ci.lb = "lower", ci.ub = "upper", pvals = "p", pval = "p", Qp = "Q_p", nm)
      add(set, analysis, method, hksj, name, j - 1, tab[[nm]][j])
    }
}

tables <- list()
for (set.name in names(sets)) {
  d <- sets[[set.name]]
  k <- nrow(d)
  xs <- lapply(seq_len(k), function(i) counts(d, i))
  tables[[set.name]] <- data.frame(
    set = set.name, study = seq_len(k) - 1, label = d$label, subgroup = d$subgroup,
    year = ifelse(is.na(d$year), "", d$year), groups = 2, genotypes = 3, level = level,
    counts = sapply(xs, function(x) paste(c(t(x)), collapse = " ")))

  for (i in seq_len(k)) {
    h <- hwe(d$c.AA[i], d$c.Aa[i], d$c.aa[i])
    for (nm in names(h)) add(set.name, "hwe", "", "", nm, i - 1, h[[nm]])
  }

  es <- t(sapply(xs, org))
  yi <- es[, "yi"]
  vi <- es[, "vi"]
  for (method in c("DL", "REML", "PM")) for (hksj in c(FALSE, TRUE)) {
    if (hksj && method != "DL") next
    flag <- if (hksj) "1" else "0"
    m <- fit(yi, vi, method, hksj)
    add.fit.table(set.name, "leave_one_out", method, flag, leave1out(m))
    # cumul's `order` is the variable to sort by (ties keep the file order).
    cu <- if (all(is.na(d$year))) cumul(m) else cumul(m, order = d$year)
    add.fit.table(set.name, "cumulative", method, flag, cu)

    groups <- unique(d$subgroup)
    sub <- lapply(groups, function(g) fit(yi[d$subgroup == g], vi[d$subgroup == g], method, hksj))
    tab <- data.frame(estimate = sapply(sub, function(s) s$b[1]), se = sapply(sub, `[[`, "se"),
                      ci.lb = sapply(sub, `[[`, "ci.lb"), ci.ub = sapply(sub, `[[`, "ci.ub"),
                      pval = sapply(sub, `[[`, "pval"), Q = sapply(sub, `[[`, "QE"),
                      Qp = sapply(sub, `[[`, "QEp"), tau2 = sapply(sub, `[[`, "tau2"),
                      I2 = sapply(sub, `[[`, "I2"), H2 = sapply(sub, `[[`, "H2"))
    add.fit.table(set.name, "subgroups", method, flag, tab)
    # Differences between the subgroups' random-effects means, each subgroup
    # with its own tau2: the moderator test of a fixed-effects meta-regression
    # of the subgroup estimates on the subgroup.
    between <- rma(tab$estimate, sei = tab$se, mods = ~ factor(groups), method = "FE")
    add(set.name, "subgroup_test", method, flag, "Q", -1, between$QM)
    add(set.name, "subgroup_test", method, flag, "df", -1, between$QMdf[1])
    add(set.name, "subgroup_test", method, flag, "p", -1, between$QMp)
  }
  # Between the fixed-effects means: the moderator test of the fixed-effects
  # meta-regression of the studies on their subgroup.
  fe.mod <- rma(yi, vi, mods = ~ factor(d$subgroup), method = "FE")
  add(set.name, "subgroup_test_fixed", "", "", "Q", -1, fe.mod$QM)
  add(set.name, "subgroup_test_fixed", "", "", "df", -1, fe.mod$QMdf[1])
  add(set.name, "subgroup_test_fixed", "", "", "p", -1, fe.mod$QMp)

  eg <- regtest(yi, vi, model = "lm")
  cf <- summary(eg$fit)$coefficients
  add(set.name, "egger", "", "", "intercept", -1, cf[2, "Estimate"])
  add(set.name, "egger", "", "", "se", -1, cf[2, "Std. Error"])
  add(set.name, "egger", "", "", "t", -1, eg$zval)
  add(set.name, "egger", "", "", "df", -1, eg$dfs)
  add(set.name, "egger", "", "", "p", -1, eg$pval)
  add(set.name, "egger", "", "", "slope", -1, cf[1, "Estimate"])
  add(set.name, "egger", "", "", "slope_se", -1, cf[1, "Std. Error"])
  # Exact p-values below 50 studies, the normal approximation from 50 on.
  rt <- ranktest(yi, vi, exact = k < 50)
  add(set.name, "begg", "", "", "tau", -1, rt$tau)
  add(set.name, "begg", "", "", "p", -1, rt$pval)

  for (model in models) {
    tt <- t(sapply(xs, model.table, model = model))
    es <- escalc("OR", ai = tt[, 1], bi = tt[, 2], ci = tt[, 3], di = tt[, 4],
                 add = 1/2, to = "only0")
    corrected <- apply(tt == 0, 1, any)
    for (i in seq_len(k)) {
      add(set.name, paste0("model_", model), "", "", "ln_or", i - 1, es$yi[i])
      add(set.name, paste0("model_", model), "", "", "se_ln_or", i - 1, sqrt(es$vi[i]))
      add(set.name, paste0("model_", model), "", "", "corrected", i - 1, as.numeric(corrected[i]))
    }
    for (method in c("DL", "REML", "PM")) {
      fe <- rma(es$yi, es$vi, method = "EE", level = level)
      re <- fit(es$yi, es$vi, method, FALSE)
      v <- c(fixed_est = fe$b[1], fixed_se = fe$se, fixed_lower = fe$ci.lb,
             fixed_upper = fe$ci.ub, fixed_p = fe$pval, random_est = re$b[1], random_se = re$se,
             random_lower = re$ci.lb, random_upper = re$ci.ub, random_p = re$pval,
             tau2 = re$tau2, Q = re$QE, I2 = re$I2)
      for (nm in names(v)) add(set.name, paste0("model_", model), method, "0", nm, -1, v[[nm]])
    }
  }
}

write.csv(do.call(rbind, tables), file.path(out.dir, "genetic-tables.csv"), row.names = FALSE)
ref <- do.call(rbind, rows)
ref$value <- sprintf("%.17g", ref$value)
write.csv(ref, file.path(out.dir, "genetic-reference.csv"), row.names = FALSE, quote = FALSE)
cat(sprintf("metafor %s, vcdExtra %s, %s\n", packageVersion("metafor"),
            packageVersion("vcdExtra"), R.version.string))
