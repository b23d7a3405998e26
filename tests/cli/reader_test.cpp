// The study-file reader: what it accepts and what it makes of it, and the
// located message of every way a file can be malformed.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"

namespace ploverix::cli {
namespace {

// One study as the reader should give it back, compared field by field with what readStudyFile
// returns.
struct Study {
  std::string label;
  int line;
  // Compared with == against the reader's doubles, which is exact here because every count in
  // these cases is a whole number up to 2^53 or a short decimal written the same way.
  std::vector<double> counts;
};

// One accepted text with the shape it is read under and the groups and studies expected from it.
struct GoodCase {
  std::string name;
  // The whole file content, passed to the reader as it stands; the file name given with it is
  // always "f.txt".
  std::string text;
  // An empty shape lets the first study decide: nine counts then give 3 groups, so three per group
  // is the default. With both values given, their product fixes the count per study, so {4, 2}
  // takes eight counts and gives 2 groups.
  StudyShape shape;
  int groups;
  // In file order; the test indexes both lists in step after checking that their sizes match.
  std::vector<Study> studies;
};

TEST(ReadStudyFile, AcceptsEveryDocumentedForm) {
  // The counts most cases expect, in the order they appear on the line.
  const std::vector<double> six = {1, 2, 3, 4, 5, 6};
  // Each case differs from "1 2 3 4 5 6" in one respect only, so a failure names the form that was
  // not accepted.
  const GoodCase cases[] = {
      {"blanks", "1 2 3 4 5 6\n", {}, 2, {{"", 1, six}}},
      {"no final line end", "1 2 3 4 5 6", {}, 2, {{"", 1, six}}},
      {"tabs and runs of blanks", "1\t2  3 \t4 5 6  \n", {}, 2, {{"", 1, six}}},
      {"commas alone", "1,2,3,4,5,6\n", {}, 2, {{"", 1, six}}},
      {"separator last", "1,2,3,4,5,6,\n", {}, 2, {{"", 1, six}}},
      {"commas with blanks", "1, 2, 3 ,4 , 5,\t6\n", {}, 2, {{"", 1, six}}},
      {"semicolons", "1;2;3;4;5;6\n", {}, 2, {{"", 1, six}}},
      {"commas alone, then blanks and a comment", "1,2,3,4,5,6 \t# six\n", {}, 2, {{"", 1, six}}},
      {"CR LF line ends", "1 2 3 4 5 6\r\n6 5 4 3 2 1\r\n", {}, 2,
       {{"", 1, six}, {"", 2, {6, 5, 4, 3, 2, 1}}}},
      {"byte-order mark", "\xEF\xBB\xBF" "1 2 3 4 5 6\n", {}, 2, {{"", 1, six}}},
      {"comments and empty lines keep line numbers", "# counts\n\n  \n1 2 3 4 5 6 # first\n#\n6 5 4 3 2 1\n", {}, 2,
       {{"", 4, six}, {"", 6, {6, 5, 4, 3, 2, 1}}}},
      {"header skipped", "study AA Aa aa AA Aa aa\nA 1 2 3 4 5 6\n", {}, 2, {{"A", 2, six}}},
      {"quoted header skipped", "\"\",\"x1\",\"x2\"\n1,2,3,4,5,6\n", {}, 2, {{"", 2, six}}},
      {"one-field header skipped", "studies\n1 2 3 4 5 6\n", {}, 2, {{"", 2, six}}},
      {"a labelled first line is a study, not a header", "A 1 2 3 4 5 6\nB 6 5 4 3 2 1\n", {}, 2,
       {{"A", 1, six}, {"B", 2, {6, 5, 4, 3, 2, 1}}}},
      {"quoted label with blanks, separators and a doubled quote",
       "\"Smith, \"\"B\"\" 2001; #2\" 1 2 3 4 5 6\n", {}, 2, {{"Smith, \"B\" 2001; #2", 1, six}}},
      {"quoted number is a label", "\"2001\",1,2,3,4,5,6\n", {}, 2, {{"2001", 1, six}}},
      {"UTF-8 label", "M\xC3\xBCller_2005 1 2 3 4 5 6\n", {}, 2, {{"M\xC3\xBCller_2005", 1, six}}},
      {"decimals and exponents", "0.5 .25 3. 1e2 2.5E-1 +7\n", {}, 2, {{"", 1, {0.5, 0.25, 3, 100, 0.25, 7}}}},
      {"long whole numbers, up to 2^53", "9007199254740992 0 0 0 0 1\n", {}, 2,
       {{"", 1, {9007199254740992.0, 0, 0, 0, 0, 1}}}},
      {"groups from the first study", "1 2 3 4 5 6 7 8 9\n", {}, 3, {{"", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}}}},
      {"groups and genotypes given", "1 2 3 4 5 6 7 8\n", {4, 2}, 2, {{"", 1, {1, 2, 3, 4, 5, 6, 7, 8}}}},
      {"two genotypes", "1 2 3 4\n", {2, std::nullopt}, 2, {{"", 1, {1, 2, 3, 4}}}},
      {"right-to-left mark and Arabic letters", "\"\xE2\x80\x8F\xD8\xB9 2001\" 1 2 3 4 5 6\n", {}, 2,
       {{"\xE2\x80\x8F\xD8\xB9 2001", 1, six}}},
      {"labels of 256 characters: letters, a doubled quote, CJK",
       std::string(256, 'a') + " 1 2 3 4 5 6\n\"" + std::string(254, 'b') + "\"\"c\" 1 2 3 4 5 6\n" + [] {
         // 256 repetitions of a three-byte UTF-8 character: 768 bytes but 256 characters, so the
         // label sits exactly at the limit only if the limit counts characters, not bytes.
         std::string wide;
         for (int i = 0; i < 256; ++i) wide += "\xE6\x9D\x8E";
         return wide;
       }() + " 1 2 3 4 5 6\n", {}, 2,
       {{std::string(256, 'a'), 1, six}, {std::string(254, 'b') + "\"c", 2, six}, {[] {
          // The same string built again for the expected label, since the text and the expectation
          // are written as separate initializers.
          std::string wide;
          for (int i = 0; i < 256; ++i) wide += "\xE6\x9D\x8E";
          return wide;
        }(), 3, six}}},
      {"counts between 1e15 and 2^53, and a plus sign", "1000000000000001 9007199254740991 +7 0 0 1\n", {}, 2,
       {{"", 1, {1000000000000001.0, 9007199254740991.0, 7, 0, 0, 1}}}},
      {"spreadsheet CSV: blanks inside a label belong to it", "Smith 2004,85,43,58,12,30,7\nLee 2006,1,2,3,4,5,6\n",
       {}, 2, {{"Smith 2004", 1, {85, 43, 58, 12, 30, 7}}, {"Lee 2006", 2, six}}},
      {"spreadsheet CSV with a header, blanks around fields shed",
       "study name,AA,Aa,aa,AA,Aa,aa\n  Smith  et al 2004 ,1, 2 ,3,4,5,6\n", {}, 2, {{"Smith  et al 2004", 2, six}}},
      {"semicolons: blanks inside a label belong to it", "Lee 2006;1;2;3;4;5;6\n", {}, 2, {{"Lee 2006", 1, six}}},
  };
  // SCOPED_TRACE names the case, so a failing expectation inside the shared loop says which form
  // went wrong.
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    StudyFile file;
    // The assignment sits inside ASSERT_NO_THROW, so a throw fails and ends this case before any
    // field of a default StudyFile is compared.
    ASSERT_NO_THROW(file = readStudyFile(c.text, "f.txt", c.shape));
    EXPECT_EQ(file.groups, c.groups);
    // The genotypes of the read file must equal what the shape gave, including the case where the
    // shape gave none.
    EXPECT_EQ(file.genotypes, c.shape.genotypes);
    // ASSERT rather than EXPECT: a size mismatch stops the case before the loop below indexes past
    // the shorter list.
    ASSERT_EQ(file.studies.size(), c.studies.size());
    for (std::size_t i = 0; i < c.studies.size(); ++i) {
      EXPECT_EQ(file.studies[i].label, c.studies[i].label);
      EXPECT_EQ(file.studies[i].line, c.studies[i].line);
      // Exact vector equality, so 0.25 read from ".25" and from "2.5E-1" must both give the same
      // double.
      EXPECT_EQ(file.studies[i].counts, c.studies[i].counts);
    }
  }
}

