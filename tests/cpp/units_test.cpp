/*
 * Checks the numbered file units on real files in a temporary directory made for each test. The
 * reading tests cover line padding and cutting, independent positions, line counts and the reasons
 * an open can fail. The writing tests move into that directory, because an output unit opens
 * "fort.<unit>" there on its first line. They check that a regular file is emptied once and then
 * filled, and that a FIFO, symlink or directory of that name is refused. Units stay open between
 * calls, so teardown closes them before it removes the files.
 */
#include "maize/units.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

namespace {

using maize::units::ReadStatus;

class Units : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mkdtemp(dir_), nullptr); }
  // rmdir works only on an empty directory, so dir_ goes last. Names a test never made just fail
  // to be removed, and the results are ignored.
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
  // The '#' fill shows which characters a read wrote; a read that meets the end must return all of
  // them unchanged.
  std::string line(int unit, std::size_t len, ReadStatus want = ReadStatus::ok) {
    std::string buf(len, '#');
    EXPECT_EQ(maize::units::read_line(unit, buf.data(), len), want);
    return buf;
  }

  char dir_[32] = "/tmp/mz-units-XXXXXX";
};

TEST_F(Units, LinesArePaddedCutAndKeepTheirPosition) {
  // Five lines: one ended by LF, two by CR LF, an empty one, and "last" with no line end.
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
  // The explicit length keeps the NUL inside the string. Passed on as a C string, the name would
  // stop at "a" and could open another file.
  EXPECT_FALSE(maize::units::open_read(41, std::string("a\0b", 3)));
  EXPECT_FALSE(maize::units::is_open(41));
}

TEST_F(Units, AFailedOpenSaysWhy) {
  using maize::units::OpenFailure;
  mkdir(file("sub").c_str(), 0700);
  write("a", "x\n");
  // Gives the kind of failure and the errno value, which is 0 unless the system call itself
  // failed. A success leaves unit 41 open, so that case comes last.
  auto why = [](const std::string& path) {
    OpenFailure f = maize::units::try_open_read(41, path);
    return std::pair(f.kind, f.error);
  };
  EXPECT_EQ(why(file("missing")), std::pair(OpenFailure::system, ENOENT));
  // A slash after a regular file's name makes the system treat it as a directory, hence ENOTDIR.
  EXPECT_EQ(why(file("a") + "/"), std::pair(OpenFailure::system, ENOTDIR));
  EXPECT_EQ(why(file("sub")), std::pair(OpenFailure::directory, 0));
  EXPECT_EQ(why("/dev/null"), std::pair(OpenFailure::not_regular, 0));
  EXPECT_EQ(why(""), std::pair(OpenFailure::no_name, 0));
  EXPECT_EQ(why(std::string("a\0b", 3)), std::pair(OpenFailure::nul_in_name, 0));
  EXPECT_FALSE(maize::units::is_open(41));
  EXPECT_EQ(why(file("a")), std::pair(OpenFailure::none, 0));
  EXPECT_TRUE(maize::units::is_open(41));
}

TEST_F(Units, LinesReadCountFromTheOpen) {
  write("a", "one\ntwo\r\nthree");
  ASSERT_TRUE(maize::units::open_read(41, file("a")));
  EXPECT_EQ(maize::units::lines_read(41), 0);
  std::string l;
  EXPECT_EQ(maize::units::read_line(41, l), ReadStatus::ok);
  char buf[2];
  // Two characters of "two" fit the buffer, yet the whole line is used up and counts as one, just
  // as in the overload that takes a string.
  EXPECT_EQ(maize::units::read_line(41, buf, 2), ReadStatus::ok);
  EXPECT_EQ(maize::units::read_line(41, l), ReadStatus::ok);
  EXPECT_EQ(maize::units::lines_read(41), 3);
  EXPECT_EQ(maize::units::read_line(41, l), ReadStatus::eof);  // the end is no line
  EXPECT_EQ(maize::units::lines_read(41), 3);
  ASSERT_TRUE(maize::units::open_read(41, file("a")));  // a new open counts afresh
  EXPECT_EQ(maize::units::lines_read(41), 0);
  EXPECT_EQ(maize::units::lines_read(42), 0);  // nothing open
}

