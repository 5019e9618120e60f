// Python and NumPy C API, included the same way by every source of the module.
// The NumPy function table lives in module.cpp, which defines
// MZ_NUMPY_TABLE_HERE before including this header; every other source sees
// it as an external symbol.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// Built against NumPy 2.x headers, runs on NumPy 1.21 and later.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define NPY_TARGET_VERSION NPY_1_21_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL mz_numpy_api
#ifndef MZ_NUMPY_TABLE_HERE
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>