// A text the reader must refuse, with the whole message it must throw.
struct BadCase {
  std::string name;
  std::string text;
  StudyShape shape;
  // The complete what() text: file name, then line and column where the fault is located, or the
  // file name alone for faults of the file as a whole, such as having no study.
  std::string message;
};

// Appended in parentheses only to the messages for a byte that cannot start or continue UTF-8
// (0xFF, a truncated 0xC3); the overlong, surrogate and out-of-range forms carry no hint.
const std::string kLatin1 =
    "is the file in Latin-1 or Windows-1252? save it as UTF-8, e.g. iconv -f windows-1252 -t utf-8";

// Appended for C1 controls, bidirectional controls and the line and paragraph separators, but not
// for C0 controls such as 0x01 or 0x1B.
const std::string kHidden = "a character that changes how the text around it is shown has no place in a study file";

// The command line runs these same files end to end (command_test.cpp) to
// check that nothing is written; here each message is checked exactly.
TEST(ReadStudyFile, LocatesEveryFault) {
  // Columns count characters from 1. A surplus count is located at the first extra count ("10 2 3
  // 4 5 6 7" gives 14, the 7); a shortfall is located just past the last count ("1 2 3" gives 6).
  // In "\"Müller\" 1 2 -3" the minus is byte 15 but character 14.
  const BadCase cases[] = {
      {"one count too many, with -G", "1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n1 2 3 4 5 6\n"
       "1 2 3 4 5 6\n10 2 3 4 5 6 7\n", {3, 2}, "f.txt:7:14: expected 6 counts, found 7"},
      {"one count too many", "A 1 2 3 4 5 6\nB 1 2 3 4 5 6 7\n", {},
       "f.txt:2:15: expected 6 counts, found 7 (the first study, on line 1, has 6)"},
      {"one count too few", "1 2 3 4 5 6\n1 2 3 4 5   # five\n", {},
       "f.txt:2:10: expected 6 counts, found 5 (the first study, on line 1, has 6)"},
      {"the first study not whole groups", "1 2 3 4 5 6 7\n", {},
       "f.txt:1:13: expected a multiple of 3 counts (3 genotypes per group), found 7"},
      {"the first study a single group", "1 2 3\n", {},
       "f.txt:1:6: expected at least 6 counts (2 groups of 3 genotypes), found 3"},
      {"-G does not match", "1 2 3 4 5 6\n", {3, 3}, "f.txt:1:12: expected 9 counts, found 6"},
      {"decimal comma among blanks", "A 1 2 3 4 5 6\nB 120,5 80 20 90 95\n", {},
       "f.txt:2:3: expected a count with '.' as the decimal point, found '120,5' (a decimal comma? write 120.5)"},
      {"decimal comma after a label with blanks", "Smith 2004 85,5 43 58 12 30 7\n", {},
       "f.txt:1:12: expected a count with '.' as the decimal point, found '85,5' (a decimal comma? write 85.5)"},
      {"spreadsheet CSV: a word after a count", "Smith 2004,85,43 x,12,30,7\n", {},
       "f.txt:1:15: expected a count, found '43 x'"},
      {"spreadsheet CSV: a quoted field and another without a separator", "\"Smith\" 2004,1,2,3,4,5,6\n", {},
       "f.txt:1:9: expected a separator (',' or ';') before the next field, found '2'"},
      {"decimal comma among semicolons", "12,5;30;40;1;2;3\n", {},
       "f.txt:1:1: expected a count with '.' as the decimal point, found '12,5' (a decimal comma? write 12.5)"},
      {"negative count", "1 2 -3 4 5 6\n", {}, "f.txt:1:5: expected a non-negative count, found '-3'"},
      {"minus zero", "1 2 -0 4 5 6\n", {}, "f.txt:1:5: expected a non-negative count, found '-0'"},
      {"NA", "1 2 3 4 5 6\nB 1 2 NA 4 5 6\n", {},
       "f.txt:2:7: expected a count in column 'field 4' of study 'B', found the missing value 'NA' "
       "(--drop-incomplete leaves out the studies with a missing count)"},
      {"infinity", "1 2 inf 4 5 6\n", {}, "f.txt:1:5: expected a count, found 'inf'"},
      {"overflow", "1 2 1e999 4 5 6\n", {}, "f.txt:1:5: expected a count within the range of a double, found '1e999'"},
      {"above 2^53", "1 2 9007199254740993 4 5 6\n", {},
       "f.txt:1:5: expected a count of at most 2^53 (9007199254740992), found '9007199254740993' (larger counts "
       "are not held exactly)"},
      {"far above 2^53", "1 2 1e150 4 5 6\n", {},
       "f.txt:1:5: expected a count of at most 2^53 (9007199254740992), found '1e150' (larger counts are not held "
       "exactly)"},
      {"two points", "1 2 1.2.3 4 5 6\n", {}, "f.txt:1:5: expected a count, found '1.2.3'"},
      {"hexadecimal", "1 2 0x10 4 5 6\n", {}, "f.txt:1:5: expected a count, found '0x10'"},
      {"exponent without digits", "1 2 3e 4 5 6\n", {}, "f.txt:1:5: expected a count, found '3e'"},
      {"label after a count", "1 2 3 A 4 5 6\n", {}, "f.txt:1:7: expected a count, found 'A'"},
      {"two labels", "1 2 3 4 5 6\nA B 1 2 3 4 5 6\n", {}, "f.txt:2:3: expected a count, found 'B' (a label with blanks needs double quotes: \"A B\")"},
      {"long field cut in the message", "1 2 3 4 5 6\nA 1 2 3 4 5 abcdefghijklmnopqrstuvwxyz\n", {},
       "f.txt:2:13: expected a count, found 'abcdefghijklmnopqrstuvwx...'"},
      {"unterminated quote", "\"Smith 2001 1 2 3 4 5 6\n", {},
       "f.txt:1:1: expected a closing double quote, found the end of the line"},
      {"text after a closing quote", "\"Smith\"x 1 2 3 4 5 6\n", {},
       "f.txt:1:8: expected a separator after the closing double quote, found 'x'"},
      {"quote inside a field", "1 2 3 4 5 6\nSmi\"th 1 2 3 4 5 6\n", {},
       "f.txt:2:4: expected a separator before the double quote, found '\"'"},
      {"empty field", "1,2,,3,4,5,6\n", {},
       "f.txt:1:5: expected a count in column 'field 3', found an empty field (a missing value) (--drop-incomplete "
       "leaves out the studies with a missing count)"},
      {"separator first", ",1,2,3,4,5,6\n", {},
       "f.txt:1:1: expected a count in column 'field 1', found an empty field (a missing value) (--drop-incomplete "
       "leaves out the studies with a missing count)"},
      {"column counts characters, not bytes", "\"M\xC3\xBCller\" 1 2 -3 4 5 6\n", {},
       "f.txt:1:14: expected a non-negative count, found '-3'"},
      {"invalid UTF-8", "1 2 3 4 5 6\n\xFF 1 2 3 4 5 6\n", {}, "f.txt:2:1: expected UTF-8 text, found byte 0xFF (" + kLatin1 + ")"},
      {"truncated UTF-8", "\"M\xC3\" 1 2 3 4 5 6\n", {}, "f.txt:1:3: expected UTF-8 text, found byte 0xC3 (" + kLatin1 + ")"},
      {"overlong UTF-8 form", "\"\xE0\x80\xAF\" 1 2 3 4 5 6\n", {},
       "f.txt:1:2: expected UTF-8 text, found an overlong UTF-8 form (byte 0xE0)"},
      {"UTF-16 surrogate in UTF-8", "\"\xED\xA0\x80\" 1 2 3 4 5 6\n", {},
       "f.txt:1:2: expected UTF-8 text, found a UTF-16 surrogate in UTF-8 (byte 0xED)"},
      {"code point above U+10FFFF", "\"\xF4\x90\x80\x80\" 1 2 3 4 5 6\n", {},
       "f.txt:1:2: expected UTF-8 text, found a code point above U+10FFFF (byte 0xF4)"},
      {"control character", "1 2\x01 3 4 5 6\n", {},
       "f.txt:1:4: expected a field or a separator, found control character 0x01"},
      {"carriage return inside a line", "1 2 3\r4 5 6\n", {},
       "f.txt:1:6: expected a field or a separator, found a carriage return"},
      // Characters that change what a terminal or an editor shows.
      {"escape in a quoted label", "\"A\x1B[2J\" 1 2 3 4 5 6\n", {},
       "f.txt:1:3: expected a field or a separator, found control character 0x1B"},
      {"C1 control (CSI) in a quoted label", "\"A\xC2\x9B" "2J\" 1 2 3 4 5 6\n", {},
       "f.txt:1:3: expected a field or a separator, found control character U+009B (" + kHidden + ")"},
      {"next line (NEL) in a label", "1 2 3 4 5 6\nA\xC2\x85 1 2 3 4 5 6\n", {},
       "f.txt:2:2: expected a field or a separator, found control character U+0085 (" + kHidden + ")"},
      {"right-to-left override in a label", "\"Li \xE2\x80\xAE" "1002\" 1 2 3 4 5 6\n", {},
       "f.txt:1:5: expected a field or a separator, found bidirectional control character U+202E (" + kHidden +
           ")"},
      {"left-to-right embedding", "A\xE2\x80\xAA 1 2 3 4 5 6\n", {},
       "f.txt:1:2: expected a field or a separator, found bidirectional control character U+202A (" + kHidden +
           ")"},
      {"first strong isolate", "\xE2\x81\xA8" "A 1 2 3 4 5 6\n", {},
       "f.txt:1:1: expected a field or a separator, found bidirectional control character U+2068 (" + kHidden +
           ")"},
      {"pop directional isolate in a header", "study\xE2\x81\xA9 AA Aa aa AA Aa aa\nA 1 2 3 4 5 6\n", {},
       "f.txt:1:6: expected a field or a separator, found bidirectional control character U+2069 (" + kHidden +
           ")"},
      {"line separator", "\"A\xE2\x80\xA8" "B\" 1 2 3 4 5 6\n", {},
       "f.txt:1:3: expected a field or a separator, found line separator U+2028 (" + kHidden + ")"},
      {"paragraph separator in a comment's place", "1 2 3 4 5 6 \xE2\x80\xA9\n", {},
       "f.txt:1:13: expected a field or a separator, found paragraph separator U+2029 (" + kHidden + ")"},
      {"tab inside a quoted label", "\"A\tB\" 1 2 3 4 5 6\n", {},
       "f.txt:1:3: expected text within the double quotes, found a tab"},
      // Labels and names are bounded.
      {"label of 257 characters", "1 2 3 4 5 6\n" + std::string(257, 'x') + " 1 2 3 4 5 6\n", {},
       "f.txt:2:1: expected a label of at most 256 characters, found 257 characters"},
      {"quoted label of 257 characters after a count", "1 2 3 4 5 6\n\"" + std::string(257, 'x') + "\" 1 2 3 4 5 6\n", {},
       "f.txt:2:1: expected a label of at most 256 characters, found 257 characters"},
      {"a megabyte of name in a header", "study " + std::string(1000000, 'n') + "\nA 1 2 3 4 5 6\n", {},
       "f.txt:1:7: expected a label of at most 256 characters, found 1000000 characters"},
      {"empty file", "", {}, "f.txt: expected at least one study, found none"},
      {"only a header and comments", "# none\nstudy a b c\n\n", {}, "f.txt: expected at least one study, found none"},
  };
  // Each case must throw InputError; a return is recorded as a failure, and any other exception
  // type escapes to the test framework, which also fails the test.
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      readStudyFile(c.text, "f.txt", c.shape);
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      // The full message is compared, so a change to its wording, location or hint shows up here.
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// A file large enough to be read in chunks on several threads: the fault
// reported is the first in the file, wherever the chunks are cut.
TEST(ReadStudyFile, LargeFileReportsItsFirstFault) {
  // 300 fields of "12345 " plus a newline: 1801 bytes per line, which makes 1000 such lines large
  // enough to be read in chunks.
  std::string line;
  for (int i = 0; i < 300; ++i) line += "12345 ";
  line += "\n";
  std::string text = "label a b\n";
  for (int i = 0; i < 1000; ++i) text += line;
  // With three per group and the second shape value left unset, 300 counts give 100 groups.
  StudyFile file = readStudyFile(text, "big.txt", {3, std::nullopt});
  EXPECT_EQ(file.studies.size(), 1000u);
  EXPECT_EQ(file.groups, 100);
  EXPECT_EQ(file.studies.back().line, 1001);

  // 1801, used to reach a given line by offset; the header is the 10 bytes added before it.
  const std::size_t lineLength = line.size();
  std::string faulty = text;
  faulty.replace(10 + 900 * lineLength, 5, "1,2.5");  // line 902: a decimal comma
  faulty.replace(10 + 600 * lineLength + 6, 5, "-1234");  // line 602, column 7
  try {
    readStudyFile(faulty, "big.txt", {3, std::nullopt});
    ADD_FAILURE() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()), "big.txt:602:7: expected a non-negative count, found '-1234'");
  }
}

