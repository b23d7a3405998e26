# Reference values for the validation table test of the analysis engine
# (tests/analysis/validation_test.cpp), computed with R's metafor and vcdExtra.
#
# Run from the repository root:  Rscript docs/validation/reference.R
# Writes docs/validation/tables.csv (the study tables) and
# docs/validation/reference.csv (one row per value). Needs the Debian packages
# r-base-core, r-cran-metafor, r-cran-metadat and r-cran-vcdextra.
#
# Conventions of the tables: control group first, then the case groups by
# increasing severity; genotypes from the wild-type homozygote towards the most
# mutant genotype. Counts are listed row by row, genotype fastest.

suppressPackageStartupMessages({
  library(metafor)
  library(metadat)
  library(vcdExtra)
})

out.dir <- "docs/validation"

# --- Study sets ---------------------------------------------------------------

# A set is a list of studies (matrices: groups by genotypes), a zero addition
# and a confidence level in percent.
two.group <- function(control, cases) rbind(control, cases, deparse.level = 0)

# CASP8 -652 6N ins/del polymorphism and breast cancer (dat.frank2008):
# controls ct.*, cases bc.*; genotypes ins/ins, ins/del, del/del (del is the
# variant allele).
fr <- dat.frank2008
casp8 <- lapply(seq_len(nrow(fr)), function(s)
  two.group(c(fr$ct.ins.ins[s], fr$ct.ins.del[s], fr$ct.del.del[s]),
            c(fr$bc.ins.ins[s], fr$bc.ins.del[s], fr$bc.del.del[s])))
names(casp8) <- fr$study

sets <- list(
  casp8 = list(studies = casp8, zero.add = 0, level = 95),
  two = list(studies = list(
    A = two.group(c(120, 90, 30), c(100, 95, 45)),
    B = two.group(c(60, 50, 20), c(40, 52, 30))),
    zero.add = 0, level = 95),
  three_zero_cells = list(studies = list(
    A = two.group(c(40, 12, 0), c(30, 18, 3)),
    B = two.group(c(25, 10, 2), c(20, 14, 0)),
    C = two.group(c(55, 30, 5), c(45, 35, 9))),
    zero.add = 0.5, level = 95),
  heterogeneous = list(studies = list(
    A = two.group(c(200, 150, 50), c(120, 170, 110)),
    B = two.group(c(90, 80, 30), c(95, 75, 30)),
    C = two.group(c(150, 100, 20), c(80, 110, 60)),
    D = two.group(c(60, 50, 10), c(70, 45, 5)),
    E = two.group(c(300, 200, 60), c(250, 230, 90)),
    F = two.group(c(40, 30, 10), c(20, 30, 25))),
    zero.add = 0, level = 95),
  homogeneous = list(studies = list(
    A = two.group(c(100, 80, 20), c(90, 85, 25)),
    B = two.group(c(200, 160, 40), c(180, 170, 50)),
    C = two.group(c(50, 40, 10), c(45, 43, 12)),
    D = two.group(c(150, 120, 30), c(137, 127, 36)),
    E = two.group(c(80, 64, 16), c(72, 68, 20))),
    zero.add = 0, level = 95),
  three_groups = list(studies = list(
    A = rbind(c(120, 80, 20), c(100, 90, 30), c(60, 70, 40)),
    B = rbind(c(200, 150, 40), c(170, 160, 60), c(50, 60, 30)),
    C = rbind(c(90, 60, 15), c(80, 70, 25), c(40, 45, 20)),
    D = rbind(c(150, 100, 30), c(140, 110, 40), c(70, 65, 35))),
    zero.add = 0, level = 90)
)

# --- One study ------------------------------------------------------------------

# C and D by the definition: every pair of cells in different groups and
# different genotypes, counted once.
pair.totals <- function(x) {
  C <- 0; D <- 0
  for (i in seq_len(nrow(x))) for (j in seq_len(nrow(x))) if (i < j)
    for (k in seq_len(ncol(x))) for (l in seq_len(ncol(x))) {
      if (k < l) C <- C + x[i, k] * x[j, l]
      if (k > l) D <- D + x[i, k] * x[j, l]
    }
  c(C = C, D = D)
}

study.values <- function(x, zero.add, level) {
  x[x == 0] <- zero.add
  pt <- pair.totals(x)
  gk <- GKgamma(x, level = level / 100)
  stopifnot(isTRUE(all.equal(unname(pt["C"]), gk$C)),
            isTRUE(all.equal(unname(pt["D"]), gk$D)))
  ln.org <- log(pt[["C"]] / pt[["D"]])
  se.ln.org <- 2 * gk$sigma / (1 - gk$gamma^2)  # delta method: d ln ORG / d gamma = 2 / (1 - gamma^2)
  crit <- qnorm(1 - (1 - level / 100) / 2)
  z <- ln.org / se.ln.org
  c(n = sum(x), C = pt[["C"]], D = pt[["D"]], gamma = gk$gamma, se_gamma = gk$sigma,
    org = exp(ln.org), ln_org = ln.org, se_ln_org = se.ln.org,
    lower = exp(ln.org - crit * se.ln.org), upper = exp(ln.org + crit * se.ln.org),
    z = z, p = 2 * pnorm(abs(z), lower.tail = FALSE))
}

