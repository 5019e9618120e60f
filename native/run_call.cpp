// Many seasons from Python: the arguments are checked and held for the whole
// run (another thread cannot free an array under it), the outputs are NumPy
// arrays written in place by the engine's threads, and the calling thread
// waits without the GIL in short slices so that Ctrl-C is seen promptly.
#include "run_call.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "maize/many.h"
#include "params_object.h"

namespace mzn {
namespace {

using mzb::Ref;

// A run of at most this many seasons and days (a millisecond or so) is run by
// the calling thread itself, which cannot look at signals meanwhile; any
// longer run goes to the engine's threads, which a Ctrl-C stops promptly.
constexpr std::size_t inline_seasons = 32;
constexpr std::int64_t inline_days = 1 << 14;
// A thread of the pool for every so many days of a run at most (some 100 us
// of work): waking one costs tens of microseconds.
constexpr std::int64_t days_per_thread = 1 << 14;

// "weather table N: " before the name of a table's column, nothing for another argument.
struct Where {
  char text[48] = "";
  explicit Where(Py_ssize_t table) {
    if (table >= 0) std::snprintf(text, sizeof text, "weather table %zd: ", table);
  }
};

// A 1-D, C-contiguous, aligned array of exactly `type` in native order, of
// length n (n < 0: any length), or null with TypeError/ValueError set naming
// `what` (and the weather table it is a column of, when table >= 0). Not a
// subclass: a masked array's data would be read under its mask.
PyArrayObject* vector_of(PyObject* o, int type, npy_intp n, const char* what, Py_ssize_t table = -1) {
  if (!PyArray_CheckExact(o)) {
    PyErr_Format(PyExc_TypeError, "%s%s must be a NumPy ndarray, not %.100s", Where(table).text, what,
                 Py_TYPE(o)->tp_name);
    return nullptr;
  }
  auto* a = reinterpret_cast<PyArrayObject*>(o);
  if (PyArray_NDIM(a) != 1 || PyArray_TYPE(a) != type || !PyArray_ISCARRAY_RO(a) ||
      !PyArray_ISNOTSWAPPED(a)) {
    PyErr_Format(PyExc_TypeError, "%s%s must be a 1-D contiguous %s array", Where(table).text, what,
                 type == NPY_FLOAT32 ? "float32" : "int32");
    return nullptr;
  }
  if (n >= 0 && PyArray_DIM(a, 0) != n) {
    PyErr_Format(PyExc_ValueError, "%s%s has %zd values, not %zd", Where(table).text, what,
                 static_cast<Py_ssize_t>(PyArray_DIM(a, 0)), static_cast<Py_ssize_t>(n));
    return nullptr;
  }
  return a;
}

// The weather tables: tuples (yrdoy, tmax, tmin, srad, snow, dayl, twilen,
// sw, ll, leafno), snow and leafno may be None.
struct Tables {
  std::vector<maize::SeasonWeather> views;
  std::vector<Ref> held;

  bool read(PyObject* seq) {
    Ref fast(PySequence_Fast(seq, "tables must be a sequence"));
    if (!fast) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    views.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!read_one(PySequence_Fast_GET_ITEM(fast.get(), i), i)) return false;
    return true;
  }

