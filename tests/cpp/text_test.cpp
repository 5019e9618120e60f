/*
 * Checks upcase, find and ignore, which take their arguments by pointer and a text length as a
 * trailing value. The fixture writes a small file, opens it on unit 31 and wraps the two readers.
 * Both go on from the unit's current position, so successive calls in a test depend on their
 * order. They count differently: find sets lnum afresh and counts the failed read at the end of
 * the file, while ignore adds to linexp and counts only lines it got.
 */
#include "maize/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "maize/units.h"

namespace {

// A file with the given content open on unit 31 for the length of a test.
class TextFile : public ::testing::Test {
 protected:
  static constexpr int unit = 31;

  // mkdtemp replaces the X's in place, so dir_ has to be a writable array.
  void SetUp() override { ASSERT_NE(mkdtemp(dir_), nullptr); }
  void TearDown() override {
    maize::units::close(unit);
    std::remove(path_.c_str());
    rmdir(dir_);
  }

  // The temporary stream is closed at the end of its statement, so the content is on disk before
  // the unit opens. Binary mode keeps CR and LF exactly as given.
  void open(const std::string& content) {
    path_ = std::string(dir_) + "/f.txt";
    std::ofstream(path_, std::ios::binary) << content;
    ASSERT_TRUE(maize::units::open_read(unit, path_));
  }

  // find() with a six-character name; returns the name as find left it.
  std::string find6(std::string name, int& lnum, int& found) {
    int u = unit;
    ::find(&u, name.data(), &lnum, &found, 6);
    return name;
  }

  // ignore() into a buffer of `len` characters that starts as '#'s.
  std::string ignore_into(std::size_t len, int& linexp, int& isect, std::string* buf = nullptr) {
    std::string local(len, '#');
    std::string& b = buf ? *buf : local;
    int u = unit;
    ::ignore(&u, &linexp, &isect, b.data(), b.size());
    return b;
  }

  char dir_[32] = "/tmp/mz-text-XXXXXX";
  std::string path_;
};

// The cases sit just outside the letter ranges, such as '`' before 'a' and '{' after 'z'. '\xe1'
// is 'a' with the high bit set and must stay as it is.
TEST(Upcase, ChangesOnlyLowerCaseAsciiLetters) {
  const struct {
    char in, out;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'m', 'M'},  {'A', 'A'},  {'[', '['},
               {'{', '{'}, {'`', '`'}, {'1', '1'},  {' ', ' '},  {'\x80', '\x80'},
               {'\xe1', '\xe1'}, {'\xff', '\xff'}};
  for (auto c : cases) EXPECT_EQ(upcase(&c.in, 1), c.out) << static_cast<int>(c.in);
  const char abc[] = "abc";
  EXPECT_EQ(upcase(abc, 3), 'A');
}

TEST_F(TextFile, FindUpcasesTheNameAndStopsAfterTheHeader) {
  open("*SEEDS x\n*seed\n*Plant details\nnext\n");
  // The odd start values show that find sets both outputs and does not add to them.
  int lnum = -5, found = -5;
  EXPECT_EQ(find6("*plant", lnum, found), "*PLANT");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(lnum, 3);
  std::string buf = ignore_into(4, lnum, found);
  EXPECT_EQ(buf, "next");
}

