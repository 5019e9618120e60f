// Small RAII helpers around Python references, pending exceptions and the
// per-call character buffers.
#pragma once

#include <cstddef>
#include <utility>

#include "numpy_api.h"

// The fast paths of the conversions, inlined at each argument of a call.
#define MZ_INLINE inline

namespace mzb {

// An owned reference (or none).
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) noexcept : p_(owned) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }
  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  void reset(PyObject* owned = nullptr) noexcept { Py_XDECREF(std::exchange(p_, owned)); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// Holds the pending exception aside for the guard's lifetime and restores it
// afterwards; anything raised meanwhile is discarded.
class ErrorGuard {
 public:
  ErrorGuard() noexcept { PyErr_Fetch(&type_, &value_, &tb_); }
  ErrorGuard(const ErrorGuard&) = delete;
  ErrorGuard& operator=(const ErrorGuard&) = delete;
  ~ErrorGuard() {
    PyErr_Clear();
    PyErr_Restore(type_, value_, tb_);
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
};

// A character buffer of length L plus a terminating zero byte, for one call.
// Short buffers live inline; longer ones on the Python heap.
class CharBuffer {
 public:
  CharBuffer() = default;
  CharBuffer(const CharBuffer&) = delete;
  CharBuffer& operator=(const CharBuffer&) = delete;
  ~CharBuffer() { free(); }

  // False (no exception set) when the memory cannot be had.
  bool allocate(std::size_t len) noexcept {
    free();
    if (len + 1 > sizeof inline_) {
      if (len >= static_cast<std::size_t>(PY_SSIZE_T_MAX)) return false;
      auto* p = static_cast<char*>(PyMem_Malloc(len + 1));
      if (!p) return false;
      data_ = p;
    }
    len_ = len;
    return true;
  }
  char* data() noexcept { return data_; }
  std::size_t size() const noexcept { return len_; }

 private:
  void free() noexcept {
    if (data_ != inline_) PyMem_Free(data_);
    data_ = inline_;
    len_ = 0;
  }
  char inline_[32] = {};
  char* data_ = inline_;
  std::size_t len_ = 0;
};

}  // namespace mzb
