# Writes the study-file fixtures of the table test (tests/cli/tables_test.cpp)
# as the tools that users have write them. Run from this directory:
#   Rscript make-fixtures.R
# Source of the counts: metadat's dat.frank2008 (CASP8 -652 6N ins/del and
# breast cancer; bc: cases, ct: controls), R package metadat.
library(metadat)
d <- dat.frank2008

# R's write.csv as analysts call it: with and without its row names.
write.csv(d, "frank2008-rownames.csv")
write.csv(d, "frank2008.csv", row.names = FALSE)

# A missing count, as R writes NA.
m <- d
m$ct.del.del[2] <- NA
write.csv(m, "frank2008-na.csv", row.names = FALSE)

# A spreadsheet's export: a separator after every field, a row of empty
# fields, CR LF line ends and no newline after the last line.
lines <- c(paste0(paste(names(d), collapse = ","), ","),
           apply(d, 1, function(r) paste0(paste(trimws(r), collapse = ","), ",")))
lines <- append(lines, strrep(",", ncol(d)), after = 3)
con <- file("frank2008-spreadsheet.csv", "wb")
writeChar(paste(lines, collapse = "\r\n"), con, eos = NULL)
close(con)

# Semicolons and a byte-order mark, as spreadsheets in decimal-comma locales
# write "CSV (UTF-8)".
con <- file("frank2008-semicolon.csv", "wb")
writeBin(as.raw(c(0xEF, 0xBB, 0xBF)), con)
close(con)
write.csv2(d, "frank2008-semicolon.body", row.names = FALSE)
file.append("frank2008-semicolon.csv", "frank2008-semicolon.body")
invisible(file.remove("frank2008-semicolon.body"))

# Blank-separated text without a header, controls first (the positional
# layout), and the same with a first study that has a missing count.
pos <- d[, c("study", "ct.ins.ins", "ct.ins.del", "ct.del.del", "bc.ins.ins", "bc.ins.del", "bc.del.del")]
write.table(pos, "frank2008-positional.txt", row.names = FALSE, col.names = FALSE, quote = FALSE)
pos$ct.del.del[1] <- NA
write.table(pos, "frank2008-positional-na.txt", row.names = FALSE, col.names = FALSE, quote = FALSE)

# A header of genotype codes (0/1/2) over the positional layout.
codes <- pos[, 1:7]
codes$ct.del.del[1] <- 263
names(codes) <- c("study", "0", "1", "2", "0", "1", "2")
write.table(codes, "frank2008-codes.txt", row.names = FALSE, quote = FALSE)

# A study without controls.
z <- pos[, 1:7]
z$ct.del.del[1] <- 263
z[2, 2:4] <- 0
write.table(z, "frank2008-nocontrols.txt", row.names = FALSE, col.names = FALSE, quote = FALSE)

# Labels with blanks, written without quotes, and with a quote escaped by a
# backslash (as some tools do), and Latin-1 text.
blank <- z[1:2, ]
blank[2, 2:4] <- c(245, 608, 321)
blank$study <- c("Lee et al. 2004", "Kim 2006")
write.table(blank, "labels-unquoted.txt", row.names = FALSE, col.names = FALSE, quote = FALSE)
blank$study <- c("Lee \"A\" 2004", "Kim 2006")
write.table(blank, "labels-backslash.txt", row.names = FALSE, col.names = FALSE, qmethod = "escape")
blank$study <- c("M\u00fcller 2004", "Kim 2006")
write.table(blank, "labels-latin1.txt", row.names = FALSE, col.names = FALSE, fileEncoding = "latin1")

# Allele counts (two per group) read without -K 2.
alleles <- data.frame(study = pos$study,
                      ct.A = 2 * pos$ct.ins.ins + pos$ct.ins.del, ct.a = 2 * pos$ct.del.del + pos$ct.ins.del,
                      bc.A = 2 * pos$bc.ins.ins + pos$bc.ins.del, bc.a = 2 * pos$bc.del.del + pos$bc.ins.del)
alleles$ct.a[1] <- 2 * 263 + 506
write.table(alleles, "frank2008-alleles.txt", row.names = FALSE, quote = FALSE)

# Counts beyond 2^53, as R writes them (1e+150).
huge <- z[1:2, ]
huge[1, 2:7] <- c(270, 506, 263, 298, 535, 221) * 1e147
huge[2, 2:4] <- c(245, 608, 321)
write.table(huge, "counts-huge.txt", row.names = FALSE, col.names = FALSE, quote = FALSE)

# Controls that carry one allele only (no Hardy-Weinberg test exists).
mono <- pos[1:3, ]
mono[1, 2:4] <- c(0, 0, 1039)
mono$ct.del.del[2:3] <- c(321, 229)
write.table(mono, "hwe-one-allele.txt", row.names = FALSE, col.names = FALSE, quote = FALSE)

# --- The zero rules against metafor -------------------------------------------
# metadat's dat.nielweise2007 as 2 x 2 studies (-G 2 -K 2: controls without
# and with the event, then the treated likewise), so that each ORG is the odds
# ratio a d / (b c). The study without events in either arm carries no
# information and is refused; it is written to a file of its own.
library(metafor)
n <- dat.nielweise2007
two <- data.frame(study = paste0(gsub(" ", "_", n$author), "_", n$year),
                  c0 = n$n2i - n$ci, c1 = n$ci, t0 = n$n1i - n$ai, t1 = n$ai)
both0 <- n$ai == 0 & n$ci == 0
write.table(two, "nielweise2007-all.txt", row.names = FALSE, col.names = FALSE, quote = FALSE)
write.table(two[!both0, ], "nielweise2007.txt", row.names = FALSE, col.names = FALSE, quote = FALSE)
m <- n[!both0, ]
ref <- NULL
for (rule in c("only0", "all")) {
  es <- escalc(measure = "OR", ai = ai, n1i = n1i, ci = ci, n2i = n2i, data = m, add = 0.5, to = rule)
  fe <- rma(yi, vi, data = es, method = "EE")
  re <- rma(yi, vi, data = es, method = "DL")
  ref <- rbind(ref, data.frame(rule = rule, fixed = sprintf("%.17g", fe$beta[1]),
                               random = sprintf("%.17g", re$beta[1]), tau2 = sprintf("%.17g", re$tau2)))
}
write.csv(ref, "nielweise2007-reference.csv", row.names = FALSE, quote = FALSE)
