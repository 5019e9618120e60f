#include "arrays.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "messages.h"

namespace mzb {
namespace {

PyObject* numpy_errstate = nullptr;

// For NumPy's own casts of arguments that are neither arrays nor numeric
// (objects, texts): numpy.errstate(all="ignore"), so that they round to
// infinity as the scalar conversions do, without a RuntimeWarning. The
// error state is the calling thread's own (a context variable in NumPy 2, a
// thread-local value before), so that entering it touches nothing that
// other threads see, unlike the warnings filters, which are the process's.
// Failing to enter or leave it is not an error; a pending exception is kept
// as it is.
class QuietCasts {
 public:
  QuietCasts() {
    if (!numpy_errstate) return;
    ErrorGuard keep;
    Ref empty(PyTuple_New(0));
    Ref kwargs(Py_BuildValue("{s:s}", "all", "ignore"));
    if (!empty || !kwargs) return;
    Ref cm(PyObject_Call(numpy_errstate, empty.get(), kwargs.get()));
    if (!cm) return;
    Ref entered(PyObject_CallMethod(cm.get(), "__enter__", nullptr));
    if (entered) errstate_ = std::move(cm);
  }
  QuietCasts(const QuietCasts&) = delete;
  QuietCasts& operator=(const QuietCasts&) = delete;
  ~QuietCasts() {
    if (!errstate_) return;
    ErrorGuard keep;
    Ref done(PyObject_CallMethod(errstate_.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  }

 private:
  Ref errstate_;
};

bool is_list_or_tuple(PyObject* obj) { return PyList_CheckExact(obj) || PyTuple_CheckExact(obj); }

// An array-like that NumPy reads through its data (buffer or array
// interface), not element by element.
bool is_array_like(PyObject* obj) {
  if (PyObject_CheckBuffer(obj)) return true;
  for (const char* name : {"__array__", "__array_interface__", "__array_struct__"})
    if (PyObject_HasAttrString(obj, name)) return true;
  return false;
}

// NumPy casts a complex value to a real one by keeping its real part, and
// warns of it (ComplexWarning) through the process-wide warnings filters,
// which cannot be set aside for one thread; casting the real part gives the
// same value without the warning. So: `obj` with each of NumPy's complex
// scalars and complex arrays in it, at any depth of lists and tuples,
// replaced by its real part (a new list where anything was replaced, else
// `obj` itself). A Python complex number stays: NumPy's constructor refuses
// it in a real array, and so it still fails as NumPy fails. Lists and tuples
// of subclasses are left alone (NumPy reads them through their own
// iteration). An empty Ref with an exception set on failure.
Ref real_parts(PyObject* obj, int depth = 0) {
  if (PyArray_IsScalar(obj, ComplexFloating) ||
      (PyArray_Check(obj) && PyArray_ISCOMPLEX(reinterpret_cast<PyArrayObject*>(obj))))
    return Ref(PyObject_GetAttrString(obj, "real"));
  if (!is_list_or_tuple(obj) || depth > NPY_MAXDIMS) return Ref::borrow(obj);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj);
  PyObject** items = PySequence_Fast_ITEMS(obj);
  Ref copy;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item(real_parts(items[i], depth + 1));
    if (!item) return Ref();
    if (item.get() == items[i] && !copy) continue;
    if (!copy) {
      copy.reset(PyList_New(n));
      if (!copy) return Ref();
      for (Py_ssize_t j = 0; j < i; ++j) {
        Py_INCREF(items[j]);
        PyList_SET_ITEM(copy.get(), j, items[j]);
      }
    }
    PyList_SET_ITEM(copy.get(), i, item.release());
  }
  return copy ? std::move(copy) : Ref::borrow(obj);
}

template <class T>
T load(const char* p, bool swap) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, p, sizeof(T));
  if (swap) std::reverse(bytes, bytes + sizeof(T));
  T v;
  std::memcpy(&v, bytes, sizeof(T));
  return v;
}

template <class T>
void store(char* p, T v, bool swap) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  if (swap) std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(p, bytes, sizeof(T));
}

