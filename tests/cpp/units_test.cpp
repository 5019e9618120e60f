#include "maize/units.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using maize::units::ReadStatus;

class Units : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mkdtemp(dir_), nullptr); }
  void TearDown() override {
    maize::units::close(41);
    maize::units::close(42);
    std::remove(file("a").c_str());
    std::remove(file("b").c_str());
    rmdir(file("sub").c_str());
    rmdir(dir_);
  }
  std::string file(const char* name) const { return std::string(dir_) + "/" + name; }
  void write(const char* name, const std::string& content) {
    std::ofstream(file(name), std::ios::binary) << content;
  }
  std::string line(int unit, std::size_t len, ReadStatus want = ReadStatus::ok) {
    std::string buf(len, '#');
    EXPECT_EQ(maize::units::read_line(unit, buf.data(), len), want);
    return buf;
  }

  char dir_[32] = "/tmp/mz-units-XXXXXX";
};

TEST_F(Units, LinesArePaddedCutAndKeepTheirPosition) {
  write("a", "short\nlonger line\r\nx\r\ry\r\n\nlast");
  write("b", "other\n");
  ASSERT_TRUE(maize::units::open_read(41, file("a")));
  ASSERT_TRUE(maize::units::open_read(42, file("b")));
  EXPECT_EQ(line(41, 8), "short   ");
  EXPECT_EQ(line(42, 8), "other   ");  // units have their own positions
  EXPECT_EQ(line(41, 6), "longer");    // the rest of the line is dropped
  EXPECT_EQ(line(41, 6), "x\r\ry  ");  // only a CR right before the LF ends the line
  EXPECT_EQ(line(41, 3), "   ");
  EXPECT_EQ(line(41, 6), "last  ");    // a last line without LF
  EXPECT_EQ(line(41, 4, ReadStatus::eof), "####");  // eof leaves the buffer alone
  EXPECT_EQ(line(42, 4, ReadStatus::eof), "####");
}

TEST_F(Units, OnlyExistingRegularFilesOpen) {
  mkdir(file("sub").c_str(), 0700);
  EXPECT_FALSE(maize::units::open_read(41, file("missing")));
  EXPECT_FALSE(maize::units::open_read(41, file("sub")));
  EXPECT_FALSE(maize::units::open_read(41, ""));
  EXPECT_FALSE(maize::units::open_read(41, std::string("a\0b", 3)));
  EXPECT_FALSE(maize::units::is_open(41));
}

TEST_F(Units, CloseAndReopen) {
  write("a", "first\n");
  write("b", "second\n");
  maize::units::close(41);  // nothing open: nothing happens
  ASSERT_TRUE(maize::units::open_read(41, file("a")));
  ASSERT_TRUE(maize::units::open_read(41, file("b")));  // replaces the open file
  EXPECT_EQ(line(41, 6), "second");
  maize::units::close(41);
  EXPECT_FALSE(maize::units::is_open(41));
  EXPECT_EQ(line(41, 2, ReadStatus::eof), "##");
}

}  // namespace