 private:
  bool read_one(PyObject* t, Py_ssize_t index) {
    if (!PyTuple_Check(t) || PyTuple_GET_SIZE(t) != 10) {
      PyErr_Format(PyExc_TypeError, "weather table %zd must be a tuple of 10 arrays", index);
      return false;
    }
    held.push_back(Ref::borrow(t));  // the tuple holds its arrays
    PyArrayObject* yrdoy = vector_of(PyTuple_GET_ITEM(t, 0), NPY_INT32, -1, "yrdoy", index);
    if (!yrdoy) return false;
    const npy_intp n = PyArray_DIM(yrdoy, 0);
    if (n < 1 || n > INT32_MAX) {
      PyErr_Format(PyExc_ValueError, "weather table %zd has %zd days", index, static_cast<Py_ssize_t>(n));
      return false;
    }
    maize::SeasonWeather w;
    w.n = static_cast<int>(n);
    w.yrdoy = static_cast<const int*>(PyArray_DATA(yrdoy));
    const float** reals[] = {&w.tmax, &w.tmin, &w.srad, &w.snow, &w.dayl, &w.twilen, &w.sw, &w.ll};
    static const char* names[] = {"tmax", "tmin", "srad", "snow", "dayl", "twilen", "sw", "ll"};
    for (int k = 0; k < 8; ++k) {
      PyObject* o = PyTuple_GET_ITEM(t, k + 1);
      if (k == 3 && o == Py_None) continue;  // no snow
      PyArrayObject* a = vector_of(o, NPY_FLOAT32, n, names[k], index);
      if (!a) return false;
      *reals[k] = static_cast<const float*>(PyArray_DATA(a));
    }
    PyObject* leafno = PyTuple_GET_ITEM(t, 9);
    if (leafno != Py_None) {
      PyArrayObject* a = vector_of(leafno, NPY_INT32, n, "leafno", index);
      if (!a) return false;
      w.leafno = static_cast<const int*>(PyArray_DATA(a));
    }
    views.push_back(w);
    return true;
  }
};

// The parameter sets of a call, read in place (a set is some 900 bytes, and
// a sample may hold millions): pointers to the sets of the ParameterSet
// objects, which Python cannot change, each object kept alive for the call
// by a tuple of the call's own (another thread may change the caller's list
// while the engine runs).
struct Params {
  Ref held;
  std::vector<const maize::ParameterSet*> sets;

  bool read(PyObject* seq) {
    Ref fast(PySequence_Fast(seq, "params must be a sequence"));
    if (!fast) return false;
    held.reset(PySequence_Tuple(fast.get()));
    if (!held) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(held.get());
    sets.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* o = PyTuple_GET_ITEM(held.get(), i);
      if (!is_params(o)) {
        PyErr_Format(PyExc_TypeError, "parameter set %zd must be a ParameterSet, not %.100s", i, Py_TYPE(o)->tp_name);
        return false;
      }
      sets.push_back(&reinterpret_cast<ParamsObject*>(o)->p);
    }
    return true;
  }
  maize::ParameterSets view() const { return std::span<const maize::ParameterSet* const>(sets); }
};

bool read_jobs(PyObject* const* cols, std::vector<maize::SeasonJob>& jobs) {
  static const char* names[] = {"param", "table", "sow", "stop"};
  const int* data[4];
  npy_intp n = -1;
  for (int k = 0; k < 4; ++k) {
    PyArrayObject* a = vector_of(cols[k], NPY_INT32, n, names[k]);
    if (!a) return false;
    n = PyArray_DIM(a, 0);
    data[k] = static_cast<const int*>(PyArray_DATA(a));
  }
  jobs.resize(static_cast<std::size_t>(n));
  for (npy_intp i = 0; i < n; ++i) jobs[static_cast<std::size_t>(i)] = {data[0][i], data[1][i], data[2][i], data[3][i]};
  return true;
}

// The result arrays, owned here until handed to the dict.
struct Outputs {
  std::vector<std::pair<const char*, Ref>> arrays;
  maize::ManyOutputs out;

