// The one place that includes Python.h: the stable ABI of CPython 3.10.
#pragma once

#ifndef Py_LIMITED_API
#error "the module is built against the stable ABI: define Py_LIMITED_API"
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
