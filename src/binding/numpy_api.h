#pragma once
// NumPy's C interface for the binding. Every binding file reaches the one API
// table through PY_ARRAY_UNIQUE_SYMBOL; only brennvik_module.cpp, which defines
// BRENNVIK_NUMPY_API_OWNER and fills the table at import, owns it.

#include <boost/python.hpp>

#define PY_ARRAY_UNIQUE_SYMBOL brennvik_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#ifndef BRENNVIK_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