// Reads a single count outside any file. The number passed after the text labels the message, and
// no line or column is given.
TEST(ReadCount, UsesTheRulesOfTheFile) {
  EXPECT_EQ(readCount("12", 1), 12);
  EXPECT_EQ(readCount("0.5", 1), 0.5);
  // Beyond the 15 digits read directly, up to 2^53, every whole number exactly.
  EXPECT_EQ(readCount("1000000000000001", 1), 1000000000000001.0);
  // 2^53 − 1 has sixteen digits, one more than 15, yet it comes back exact.
  EXPECT_EQ(readCount("9007199254740991", 1), 9007199254740991.0);
  // 2^53 itself, written with an exponent, is still accepted.
  EXPECT_EQ(readCount("9.007199254740992e15", 1), 9007199254740992.0);
  // Every case passes argument number 2, so each message starts "argument 2:". "-0" is refused as
  // not non-negative, like "-3", rather than read as zero.
  const std::pair<const char*, const char*> faults[] = {
      {"-3", "argument 2: expected a non-negative count, found '-3'"},
      {"1,5", "argument 2: expected a count, found '1,5'"},
      {"nan", "argument 2: expected a count, found 'nan'"},
      {"", "argument 2: expected a count, found an empty argument"},
      {"-0", "argument 2: expected a non-negative count, found '-0'"},
      {"9007199254740993", "argument 2: expected a count of at most 2^53 (9007199254740992), found "
                           "'9007199254740993' (larger counts are not held exactly)"},
  };
  // Structured bindings split each pair into the text given to readCount and the message expected
  // from it.
  for (const auto& [text, message] : faults) {
    SCOPED_TRACE(text);
    try {
      readCount(text, 2);
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

}  // namespace
}  // namespace ploverix::cli
