// The three functions as the interpreter calls them (fast call with keywords).
#pragma once

#include "module/boundary/py_ref.hpp"

namespace veltamore {

PyObject* calculate_hash_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames);
PyObject* compare_hashes_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames);
PyObject* calculate_directory_manifest_entry(PyObject* self, PyObject* const* args,
                                             Py_ssize_t nargs, PyObject* kwnames);

}  // namespace veltamore