  // Summary arrays are written whole for every season; daily rows are
  // zeros after a season's last day.
  template <typename T>
  bool add(const char* name, int type, npy_intp rows, npy_intp cols, T** where, bool zero = false) {
    npy_intp dims[2] = {rows, cols};
    const int nd = cols > 0 ? 2 : 1;
    PyObject* a = zero ? PyArray_ZEROS(nd, dims, type, 0) : PyArray_EMPTY(nd, dims, type, 0);
    if (!a) return false;
    arrays.emplace_back(name, Ref(a));
    *where = static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)));
    return true;
  }

  bool make(npy_intp n, npy_intp days) {
    maize::ManyOutputs& o = out;
    bool ok = add("stgdoy", NPY_INT32, n, maize::nstg, &o.stgdoy) && add("stage_tt", NPY_FLOAT64, n, maize::nstg, &o.stage_tt) &&
              add("tt", NPY_FLOAT64, n, 0, &o.tt) && add("sumdtt", NPY_FLOAT32, n, 0, &o.sumdtt) &&
              add("cumdtt", NPY_FLOAT32, n, 0, &o.cumdtt) && add("p3", NPY_FLOAT32, n, 0, &o.p3) &&
              add("yremrg", NPY_INT32, n, 0, &o.yremrg) && add("cday", NPY_INT32, n, 0, &o.cday) &&
              add("istage", NPY_INT32, n, 0, &o.istage) && add("days", NPY_INT32, n, 0, &o.days) &&
              add("failure_day", NPY_INT32, n, 0, &o.failure_day) && add("failure", NPY_INT8, n, 0, &o.failure) &&
              add("status", NPY_INT8, n, 0, &o.end);
    if (!ok || days <= 0) return ok;
    o.daily_stride = days;
    return add("daily_istage", NPY_INT32, n, days, &o.daily.istage, true) &&
           add("daily_leafno", NPY_INT32, n, days, &o.daily.leafno, true) &&
           add("daily_dtt", NPY_FLOAT32, n, days, &o.daily.dtt, true) &&
           add("daily_sumdtt", NPY_FLOAT32, n, days, &o.daily.sumdtt, true) &&
           add("daily_cumdtt", NPY_FLOAT32, n, days, &o.daily.cumdtt, true);
  }

  // Bytes of the arrays make() makes.
  static double bytes(npy_intp n, npy_intp days) {
    constexpr double summary = maize::nstg * (sizeof(int) + sizeof(double)) + sizeof(double) + 3 * sizeof(float) +
                               5 * sizeof(int) + 2 * sizeof(std::int8_t);
    constexpr double daily = 2 * sizeof(int) + 3 * sizeof(float);
    return static_cast<double>(n) * (summary + daily * static_cast<double>(days));
  }

  PyObject* to_dict() {
    Ref d(PyDict_New());
    if (!d) return nullptr;
    for (auto& [name, a] : arrays) {
      PyObject* key = interned(name);
      if (!key || PyDict_SetItem(d.get(), key, a.get()) < 0) return nullptr;
    }
    return d.release();
  }

 private:
  // The result names as interned strings, made once: a dict insert then
  // neither builds nor hashes a string.
  static PyObject* interned(const char* name) {
    static std::vector<std::pair<const char*, PyObject*>> keys;
    for (const auto& [n, k] : keys)
      if (n == name) return k;
    PyObject* k = PyUnicode_InternFromString(name);
    if (k) keys.emplace_back(name, k);
    return k;
  }
};

// Refuse results the machine cannot hold, before any array is made: each
// array alone may be granted (its pages are taken only as the engine writes
// them), and the engine's writes would then end the process.
bool fits_in_memory(npy_intp n, npy_intp days) {
  const double need = Outputs::bytes(n, days);
  // Asked once: the query is a system call, dearer than a short run's check.
  static const double memory =
      static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  if (memory <= 0.0 || need <= memory) return true;
  constexpr double gib = 1024.0 * 1024.0 * 1024.0;
  char text[320];
  if (days > 0)
    std::snprintf(text, sizeof text,
                  "the results of %zd seasons with daily rows of %zd days need %.1f GiB, more than this machine's "
                  "memory (%.1f GiB): run fewer seasons per call, or without daily rows",
                  static_cast<Py_ssize_t>(n), static_cast<Py_ssize_t>(days), need / gib, memory / gib);
  else
    std::snprintf(text, sizeof text,
                  "the results of %zd seasons need %.1f GiB, more than this machine's memory (%.1f GiB): run fewer "
                  "seasons per call",
                  static_cast<Py_ssize_t>(n), need / gib, memory / gib);
  PyErr_SetString(PyExc_MemoryError, text);
  return false;
}

// The loops' names, comma-separated: all of them, or those this processor can run.
std::string loop_list(bool available_only) {
  std::string names;
  for (const maize::LoopName& n : maize::loop_names) {
    if (available_only && !maize::loop_available(n.loop)) continue;
    if (!names.empty()) names += ", ";
    names += n.name;
  }
  return names;
}
std::string all_loops() { return loop_list(false); }
std::string available_loops() { return loop_list(true); }

// The season loop MZKIT_LANES names (scalar, sse2, avx2, avx512, or hosted:
// the loop the lean ones are measured against), else the default one
// (maize::default_loop); false with ValueError set for a name this
// processor cannot run.
bool chosen_loop(maize::SeasonLoop& loop) {
  loop = maize::default_loop();
  const char* asked = std::getenv("MZKIT_LANES");
  if (!asked || !*asked) return true;
  std::string known;
  for (const maize::LoopName& n : maize::loop_names) {
    if (std::strcmp(n.name, asked) == 0) {
      if (maize::loop_available(n.loop)) {
        loop = n.loop;
        return true;
      }
      PyErr_Format(PyExc_ValueError, "MZKIT_LANES=%s: this processor cannot run that loop (it can run: %s)", asked,
                   available_loops().c_str());
      return false;
    }
  }
  PyErr_Format(PyExc_ValueError, "MZKIT_LANES=%.40s is not a season loop; use one of: %s (or leave it unset)", asked,
               all_loops().c_str());
  return false;
}

