/*
 * Carries a Python call to one of four native routines and brings the outcome back. Each
 * converting function turns its arguments into local values and buffers and runs the routine
 * through run_native, which admits one call at a time and turns C++ exceptions into Python ones.
 * The parsed and the positional entry of mz_phenol meet in mz_phenol_impl, where results are
 * written back into the caller's objects. Failure texts come from tables that prepare_messages
 * fills, so it has to succeed before a routine is called.
 */
#include "functions.h"

#include <cstddef>
#include <exception>
#include <new>
#include <string>

#include "arrays.h"
#include "convert.h"
#include "engine_lock.h"
#include "maize/args.h"
#include "maize/loading.h"
#include "maize/phenol.h"
#include "maize/sink.h"
#include "maize/text.h"
#include "messages.h"
#include "pyref.h"
#include "stdout_sink.h"

// Gives upcase, which returns its character by value, the pointer form that call_upcase casts to.
// Only result[0] is written, so the zero byte that ends the string has to be in the buffer
// already.
extern "C" void upcase_result(char* result, const char* inchar) { result[0] = upcase(inchar, 1); }

namespace mzb {
namespace {

// Runs a native routine, one at a time in the process; a C++ exception
// becomes a Python exception.
template <class Call>
bool run_native(Call call) {
  // Held until this function returns, so it covers the call but neither the conversions before it
  // nor the write-back after it. When entry is refused, the constructor has already set
  // RuntimeError.
  EngineCall engine;
  if (!engine.entered()) return false;
  try {
    call();
    // True means only that no C++ exception came out; a Python exception may still be pending,
    // which is why the callers check PyErr_Occurred before they return a result.
    return true;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, so that exhausted memory surfaces as
    // MemoryError rather than RuntimeError.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "the native routine failed");
  }
  return false;
}

// ---------------------------------------------------------------- mz_phenol

enum class Kind { integer, real, inout_integer, inout_real, input_array, inout_array };

// The kind selects only the wording of the failure text in prepare_messages. The conversion is
// written out in mz_phenol_impl, so changing a kind here does not change how the argument is read.
struct PhenolArg {
  const char* name;
  Kind kind;
};

// Sizes the per-argument tables. A phenol_args list with too few entries would still compile and
// leave null names at its end, so entries and count have to change together.
constexpr int phenol_nargs = mz_phenol_nargs;

// In call order.
constexpr PhenolArg phenol_args[phenol_nargs] = {
    {"fileid", Kind::integer},      {"dynamic", Kind::integer},     {"dayl", Kind::real},
    {"dlayr", Kind::input_array},   {"leafno", Kind::integer},      {"ll", Kind::input_array},
    {"nlayr", Kind::integer},       {"snow", Kind::real},           {"srad", Kind::real},
    {"sump", Kind::real},           {"sw", Kind::input_array},      {"tmax", Kind::real},
    {"tmin", Kind::real},           {"twilen", Kind::real},         {"xn", Kind::real},
    {"yrdoy", Kind::integer},       {"yrsim", Kind::integer},       {"cumdtt", Kind::inout_real},
    {"dtt", Kind::inout_real},      {"ears", Kind::real},           {"gpp", Kind::real},
    {"isdate", Kind::integer},      {"istage", Kind::inout_integer}, {"mdate", Kind::integer},
    {"stgdoy", Kind::inout_array},  {"sumdtt", Kind::inout_real},   {"xnti", Kind::real},
    {"tlno", Kind::real},           {"xstage", Kind::real},         {"yremrg", Kind::inout_integer},
    {"rue", Kind::real},            {"kcan", Kind::real},           {"kep", Kind::real},
    {"p3", Kind::inout_real},       {"tsen", Kind::real},           {"cday", Kind::inout_integer},
    {"seedfrac", Kind::real},       {"vegfrac", Kind::real},
};

// Indexes the argument objects, the converted values and the messages alike, so the order has to
// match phenol_args and mz_phenol_names: dayl is 2 here, the third entry there and the 3rd
// argument in its message.
enum Pos {  // 0-based call positions used by name below
  fileid, dynamic, dayl, dlayr, leafno, ll, nlayr, snow, srad, sump, sw, tmax, tmin, twilen, xn, yrdoy,
  yrsim, cumdtt, dtt, ears, gpp, isdate, istage, mdate, stgdoy, sumdtt, xnti, tlno, xstage, yremrg,
  rue, kcan, kep, p3, tsen, cday, seedfrac, vegfrac
};

std::string phenol_messages[phenol_nargs];
const char* phenol_message_text[phenol_nargs];  // phenol_messages[k].c_str()
std::string find_messages[4], ignore_messages[4], upcase_message, upcase_hidden_message;

void report_load_error(const maize::LoadError& e) {
  try {
    maize::stdout_line(e.line());
  } catch (...) {
    // The line is lost; the exit still happens.
  }
  // An instance carrying 1, so that the process exits with status 1 if nothing catches it. If
  // building it fails, that error stays pending instead.
  Ref exit_code(PyObject_CallFunction(PyExc_SystemExit, "i", 1));
  if (exit_code) PyErr_SetObject(PyExc_SystemExit, exit_code.get());
}

}  // namespace

bool prepare_messages() {
  try {
    for (int k = 0; k < phenol_nargs; ++k) {
      const PhenolArg& a = phenol_args[k];
      // The texts count from 1: sw has k = 10, so ordinal receives 11 and its message speaks of
      // the 11st argument.
      switch (a.kind) {
        case Kind::integer:
        case Kind::inout_integer: phenol_messages[k] = int_message("mz_phenol", k + 1, a.name); break;
        case Kind::real:
        case Kind::inout_real: phenol_messages[k] = float_message("mz_phenol", k + 1, a.name); break;
        case Kind::input_array:
        case Kind::inout_array: phenol_messages[k] = array_message("mz_phenol", k + 1, a.name); break;
      }
      // Taken after the assignment, which may move the characters; the pointer holds only as long
      // as the string is left unchanged.
      phenol_message_text[k] = phenol_messages[k].c_str();
    }
    find_messages[0] = int_message("find", 1, "lunum");
    find_messages[1] = string_message("find", 2, "name");
    find_messages[2] = int_message("find", 3, "lnum");
    find_messages[3] = int_message("find", 4, "found");
    ignore_messages[0] = int_message("ignore", 1, "lun");
    ignore_messages[1] = int_message("ignore", 2, "linexp");
    ignore_messages[2] = int_message("ignore", 3, "isect");
    ignore_messages[3] = string_message("ignore", 4, "chartest");
    upcase_message = string_message("upcase", 1, "inchar");
    upcase_hidden_message = "string_from_pyobj failed in converting hidden `upcase' of mz.upcase to C string";
    return true;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

namespace {

// One call on the 38 objects in call order (borrowed): convert, run the
// engine, write back. Both the parsed call and the exact positional call
// come here, so that they cannot differ in anything but the parsing.
PyObject* mz_phenol_impl(PyObject* const* o) {
  // Both arrays cover all 38 positions so that one index serves objects and values alike. Only the
  // slot of an argument's own type is filled; its twin stays uninitialised and must not be read.
  int iv[phenol_nargs];    // integer values, by call position
  float fv[phenol_nargs];  // real values, by call position
  InputArray layer_depth, lower_limit, soil_water;  // dlayr, ll, sw
  int* stage_dates = nullptr;                        // stgdoy, the caller's data
  const auto message = [](int k) { return phenol_message_text[k]; };

  // The conversion sequence: the in/out arguments first, then the inputs by
  // name. Written out, so that each step is a direct call.
#define MZ_INT(k) if (!int_from_pyobj(&iv[k], o[k], message(k))) return nullptr
#define MZ_REAL(k) if (!float_from_pyobj(&fv[k], o[k], message(k))) return nullptr
// Expands to two statements, so it cannot be the body of an if without braces. The object is
// checked for writing before the engine runs, not when results are stored.
#define MZ_INOUT_INT(k) MZ_INT(k); if (!inout_scalar_writeable(o[k], message(k))) return nullptr
#define MZ_INOUT_REAL(k) MZ_REAL(k); if (!inout_scalar_writeable(o[k], message(k))) return nullptr
#define MZ_ARRAY(k, a) if (!a.convert(o[k])) return raise_with_cause(message(k)), nullptr
  // The first failing step returns at once, so this order decides which argument is named when
  // several are unsuitable: with a bad p3 and a bad fileid the caller hears of p3, although fileid
  // comes first in the call.
  MZ_INT(dynamic);
  MZ_INOUT_REAL(p3);
  MZ_INOUT_REAL(dtt);
  MZ_INOUT_REAL(cumdtt);
  MZ_INOUT_REAL(sumdtt);
  MZ_INOUT_INT(istage);
  MZ_INOUT_INT(yremrg);
  // stage_dates points into the caller's array, so what the engine writes lands there directly and
  // stgdoy has no write-back step below.
  if (!inout_int_array(&stage_dates, o[stgdoy], maize::nstg)) return raise_with_cause(message(stgdoy)), nullptr;
  MZ_INOUT_INT(cday);
  MZ_REAL(dayl);
  MZ_ARRAY(dlayr, layer_depth);
  MZ_REAL(ears);
  MZ_INT(fileid);
  MZ_REAL(gpp);
  MZ_REAL(kcan);
  MZ_REAL(kep);
  MZ_INT(leafno);
  MZ_ARRAY(ll, lower_limit);
  MZ_INT(mdate);
  MZ_INT(nlayr);
  MZ_REAL(rue);
  MZ_REAL(snow);
  MZ_REAL(srad);
  MZ_REAL(sump);
  MZ_ARRAY(sw, soil_water);
  MZ_REAL(tlno);
  MZ_REAL(tmax);
  MZ_REAL(tmin);
  MZ_REAL(tsen);
  MZ_REAL(twilen);
  MZ_REAL(xn);
  MZ_REAL(xnti);
  MZ_REAL(xstage);
  MZ_INT(yrdoy);
  MZ_INT(yrsim);
  MZ_INT(isdate);
  MZ_REAL(seedfrac);
  MZ_REAL(vegfrac);
#undef MZ_INT
#undef MZ_REAL
#undef MZ_INOUT_INT
#undef MZ_INOUT_REAL
#undef MZ_ARRAY
  // The arrays used in place are looked at again: a later argument's Python
  // code may have resized one of them and freed the data taken above.
  if (!inout_int_array(&stage_dates, o[stgdoy], maize::nstg)) return raise_with_cause(message(stgdoy)), nullptr;
  if (!layer_depth.refresh()) return raise_with_cause(message(dlayr)), nullptr;
  if (!lower_limit.refresh()) return raise_with_cause(message(ll)), nullptr;
  if (!soil_water.refresh()) return raise_with_cause(message(sw)), nullptr;

  // Holds only addresses, of the locals above and of array data, so it is valid just for this
  // call. The engine changes the in/out scalars in iv and fv. Designated initialisers have to
  // follow the member order of PhenolArgs.
  const maize::PhenolArgs a{
      .fileid = &iv[fileid],
      .dynamic = &iv[dynamic],
      .dayl = &fv[dayl],
      .dlayr = layer_depth.data(),
      .leafno = &iv[leafno],
      .ll = lower_limit.data(),
      .nlayr = &iv[nlayr],
      .snow = &fv[snow],
      .srad = &fv[srad],
      .sump = &fv[sump],
      .sw = soil_water.data(),
      .tmax = &fv[tmax],
      .tmin = &fv[tmin],
      .twilen = &fv[twilen],
      .xn = &fv[xn],
      .yrdoy = &iv[yrdoy],
      .yrsim = &iv[yrsim],
      .cumdtt = &fv[cumdtt],
      .dtt = &fv[dtt],
      .ears = &fv[ears],
      .gpp = &fv[gpp],
      .isdate = &iv[isdate],
      .istage = &iv[istage],
      .mdate = &iv[mdate],
      .stgdoy = stage_dates,
      .sumdtt = &fv[sumdtt],
      .xnti = &fv[xnti],
      .tlno = &fv[tlno],
      .xstage = &fv[xstage],
      .yremrg = &iv[yremrg],
      .rue = &fv[rue],
      .kcan = &fv[kcan],
      .kep = &fv[kep],
      .p3 = &fv[p3],
      .tsen = &fv[tsen],
      .cday = &iv[cday],
      .seedfrac = &fv[seedfrac],
      .vegfrac = &fv[vegfrac],
  };

  // LoadError is dealt with inside the callable, since run_native's own handlers would set a
  // different exception from SystemExit. run_native then reports true, so this flag carries the
  // failure out.
  bool loaded = true;
  bool ran = run_native([&] {
    try {
      maize::phenol(a, 1);
    } catch (const maize::LoadError& e) {
      loaded = false;
      report_load_error(e);
    }
  });
  // A KeyboardInterrupt or SystemExit that sys.stdout raised while a line
  // was written comes once the results are back, so that the caller's arrays
  // hold the step the engine finished.
  HeldExit interrupted = take_held_exit();
  // On this path the scalar arguments keep their old values, because the engine changed only iv
  // and fv; stgdoy may already hold new entries.
  if (!ran || !loaded || PyErr_Occurred()) {
    interrupted.raise();
    return nullptr;
  }

  try_pyarr_from_float(o[cumdtt], fv[cumdtt]);
  try_pyarr_from_float(o[dtt], fv[dtt]);
  try_pyarr_from_int(o[istage], iv[istage]);
  try_pyarr_from_float(o[sumdtt], fv[sumdtt]);
  try_pyarr_from_int(o[yremrg], iv[yremrg]);
  try_pyarr_from_float(o[p3], fv[p3]);
  try_pyarr_from_int(o[cday], iv[cday]);
  if (interrupted.raise()) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace

const char* const mz_phenol_names[phenol_nargs + 1] = {
    "fileid", "dynamic", "dayl",   "dlayr", "leafno", "ll",   "nlayr",  "snow",   "srad",   "sump",
    "sw",     "tmax",    "tmin",   "twilen", "xn",    "yrdoy", "yrsim", "cumdtt", "dtt",    "ears",
    "gpp",    "isdate",  "istage", "mdate", "stgdoy", "sumdtt", "xnti", "tlno",   "xstage", "yremrg",
    "rue",    "kcan",    "kep",    "p3",    "tsen",   "cday", "seedfrac", "vegfrac", nullptr};

// Nothing follows the bar in the format, so each argument is required; the text after the colon
// names the function in parse errors. The objects are borrowed from args and kwds. The native
// pointer is ignored, because mz_phenol_impl calls maize::phenol directly.
PyObject* call_mz_phenol(PyObject* args, PyObject* kwds, NativeRoutine) {
  PyObject* o[phenol_nargs];
  if (!PyArg_ParseTupleAndKeywords(
          args, kwds, "OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO|:mz.mz_phenol",
          const_cast<char**>(mz_phenol_names),
          &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], &o[9], &o[10], &o[11], &o[12],
          &o[13], &o[14], &o[15], &o[16], &o[17], &o[18], &o[19], &o[20], &o[21], &o[22], &o[23], &o[24],
          &o[25], &o[26], &o[27], &o[28], &o[29], &o[30], &o[31], &o[32], &o[33], &o[34], &o[35], &o[36],
          &o[37]))
    return nullptr;
  return mz_phenol_impl(o);
}

// Does no counting: args must hold 38 objects in call order.
PyObject* mz_phenol_positional(PyObject* const* args, NativeRoutine) { return mz_phenol_impl(args); }

// ----------------------------------------------------- find, ignore, upcase

PyObject* call_find(PyObject* args, PyObject* kwds, NativeRoutine native) {
  static const char* keywords[] = {"lunum", "name", "lnum", "found", nullptr};
  PyObject *lunum_obj, *name_obj, *lnum_obj, *found_obj;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOOO|:mz.find", const_cast<char**>(keywords), &lunum_obj,
                                   &name_obj, &lnum_obj, &found_obj))
    return nullptr;
  int lunum = 0, lnum = 0, found = 0;
  CharBuffer name;
  if (!int_from_pyobj(&found, found_obj, find_messages[3].c_str()) ||
      !int_from_pyobj(&lnum, lnum_obj, find_messages[2].c_str()) ||
      !int_from_pyobj(&lunum, lunum_obj, find_messages[0].c_str()) ||
      !string_from_pyobj(name, name_obj, 6, find_messages[1].c_str()))
    return nullptr;
  // The routine table stores its functions under one common pointer type, and the call is defined
  // only if this cast restores the real signature. The length of name comes last and by value, as
  // Fortran compilers commonly pass character lengths.
  auto routine = reinterpret_cast<void (*)(const int*, char*, int*, int*, std::size_t)>(native);
  if (!run_native([&] { routine(&lunum, name.data(), &lnum, &found, name.size()); })) return nullptr;
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

PyObject* call_ignore(PyObject* args, PyObject* kwds, NativeRoutine native) {
  static const char* keywords[] = {"lun", "linexp", "isect", "chartest", nullptr};
  PyObject *lun_obj, *linexp_obj, *isect_obj, *chartest_obj;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOOO|:mz.ignore", const_cast<char**>(keywords), &lun_obj,
                                   &linexp_obj, &isect_obj, &chartest_obj))
    return nullptr;
  int lun = 0, linexp = 0, isect = 0;
  CharBuffer chartest;
  if (!string_from_pyobj(chartest, chartest_obj, length_from_object, ignore_messages[3].c_str()) ||
      !int_from_pyobj(&lun, lun_obj, ignore_messages[0].c_str()) ||
      !int_from_pyobj(&linexp, linexp_obj, ignore_messages[1].c_str()) ||
      !int_from_pyobj(&isect, isect_obj, ignore_messages[2].c_str()))
    return nullptr;
  auto routine = reinterpret_cast<void (*)(const int*, int*, int*, char*, std::size_t)>(native);
  if (!run_native([&] { routine(&lun, &linexp, &isect, chartest.data(), chartest.size()); })) return nullptr;
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

PyObject* call_upcase(PyObject* args, PyObject* kwds, NativeRoutine native) {
  static const char* keywords[] = {"inchar", nullptr};
  PyObject* inchar_obj;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|:mz.upcase", const_cast<char**>(keywords), &inchar_obj))
    return nullptr;
  CharBuffer result, inchar;
  // None serves only to get a one-character buffer closed by a zero byte; the routine overwrites
  // the character, and PyBytes_FromString below stops at that zero byte.
  if (!string_from_pyobj(result, Py_None, 1, upcase_hidden_message.c_str()) ||
      !string_from_pyobj(inchar, inchar_obj, 1, upcase_message.c_str()))
    return nullptr;
  auto routine = reinterpret_cast<void (*)(char*, const char*)>(native);
  if (!run_native([&] { routine(result.data(), inchar.data()); })) return nullptr;
  if (PyErr_Occurred()) return nullptr;
  return PyBytes_FromString(result.data());
}

}  // namespace mzb
