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
  MZ_INLINE bool convert(PyObject* obj) {
    if (PyFloat_CheckExact(obj)) {
      value_ = static_cast<float>(PyFloat_AS_DOUBLE(obj));  // NumPy's cast: nearest, ties to even
      data_ = &value_;
      return true;
    }
    if (PyArray_CheckExact(obj)) {
      auto* arr = reinterpret_cast<PyArrayObject*>(obj);
      if (PyArray_TYPE(arr) == NPY_FLOAT && PyArray_ISALIGNED(arr) && PyArray_ISNOTSWAPPED(arr) &&
          (PyArray_NDIM(arr) == 0 || (PyArray_NDIM(arr) == 1 && PyArray_DIM(arr, 0) == 1))) {
        data_ = static_cast<float*>(PyArray_DATA(arr));
        source_ = arr;
        return true;
      }
    }
    return convert_any(obj);
  }

  // Takes the data pointer afresh from an array whose data is used in place.
  // Python code run by the conversion of a later argument may have resized
  // that array (ndarray.resize with refcheck=False frees the old data), so
  // this runs right before the routine; false, with ValueError set, when the
  // array no longer holds one conforming element.
  MZ_INLINE bool refresh() {
    if (!source_) return true;
    if (PyArray_SIZE(source_) == 1 && PyArray_TYPE(source_) == NPY_FLOAT && PyArray_ISALIGNED(source_) &&
        PyArray_ISNOTSWAPPED(source_)) {
      data_ = static_cast<float*>(PyArray_DATA(source_));
      return true;
    }
    return array_changed();
  }
  float* data() noexcept { return data_; }

 private:
  bool convert_any(PyObject* obj);
  bool convert_array(PyArrayObject* arr);
  bool copy_with_numpy(PyArrayObject* arr);
  static bool array_changed();
  float value_ = 0.0f;
  float* data_ = &value_;
  PyArrayObject* source_ = nullptr;  // the array data_ points into, if any
  Ref temp_;
};

// The in/out array of 32-bit integers of extent `extent`: the caller's own
// writeable, aligned, native, contiguous array, or an exception.
bool inout_int_array_any(int** data, PyObject* obj, npy_intp extent);

MZ_INLINE bool inout_int_array(int** data, PyObject* obj, npy_intp extent) {
  if (PyArray_CheckExact(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(arr) == 1 && PyArray_DIM(arr, 0) == extent && PyArray_TYPE(arr) == NPY_INT &&
        PyArray_ISFARRAY(arr) && PyArray_ISNOTSWAPPED(arr)) {
      *data = static_cast<int*>(PyArray_DATA(arr));
      return true;
    }
  }
  return inout_int_array_any(data, obj, extent);
}

// An in/out scalar given as a read-only array is refused before the routine
// runs (ValueError with the argument's message), so that it is never skipped
// silently while the rest of the run moves on.
bool refuse_read_only(const char* message);

MZ_INLINE bool inout_scalar_writeable(PyObject* obj, const char* message) {
  if (!PyArray_Check(obj) || PyArray_ISWRITEABLE(reinterpret_cast<PyArrayObject*>(obj))) return true;
  return refuse_read_only(message);
}

// Store a result into the first element of the caller's array, converted to
// its element type. Objects that are not arrays are left alone; never fails.
void store_float_result(PyObject* obj, float value);
void store_int_result(PyObject* obj, int value);

MZ_INLINE void try_pyarr_from_float(PyObject* obj, float value) {
  if (PyArray_CheckExact(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(arr) == 0 && PyArray_TYPE(arr) == NPY_FLOAT && PyArray_ISBEHAVED(arr) &&
        PyArray_ISNOTSWAPPED(arr)) {
      *static_cast<float*>(PyArray_DATA(arr)) = value;
      return;
    }
  } else if (!PyArray_Check(obj)) {
    return;
  }
  store_float_result(obj, value);
}

MZ_INLINE void try_pyarr_from_int(PyObject* obj, int value) {
  if (PyArray_CheckExact(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(arr) == 0 && PyArray_TYPE(arr) == NPY_INT && PyArray_ISBEHAVED(arr) &&
        PyArray_ISNOTSWAPPED(arr)) {
      *static_cast<int*>(PyArray_DATA(arr)) = value;
      return;
    }
  } else if (!PyArray_Check(obj)) {
    return;
  }
  store_int_result(obj, value);
}

// numpy.errstate, used to keep NumPy's casts of odd arguments quiet; set at
// module load (it may be missing: the casts then simply run as they are).
void set_quiet_casts(PyObject* errstate);

}  // namespace mzb
