/* Floors for the daily-call benchmark: two functions that take the same 38
 * objects as mz.mz_phenol and do nothing with them. `noop` only receives
 * them; `parse` also runs them through the interpreter's keyword parser with
 * the format and keyword names that mz.mz_phenol uses. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject *noop(PyObject *self, PyObject *args, PyObject *kwds) {
  (void)self;
  (void)args;
  (void)kwds;
  Py_RETURN_NONE;
}

static char *kwlist[] = {
    "fileid", "dynamic", "dayl", "dlayr", "leafno", "ll", "nlayr", "snow",
    "srad", "sump", "sw", "tmax", "tmin", "twilen", "xn", "yrdoy", "yrsim",
    "cumdtt", "dtt", "ears", "gpp", "isdate", "istage", "mdate", "stgdoy",
    "sumdtt", "xnti", "tlno", "xstage", "yremrg", "rue", "kcan", "kep", "p3",
    "tsen", "cday", "seedfrac", "vegfrac", NULL};

static PyObject *parse(PyObject *self, PyObject *args, PyObject *kwds) {
  (void)self;
  PyObject *o[38];
  if (!PyArg_ParseTupleAndKeywords(
          args, kwds, "OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO|:mz.mz_phenol", kwlist,
          &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], &o[9],
          &o[10], &o[11], &o[12], &o[13], &o[14], &o[15], &o[16], &o[17], &o[18],
          &o[19], &o[20], &o[21], &o[22], &o[23], &o[24], &o[25], &o[26], &o[27],
          &o[28], &o[29], &o[30], &o[31], &o[32], &o[33], &o[34], &o[35], &o[36],
          &o[37]))
    return NULL;
  Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"noop", (PyCFunction)(void (*)(void))noop, METH_VARARGS | METH_KEYWORDS,
     "Receive any arguments and return None."},
    {"parse", (PyCFunction)(void (*)(void))parse, METH_VARARGS | METH_KEYWORDS,
     "Parse the 38 arguments of mz.mz_phenol and return None."},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "mzfloor",
                                    "Benchmark floors for mz.mz_phenol.", -1, methods};

PyMODINIT_FUNC PyInit_mzfloor(void) { return PyModule_Create(&module); }
