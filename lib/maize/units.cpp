#include "maize/units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace maize::units {
namespace {

struct Unit {
  std::FILE* file = nullptr;
  bool output = false;
  int lines = 0;  // lines read so far
};

std::unordered_map<int, Unit>& table() {
  static std::unordered_map<int, Unit> t;
  return t;
}

// Longest line kept by the whole-line read: no record needs more than 255
// columns, and a bounded copy keeps a runaway line from eating memory.
constexpr std::size_t max_line = 4096;

Unit* input_unit(int unit) {
  auto& t = table();
  auto it = t.find(unit);
  if (it == t.end() || it->second.output) return nullptr;
  return &it->second;
}

// Reads one line, handing each kept character to `put`; returns the status.
template <class Put>
ReadStatus read_chars(Unit* u, Put put) {
  if (!u || !u->file) return ReadStatus::eof;
  std::FILE* f = u->file;
  int c = getc_unlocked(f);
  if (c == EOF) return std::ferror(f) ? ReadStatus::error : ReadStatus::eof;
  bool pending_cr = false;
  while (c != EOF && c != '\n') {
    if (pending_cr) put('\r');
    pending_cr = (c == '\r');
    if (!pending_cr) put(static_cast<char>(c));
    c = getc_unlocked(f);
  }
  if (c == EOF && pending_cr) put('\r');  // a lone CR at the end of the file is text
  if (c == EOF && std::ferror(f)) return ReadStatus::error;
  if (u->lines < INT_MAX) ++u->lines;  // a file of 2^31 lines stops counting
  return ReadStatus::ok;
}

// Opens "fort.<unit>" for the first line of the process on an output unit:
// without following a symlink (a link named so must not lead the output
// elsewhere) and without waiting for a reader (a FIFO would block the open
// for good). Only a regular file is kept, and that is emptied; nullptr for
// anything else.
std::FILE* open_output(const std::string& name) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) ::close(fd);
  return f;
}

}  // namespace

OpenFailure try_open_read(int unit, const std::string& path, int dir) {
  close(unit);
  if (path.empty()) return {OpenFailure::no_name};
  if (path.find('\0') != std::string::npos) return {OpenFailure::nul_in_name};
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files pass.
  int fd = ::openat(dir, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {OpenFailure::system, errno};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return {OpenFailure::system, e};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {S_ISDIR(st.st_mode) ? OpenFailure::directory : OpenFailure::not_regular};
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "r");
  if (!f) {
    int e = errno;
    ::close(fd);
    return {OpenFailure::system, e};
  }
  table()[unit] = Unit{f, false};
  return {};
}

bool open_read(int unit, const std::string& path, int dir) {
  return try_open_read(unit, path, dir).kind == OpenFailure::none;
}

void close(int unit) {
  auto& t = table();
  auto it = t.find(unit);
  if (it == t.end()) return;
  if (it->second.file) std::fclose(it->second.file);
  t.erase(it);
}

bool is_open(int unit) { return table().count(unit) != 0; }

int lines_read(int unit) {
  const Unit* u = input_unit(unit);
  return u ? u->lines : 0;
}

ReadStatus read_line(int unit, char* buf, std::size_t len) {
  std::size_t n = 0;
  ReadStatus st = read_chars(input_unit(unit), [&](char c) {
    if (n < len) buf[n++] = c;
  });
  if (st == ReadStatus::ok && len > n) std::memset(buf + n, ' ', len - n);
  return st;
}

ReadStatus read_line(int unit, std::string& line) {
  line.clear();
  return read_chars(input_unit(unit), [&](char c) {
    if (line.size() < max_line) line.push_back(c);
  });
}

bool write_line(int unit, std::string_view line) {
  auto& t = table();
  auto it = t.find(unit);
  if (it == t.end() || !it->second.output) {
    if (it != t.end()) close(unit);
    std::FILE* f = open_output("fort." + std::to_string(unit));
    if (!f) return false;
    it = t.insert_or_assign(unit, Unit{f, true}).first;
  }
  std::FILE* f = it->second.file;
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  ok = std::fputc('\n', f) != EOF && ok;
  ok = std::fflush(f) == 0 && ok;
  return ok;
}

void close_all() {
  auto& t = table();
  for (auto& [unit, u] : t)
    if (u.file) std::fclose(u.file);
  t.clear();
}

}  // namespace maize::units