TEST_F(TextFile, FindSeedNameNeedsABlankOrNothingInColumnSix) {
  open("*SEEDS\n*SEEDx\n*seed\n");
  int lnum, found;
  find6("*SEED ", lnum, found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(lnum, 3);
}

TEST_F(TextFile, FindCountsLinesAndGoesOnFromTheCurrentPosition) {
  open("*CULTI\nabc\n*PLANT\n!x\n\ndata\n");
  int lnum, found;
  find6("*PLANT", lnum, found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(lnum, 3);
  // The *CULTI header lies behind the position: not found, three lines read.
  find6("*CULTI", lnum, found);
  EXPECT_EQ(found, 0);
  // Three lines read plus the attempt that met the end make 4; the next call makes only that
  // attempt and gives 1.
  EXPECT_EQ(lnum, 4);
  find6("*CULTI", lnum, found);  // at the end of the file
  EXPECT_EQ(found, 0);
  EXPECT_EQ(lnum, 1);
}

TEST_F(TextFile, FindMatchesAnyLineKindAndAHeaderOnTheFirstLine) {
  open("abcdefgh\n");
  int lnum, found;
  find6("ABCDEF", lnum, found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(lnum, 1);
}

TEST(FindUnopened, ReadsAsEndOfFile) {
  int unit = 998, lnum = 9, found = 9;
  char name[] = "*seed ";
  find(&unit, name, &lnum, &found, 6);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(lnum, 1);
  EXPECT_STREQ(name, "*SEED ");
}

TEST_F(TextFile, IgnoreStepsOverCommentsAndBlankLines) {
  open("! comment\n\n@ header\n          \n data\n*NEXT\nfirst\n");
  int linexp = 10, isect = -1;
  EXPECT_EQ(ignore_into(8, linexp, isect), " data   ");
  EXPECT_EQ(isect, 1);
  // Starting from 10, five lines are read: the comment, the empty line, the @ header, the line of
  // blanks and the data.
  EXPECT_EQ(linexp, 15);
  EXPECT_EQ(ignore_into(8, linexp, isect), "*NEXT   ");
  EXPECT_EQ(isect, 2);
  EXPECT_EQ(ignore_into(8, linexp, isect), "first   ");
  EXPECT_EQ(isect, 1);
  EXPECT_EQ(linexp, 17);
}

TEST_F(TextFile, IgnoreAtEndOfFileKeepsTheLastLineRead) {
  open("last\n! trailing comment");
  int linexp = 0, isect = -1;
  std::string buf(12, '#');
  ignore_into(12, linexp, isect, &buf);
  EXPECT_EQ(buf, "last        ");
  // Steps over the comment, then meets the end: the comment stays.
  ignore_into(12, linexp, isect, &buf);
  EXPECT_EQ(isect, 0);
  EXPECT_EQ(linexp, 2);
  EXPECT_EQ(buf, "! trailing c");
  // Nothing left: buffer and counter untouched.
  ignore_into(12, linexp, isect, &buf);
  EXPECT_EQ(isect, 0);
  EXPECT_EQ(linexp, 2);
  EXPECT_EQ(buf, "! trailing c");
}

TEST_F(TextFile, IgnoreStopsAtTheEndMark) {
  // The literal is split because the 'a' and 'f' of "after" are hex digits and would otherwise
  // join the \x1a escape. The marked line is still counted, though isect reports the end.
  open("\x1a" "after\nmore\n");
  int linexp = 0, isect = -1;
  ignore_into(5, linexp, isect);
  EXPECT_EQ(isect, 0);
  EXPECT_EQ(linexp, 1);
}

TEST_F(TextFile, IgnoreBlankMeansBlankOverTheBuffer) {
  // Blank for the buffer length with text beyond it: blank. Tabs are data.
  open("     beyond\n\t\t\r\n$ header\n");
  int linexp = 0, isect = -1;
  EXPECT_EQ(ignore_into(5, linexp, isect), "\t\t   ");
  EXPECT_EQ(isect, 1);
  EXPECT_EQ(linexp, 2);
  EXPECT_EQ(ignore_into(5, linexp, isect), "$ hea");
  EXPECT_EQ(isect, 2);
}

// With no characters to look at, any line passes for blank, so both lines are skipped and counted.
TEST_F(TextFile, IgnoreWithAnEmptyBufferReadsToTheEnd) {
  open("a\n*b\n");
  int linexp = 0, isect = -1;
  ignore_into(0, linexp, isect);
  EXPECT_EQ(isect, 0);
  EXPECT_EQ(linexp, 2);
}

TEST(IgnoreUnopened, ReadsAsEndOfFile) {
  int unit = 997, linexp = 4, isect = 1;
  char buf[3] = {'x', 'y', 'z'};
  ignore(&unit, &linexp, &isect, buf, sizeof buf);
  EXPECT_EQ(isect, 0);
  EXPECT_EQ(linexp, 4);
  EXPECT_EQ(std::string(buf, 3), "xyz");
}

}  // namespace