npy_intp longest_season(const std::vector<maize::SeasonJob>& jobs) {
  npy_intp d = 0;
  for (const auto& j : jobs) d = std::max<npy_intp>(d, static_cast<npy_intp>(j.stop) - j.sow);
  return d;
}

// Days the seasons may run at most (each stops at maturity or its stop day).
std::int64_t total_days(const std::vector<maize::SeasonJob>& jobs) {
  std::int64_t d = 0;
  for (const auto& j : jobs) d += static_cast<std::int64_t>(j.stop) - j.sow;
  return d;
}

// Run on the engine's threads; false with KeyboardInterrupt (or whatever a
// signal handler raised) set when a signal stopped the run.
bool run_threads(maize::ParameterSets params, const Tables& tables,
                 const std::vector<maize::SeasonJob>& jobs, const maize::ManyOutputs& out, int threads,
                 maize::SeasonLoop loop) {
  if (jobs.size() <= inline_seasons && total_days(jobs) <= inline_days) {
    Py_BEGIN_ALLOW_THREADS
    maize::run_seasons_here(params, tables.views, jobs, out, loop);
    Py_END_ALLOW_THREADS
    return true;
  }
  // No more threads than there are seasons to share out, nor than the days
  // make worth waking.
  const auto worth = static_cast<std::size_t>(std::max<std::int64_t>(1, total_days(jobs) / days_per_thread));
  const int n = static_cast<int>(std::min({static_cast<std::size_t>(threads), jobs.size(), worth}));
  maize::ManySeasons run(params, tables.views, jobs, out, n, loop);
  for (;;) {
    bool done;
    Py_BEGIN_ALLOW_THREADS
    done = run.wait_for(std::chrono::milliseconds(20));
    Py_END_ALLOW_THREADS
    if (done) return true;
    if (PyErr_CheckSignals() < 0) {
      run.cancel();
      Py_BEGIN_ALLOW_THREADS
      while (!run.wait_for(std::chrono::milliseconds(20))) {
      }
      Py_END_ALLOW_THREADS
      return false;
    }
  }
}

PyObject* run_impl(PyObject* const* args) {
  Params params;
  if (!params.read(args[0])) return nullptr;
  Tables tables;
  if (!tables.read(args[1])) return nullptr;
  std::vector<maize::SeasonJob> jobs;
  if (!read_jobs(args + 2, jobs)) return nullptr;
  const long threads = PyLong_AsLong(args[6]);
  if (threads == -1 && PyErr_Occurred()) return nullptr;
  const int daily = PyObject_IsTrue(args[7]);
  if (daily < 0) return nullptr;
  maize::SeasonLoop loop;
  if (!chosen_loop(loop)) return nullptr;

  const npy_intp days = daily ? longest_season(jobs) : 0;
  const std::string bad = maize::check_jobs(jobs, params.sets.size(), tables.views, days);
  if (!bad.empty()) {
    PyErr_SetString(PyExc_ValueError, bad.c_str());
    return nullptr;
  }
  const auto n = static_cast<npy_intp>(jobs.size());
  if (!fits_in_memory(n, days)) return nullptr;
  Outputs out;
  if (!out.make(n, days)) return nullptr;
  const int nthreads = static_cast<int>(std::clamp<long>(threads, 1, 1024));
  if (!run_threads(params.view(), tables, jobs, out.out, nthreads, loop)) return nullptr;
  return out.to_dict();
}

}  // namespace

PyObject* lanes_call(PyObject*, PyObject*) {
  Ref names(PyList_New(0));
  if (!names) return nullptr;
  for (const maize::LoopName& n : maize::loop_names) {
    if (!maize::loop_available(n.loop)) continue;
    Ref name(PyUnicode_FromString(n.name));
    if (!name || PyList_Append(names.get(), name.get()) < 0) return nullptr;
  }
  return PyList_AsTuple(names.get());
}

PyObject* run_call(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 8) {
    PyErr_Format(PyExc_TypeError, "run() takes 8 arguments (%zd given)", nargs);
    return nullptr;
  }
  // The one boundary where C++ exceptions become Python exceptions.
  try {
    return run_impl(args);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

}  // namespace mzn