# --- Pooling ----------------------------------------------------------------------

# Tight tolerances, so that the iterations stop at the root and not at
# metafor's default thresholds.
fit.control <- list(threshold = 1e-14, maxiter = 10000, tol = 1e-14)

pooled.values <- function(yi, vi, method, hksj, level) {
  fe <- rma(yi, vi, method = "EE", level = level)
  re <- rma(yi, vi, method = method, test = if (hksj) "knha" else "z", level = level,
            control = fit.control)
  # The prediction interval always takes the ordinary standard error of the mean
  # and t with k - 2 degrees of freedom (Higgins, Thompson, Spiegelhalter 2009):
  # metafor's pi.type = "riley" on the fit with the normal reference.
  re.z <- rma(yi, vi, method = method, test = "z", level = level, control = fit.control)
  k <- length(yi)
  v <- c(fixed_est = fe$b[1], fixed_se = fe$se, fixed_lower = fe$ci.lb, fixed_upper = fe$ci.ub,
         fixed_z = fe$zval, fixed_p = fe$pval,
         random_est = re$b[1], random_se = re$se, random_lower = re$ci.lb,
         random_upper = re$ci.ub, random_z = re$zval, random_p = re$pval,
         tau2 = re$tau2, tau = sqrt(re$tau2),
         Q = re$QE, df = k - 1, Q_p = re$QEp, I2 = re$I2, H2 = re$H2)
  if (k >= 2) {
    ci <- confint(re, control = list(tol = 1e-14))$random
    v <- c(v, tau2_lower = ci["tau^2", "ci.lb"], tau2_upper = ci["tau^2", "ci.ub"],
           I2_lower = ci["I^2(%)", "ci.lb"], I2_upper = ci["I^2(%)", "ci.ub"],
           H2_lower = ci["H^2", "ci.lb"], H2_upper = ci["H^2", "ci.ub"])
  }
  if (k >= 3) {
    pr <- predict(re.z, pi.type = "riley", level = level)
    v <- c(v, pi_lower = pr$pi.lb, pi_upper = pr$pi.ub)
  }
  list(values = v, weight_fixed = weights(fe), weight_random = weights(re))
}

# --- Output ------------------------------------------------------------------------

rows <- list()
add <- function(set, method, hksj, name, study, value)
  rows[[length(rows) + 1]] <<- data.frame(set = set, tau2_method = method, hksj = hksj,
                                          name = name, study = study, value = value)

tables <- list()
for (set.name in names(sets)) {
  s <- sets[[set.name]]
  per.study <- lapply(s$studies, study.values, zero.add = s$zero.add, level = s$level)
  for (i in seq_along(s$studies)) {
    x <- s$studies[[i]]
    tables[[length(tables) + 1]] <- data.frame(
      set = set.name, study = i - 1, label = names(s$studies)[i], groups = nrow(x),
      genotypes = ncol(x), zero_add = s$zero.add, level = s$level,
      counts = paste(format(c(t(x)), scientific = FALSE, trim = TRUE), collapse = " "))
    for (nm in names(per.study[[i]])) add(set.name, "", "", nm, i - 1, per.study[[i]][[nm]])
  }
  yi <- sapply(per.study, function(v) v[["ln_org"]])
  vi <- sapply(per.study, function(v) v[["se_ln_org"]]^2)
  for (method in c("DL", "REML", "PM")) for (hksj in c(FALSE, TRUE)) {
    p <- pooled.values(yi, vi, method, hksj, s$level)
    flag <- if (hksj) "1" else "0"
    for (nm in names(p$values)) add(set.name, method, flag, nm, -1, p$values[[nm]])
    for (i in seq_along(yi)) {
      add(set.name, method, flag, "weight_fixed", i - 1, p$weight_fixed[[i]])
      add(set.name, method, flag, "weight_random", i - 1, p$weight_random[[i]])
    }
  }
}

write.csv(do.call(rbind, tables), file.path(out.dir, "tables.csv"), row.names = FALSE)
ref <- do.call(rbind, rows)
ref$value <- sprintf("%.17g", ref$value)
write.csv(ref, file.path(out.dir, "reference.csv"), row.names = FALSE, quote = FALSE)
cat(sprintf("metafor %s, vcdExtra %s, %s\n", packageVersion("metafor"),
            packageVersion("vcdExtra"), R.version.string))