// The only element of a numeric array as single precision, as NumPy's cast
// gives it (complex: the real part). False for the element types left to
// NumPy (half, long double in foreign byte order, non-numeric types).
bool element_as_float(PyArrayObject* arr, float* out) {
  const char* p = static_cast<const char*>(PyArray_DATA(arr));
  bool swap = !PyArray_ISNOTSWAPPED(arr);
  switch (PyArray_TYPE(arr)) {
    case NPY_BOOL: *out = p[0] != 0 ? 1.0f : 0.0f; return true;
    case NPY_BYTE: *out = static_cast<float>(load<std::int8_t>(p, swap)); return true;
    case NPY_UBYTE: *out = static_cast<float>(load<std::uint8_t>(p, swap)); return true;
    case NPY_SHORT: *out = static_cast<float>(load<short>(p, swap)); return true;
    case NPY_USHORT: *out = static_cast<float>(load<unsigned short>(p, swap)); return true;
    case NPY_INT: *out = static_cast<float>(load<int>(p, swap)); return true;
    case NPY_UINT: *out = static_cast<float>(load<unsigned int>(p, swap)); return true;
    case NPY_LONG: *out = static_cast<float>(load<long>(p, swap)); return true;
    case NPY_ULONG: *out = static_cast<float>(load<unsigned long>(p, swap)); return true;
    case NPY_LONGLONG: *out = static_cast<float>(load<long long>(p, swap)); return true;
    case NPY_ULONGLONG: *out = static_cast<float>(load<unsigned long long>(p, swap)); return true;
    case NPY_FLOAT:
    case NPY_CFLOAT: *out = load<float>(p, swap); return true;
    case NPY_DOUBLE:
    case NPY_CDOUBLE: *out = static_cast<float>(load<double>(p, swap)); return true;
    case NPY_LONGDOUBLE:
    case NPY_CLONGDOUBLE:
      if (swap) return false;
      *out = static_cast<float>(load<long double>(p, false));
      return true;
    default: return false;
  }
}

std::string dims_text(PyArrayObject* arr) {
  std::string text;
  for (int i = 0; i < PyArray_NDIM(arr); ++i) text += " " + std::to_string(PyArray_DIM(arr, i));
  return text;
}

// A real result as a 64-bit integer, truncated toward zero; NaN gives 0 and
// values beyond the 64-bit range the nearest end of it.
long long truncate_to_int64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<long long>(v);
}

struct Result {
  bool integer;   // an integer result (else a real one)
  long long i;
  double d;
  long long as_int() const { return integer ? i : truncate_to_int64(d); }
  double as_real() const { return integer ? static_cast<double>(i) : d; }
};

template <class T>
void store_int(char* p, const Result& r, bool swap) {
  // Narrower integer types take the value modulo their width.
  store<T>(p, static_cast<T>(static_cast<unsigned long long>(r.as_int())), swap);
}

void write_back(PyObject* obj, const Result& r) {
  if (!PyArray_Check(obj)) return;
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_SIZE(arr) < 1 || !PyArray_ISWRITEABLE(arr)) return;
  char* p = static_cast<char*>(PyArray_DATA(arr));
  bool swap = !PyArray_ISNOTSWAPPED(arr);
  switch (PyArray_TYPE(arr)) {
    case NPY_BOOL: p[0] = r.integer ? (r.i != 0) : (r.d != 0.0); return;
    case NPY_BYTE: store_int<std::int8_t>(p, r, swap); return;
    case NPY_UBYTE: store_int<std::uint8_t>(p, r, swap); return;
    case NPY_SHORT: store_int<short>(p, r, swap); return;
    case NPY_USHORT: store_int<unsigned short>(p, r, swap); return;
    case NPY_INT: store_int<int>(p, r, swap); return;
    case NPY_UINT: store_int<unsigned int>(p, r, swap); return;
    case NPY_LONG: store_int<long>(p, r, swap); return;
    case NPY_ULONG: store_int<unsigned long>(p, r, swap); return;
    case NPY_LONGLONG: store_int<long long>(p, r, swap); return;
    case NPY_ULONGLONG: store_int<unsigned long long>(p, r, swap); return;
    case NPY_FLOAT:
    case NPY_CFLOAT: store<float>(p, static_cast<float>(r.as_real()), swap); return;
    case NPY_DOUBLE:
    case NPY_CDOUBLE: store<double>(p, r.as_real(), swap); return;
    case NPY_LONGDOUBLE:
    case NPY_CLONGDOUBLE:
      if (!swap) store<long double>(p, static_cast<long double>(r.as_real()), false);
      return;
    case NPY_OBJECT: {
      PyObject* fresh = r.integer ? PyLong_FromLongLong(r.i) : PyFloat_FromDouble(r.d);
      if (!fresh) {
        PyErr_Clear();
        return;
      }
      PyObject* old;
      std::memcpy(&old, p, sizeof old);
      std::memcpy(p, &fresh, sizeof fresh);
      Py_XDECREF(old);
      return;
    }
    default: return;  // half precision, texts, dates, records: nothing stored
  }
}

}  // namespace

