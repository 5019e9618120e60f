// An open directory, the base of the relative names a loading opens.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace mzn {

// Opened for its path only; closed on every path.
class Directory {
 public:
  explicit Directory(const char* path) : fd_(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace mzn