TEST_F(Units, CloseAndReopen) {
  write("a", "first\n");
  write("b", "second\n");
  maize::units::close(41);  // nothing open: nothing happens
  ASSERT_TRUE(maize::units::open_read(41, file("a")));
  ASSERT_TRUE(maize::units::open_read(41, file("b")));  // replaces the open file
  // Reading starts at the top of the second file; nothing of the first is left over.
  EXPECT_EQ(line(41, 6), "second");
  maize::units::close(41);
  EXPECT_FALSE(maize::units::is_open(41));
  EXPECT_EQ(line(41, 2, ReadStatus::eof), "##");
}

// Output units write "fort.<unit>" in the working directory: these tests run
// inside their own directory.
class OutputUnits : public Units {
 protected:
  // The base class has to run first, since it creates the directory to change into. The old
  // working directory is kept for teardown.
  void SetUp() override {
    Units::SetUp();
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(chdir(dir_), 0);
  }
  // The relative names are removed while still inside the directory, before going back to home_.
  // The base teardown follows, as it needs the directory empty. fort.43 may be a file or a
  // directory, so both ways of removing it are tried.
  void TearDown() override {
    maize::units::close(43);
    for (const char* name : {"fort.43", "target", "elsewhere"}) std::remove(name);
    rmdir("fort.43");
    EXPECT_EQ(chdir(home_), 0);
    Units::TearDown();
  }
  // A missing file gives an empty string, the same as an empty file.
  static std::string content(const char* name) {
    std::ostringstream out;
    out << std::ifstream(name, std::ios::binary).rdbuf();
    return out.str();
  }
  char home_[4096] = {};
};

TEST_F(OutputUnits, FirstLineEmptiesARegularFileLaterLinesFollow) {
  std::ofstream("fort.43") << "from an earlier process\n";
  EXPECT_TRUE(maize::units::write_line(43, "one"));
  EXPECT_TRUE(maize::units::write_line(43, "two"));
  // Unit 43 is still open here, so a line has to reach the file by the time write_line returns.
  EXPECT_EQ(content("fort.43"), "one\ntwo\n");
}

// Whatever else has the name fort.43 is neither written, followed nor waited
// for; the line is reported as not written.
TEST_F(OutputUnits, OnlyARegularFileIsWritten) {
  // make puts the obstacle in place and check looks at it after the refused write. An ASSERT
  // inside either one leaves only that lambda, not the test.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"FIFO without a reader", [] { ASSERT_EQ(mkfifo("fort.43", 0600), 0); },
       [] {
         struct stat st {};
         // lstat does not follow links, so this shows that the name itself is still the FIFO and
         // was not replaced.
         ASSERT_EQ(lstat("fort.43", &st), 0);
         EXPECT_TRUE(S_ISFIFO(st.st_mode));
       }},
      {"symlink to a file",
       [] {
         std::ofstream("target") << "keep me\n";
         ASSERT_EQ(symlink("target", "fort.43"), 0);
       },
       [] { EXPECT_EQ(content("target"), "keep me\n"); }},
      {"dangling symlink", [] { ASSERT_EQ(symlink("elsewhere", "fort.43"), 0); },
       [] { EXPECT_NE(access("elsewhere", F_OK), 0); }},
      {"directory", [] { ASSERT_EQ(mkdir("fort.43", 0700), 0); }, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    alarm(10);  // an open that waits ends the test binary instead of hanging it
    EXPECT_FALSE(maize::units::write_line(43, "a line"));
    // Cancels the timer, so it cannot go off during a later case or test.
    alarm(0);
    EXPECT_FALSE(maize::units::is_open(43));
    c.check();
    // The name must be free again, or the next case's symlink or mkdir would fail with EEXIST.
    std::remove("fort.43");
    rmdir("fort.43");
    std::remove("target");
  }
}

TEST_F(OutputUnits, AFifoWithAReaderIsNotWrittenEither) {
  ASSERT_EQ(mkfifo("fort.43", 0600), 0);
  // O_NONBLOCK lets the reader open without waiting for a writer. With a reader present, opening
  // for writing would succeed, so the refusal has to rest on the file type. A read of 0 then means
  // end of file: leftover data would give a positive count, and a writer still open would give -1.
  int reader = ::open("fort.43", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(maize::units::write_line(43, "a line"));
  char buf[16];
  EXPECT_EQ(::read(reader, buf, sizeof buf), 0);  // no writer left, nothing written
  ::close(reader);
}

}  // namespace