void set_quiet_casts(PyObject* errstate) {
  Py_XINCREF(errstate);
  Py_XSETREF(numpy_errstate, errstate);
}

bool check_dimensions(PyArrayObject* arr, npy_intp extent) {
  const int nd = PyArray_NDIM(arr);
  if (nd == 0) {
    if (extent == 1) return true;
    PyErr_Format(PyExc_ValueError, "%d-th dimension must be %ld but got 0 (not defined).\n", 0,
                 static_cast<long>(extent));
    return false;
  }
  if (nd == 1) {
    npy_intp d = PyArray_DIM(arr, 0);
    if (d == extent) return true;
    if (d > 1)
      PyErr_Format(PyExc_ValueError, "%d-th dimension must be fixed to %ld but got %ld\n", 0,
                   static_cast<long>(extent), static_cast<long>(d));
    else
      PyErr_Format(PyExc_ValueError, "unexpected array size: new_size=%ld, got array with arr_size=%ld\n",
                   static_cast<long>(extent), static_cast<long>(d));
    return false;
  }
  int effrank = 0, index = -1;
  for (int i = 0; i < nd; ++i)
    if (PyArray_DIM(arr, i) > 1) {
      ++effrank;
      index = i;
    }
  if (effrank > 1) {
    PyErr_Format(PyExc_ValueError, "too many axes: %d (effrank=%d), expected rank=%d\n", nd, effrank, 1);
    return false;
  }
  if (effrank == 1 && PyArray_DIM(arr, index) != extent) {
    PyErr_Format(PyExc_ValueError, "%d-th dimension must be fixed to %ld but got %ld (real index=%d)\n", 0,
                 static_cast<long>(extent), static_cast<long>(PyArray_DIM(arr, index)), index);
    return false;
  }
  // The remaining extents are 1, at most one of them N: accepted exactly when
  // the array holds N elements (an extent 0 holds none).
  npy_intp size = PyArray_SIZE(arr);
  if (size == extent) return true;
  std::string text = "unexpected array size: size=" + std::to_string(extent) +
                     ", arr_size=" + std::to_string(size) + ", rank=1, effrank=" + std::to_string(effrank) +
                     ", arr.nd=" + std::to_string(nd) + ", dims=[ " + std::to_string(extent) +
                     " ], arr.dims=[" + dims_text(arr) + " ]\n";
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

bool InputArray::convert_any(PyObject* obj) {
  if (PyArray_Check(obj)) return convert_array(reinterpret_cast<PyArrayObject*>(obj));
  // Any other object goes through NumPy's array constructor. When that finds
  // a real or boolean array, its one element is cast here, as NumPy would
  // cast it but without its warnings (overflow). Integers and complex numbers
  // are left to the forced cast: it rounds a Python int through a double but
  // casts NumPy's own integers directly (beyond 2**53 the two differ), and it
  // refuses a Python complex number but casts NumPy's complex scalars (here
  // their real parts, which it casts to the same values without a warning).
  // Of integers it warns of nothing.
  Ref found(PyArray_FromAny(obj, nullptr, 0, 0, 0, nullptr));
  auto* found_arr = reinterpret_cast<PyArrayObject*>(found.get());
  const bool integers = found && PyArray_ISINTEGER(found_arr);
  if (found && (PyArray_ISFLOAT(found_arr) || PyArray_ISBOOL(found_arr))) {
    temp_ = std::move(found);  // data_ may point into it
    return convert_array(reinterpret_cast<PyArrayObject*>(temp_.get()));
  }
  if (found && PyArray_ISCOMPLEX(found_arr) && !is_list_or_tuple(obj) && !PyComplex_Check(obj) &&
      is_array_like(obj)) {
    // NumPy took the array-like's own data: cast its real part.
    temp_ = std::move(found);
    return convert_array(reinterpret_cast<PyArrayObject*>(temp_.get()));
  }
  found.reset();
  PyErr_Clear();  // the forced cast below reports a failure in its own words
  Ref source = integers ? Ref::borrow(obj) : real_parts(obj);
  if (!source) return false;
  std::optional<QuietCasts> quiet;
  if (!integers) quiet.emplace();
  temp_.reset(PyArray_FromAny(source.get(), PyArray_DescrFromType(NPY_FLOAT), 0, 0,
                              NPY_ARRAY_FARRAY | NPY_ARRAY_FORCECAST, nullptr));
  if (!temp_) return false;
  auto* arr = reinterpret_cast<PyArrayObject*>(temp_.get());
  if (!check_dimensions(arr, 1)) return false;
  data_ = static_cast<float*>(PyArray_DATA(arr));
  return true;
}

bool InputArray::array_changed() {
  PyErr_SetString(PyExc_ValueError, "the array was resized while the arguments were converted");
  return false;
}

bool InputArray::convert_array(PyArrayObject* arr) {
  if (!check_dimensions(arr, 1)) return false;
  if (PyArray_TYPE(arr) == NPY_FLOAT && PyArray_IS_F_CONTIGUOUS(arr) && PyArray_ISALIGNED(arr) &&
      PyArray_ISNOTSWAPPED(arr)) {
    data_ = static_cast<float*>(PyArray_DATA(arr));
    source_ = arr;  // the caller's array, or one NumPy found through it (held in temp_)
    return true;
  }
  // One element: cast it here when NumPy's cast is a plain conversion.
  if (element_as_float(arr, &value_)) {
    data_ = &value_;
    return true;
  }
  return copy_with_numpy(arr);
}

bool InputArray::copy_with_numpy(PyArrayObject* arr) {
  QuietCasts quiet;
  Ref source = PyArray_ISCOMPLEX(arr) ? Ref(PyObject_GetAttrString(reinterpret_cast<PyObject*>(arr), "real"))
                                      : Ref::borrow(reinterpret_cast<PyObject*>(arr));
  if (!source) return false;
  temp_.reset(PyArray_New(&PyArray_Type, PyArray_NDIM(arr), PyArray_DIMS(arr), NPY_FLOAT, nullptr, nullptr, 0,
                          NPY_ARRAY_F_CONTIGUOUS, nullptr));
  if (!temp_) return false;
  if (PyArray_CopyInto(reinterpret_cast<PyArrayObject*>(temp_.get()),
                       reinterpret_cast<PyArrayObject*>(source.get())) < 0)
    return false;
  data_ = static_cast<float*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(temp_.get())));
  return true;
}

