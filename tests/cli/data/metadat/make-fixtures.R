# Writes the 2 x 2 study files of three metadat data sets as ploverix meta
# reads them (-G 2 -K 2): a label, a subgroup where the data set has one (--subgroup), then the control
# arm's subjects without and with the event, then the treated arm's. The
# odds ratio of the event, treated against control, is the ORG of such a
# table. Run from this directory:  Rscript make-fixtures.R
# Needs r-base-core and r-cran-metadat.
library(metadat)

write.arms <- function(file, comment, label, ai, n1i, ci, n2i, subgroup = NULL, subgroupName = NULL) {
  d <- data.frame(study = label, ctl_none = n2i - ci, ctl_event = ci, trt_none = n1i - ai, trt_event = ai)
  if (!is.null(subgroup)) {
    d <- cbind(d[1], subgroup, d[-1])
    names(d)[2] <- subgroupName
  }
  con <- file(file, "w")
  writeLines(paste("#", comment), con)
  write.table(d, con, row.names = FALSE, quote = TRUE, sep = "\t")
  close(con)
}

# BCG vaccine against tuberculosis, by the method of allocation.
with(dat.bcg, write.arms("bcg.txt",
  "metadat's dat.bcg: BCG vaccine and tuberculosis (event: tuberculosis), by allocation",
  paste(author, year), tpos, tpos + tneg, cpos, cpos + cneg, alloc, "allocation"))

# Topical plus systemic antibiotics against respiratory infections, by
# whether the allocation was concealed.
with(dat.damico2009, write.arms("damico2009.txt",
  "metadat's dat.damico2009: antibiotics and respiratory infections (event: infection), by concealment",
  paste(study, year), xt, nt, xc, nc, ifelse(conceal == 1, "concealed", "not concealed"), "concealment"))

# Intravenous magnesium after myocardial infarction.
with(dat.egger2001, write.arms("egger2001.txt",
  "metadat's dat.egger2001: intravenous magnesium and death after myocardial infarction",
  paste(study, year), ai, n1i, ci, n2i))
