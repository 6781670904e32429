#pragma once

#include "module/boundary/py_ref.hpp"

namespace veltamore {

// The static definition that PyInit_veltamore hands to the interpreter.
[[nodiscard]] PyModuleDef& module_definition();

// Fills a fresh module object with the three functions and __all__:
// 0, or -1 with the exception set.
int module_exec(PyObject* module);

}  // namespace veltamore