bool inout_int_array_any(int** data, PyObject* obj, npy_intp extent) {
  if (!PyArray_Check(obj)) {
    PyErr_Format(PyExc_TypeError,
                 "failed to initialize intent(inout|inplace|cache) array, input '%s' object is not an array",
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  if (!check_dimensions(arr, extent)) return false;
  const bool layout = PyArray_IS_F_CONTIGUOUS(arr) && PyArray_ISALIGNED(arr) && PyArray_ISWRITEABLE(arr) &&
                      PyArray_ISNOTSWAPPED(arr);
  const npy_intp itemsize = PyArray_ITEMSIZE(arr);
  const bool integer = PyArray_ISINTEGER(arr);
  if (layout && itemsize == 4 && integer) {
    *data = static_cast<int*>(PyArray_DATA(arr));
    return true;
  }
  std::string text = "failed to initialize intent(inout) array";
  if (!layout) text += " -- input not fortran contiguous";
  if (itemsize != 4) text += " -- expected elsize=4 but got " + std::to_string(itemsize);
  if (!integer) text += std::string(" -- input '") + PyArray_DESCR(arr)->type + "' not compatible to 'i'";
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

bool refuse_read_only(const char* message) {
  PyErr_SetString(PyExc_ValueError, "the in/out array is read-only");
  raise_with_cause(message);
  return false;
}

void store_float_result(PyObject* obj, float value) { write_back(obj, Result{false, 0, static_cast<double>(value)}); }

void store_int_result(PyObject* obj, int value) { write_back(obj, Result{true, value, 0.0}); }

}  // namespace mzb
