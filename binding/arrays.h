// The array arguments: input arrays of single-precision reals, the in/out
// array of 32-bit integers used in place, and the write-back of in/out
// scalars into the caller's arrays.
#pragma once

#include "numpy_api.h"
#include "pyref.h"

namespace mzb {

// Checks the extents of `arr` against a rank-1 extent; ValueError otherwise.
bool check_dimensions(PyArrayObject* arr, npy_intp extent);

// An input array of single-precision reals of extent 1 as the routine reads
// it: the caller's own data when its array already conforms, else a private
// value or array that lives as long as this object. Not copyable: data()
// may point into the object itself.
class InputArray {
 public:
  InputArray() = default;
  InputArray(const InputArray&) = delete;
  InputArray& operator=(const InputArray&) = delete;

  // False with NumPy's (or the dimension rule's) exception set.
  bool convert(PyObject* obj);
  float* data() noexcept { return data_; }

 private:
  bool convert_array(PyArrayObject* arr);
  bool copy_with_numpy(PyArrayObject* arr);
  float value_ = 0.0f;
  float* data_ = &value_;
  Ref temp_;
};

// The in/out array of 32-bit integers of extent `extent`: the caller's own
// writeable, aligned, native, contiguous array, or an exception.
bool inout_int_array(int** data, PyObject* obj, npy_intp extent);

// An in/out scalar given as a read-only array is refused before the routine
// runs (ValueError with the argument's message), so that it is never skipped
// silently while the rest of the run moves on.
bool inout_scalar_writeable(PyObject* obj, const char* message);

// Store a result into the first element of the caller's array, converted to
// its element type. Objects that are not arrays are left alone; never fails.
void try_pyarr_from_float(PyObject* obj, float value);
void try_pyarr_from_int(PyObject* obj, int value);

// numpy.errstate, warnings.catch_warnings and warnings.simplefilter, used to
// keep NumPy's casts of odd arguments quiet; set at module load (any may be
// missing: the casts then simply run as they are).
void set_quiet_casts(PyObject* errstate, PyObject* catch_warnings, PyObject* simplefilter);

}  // namespace mzb
