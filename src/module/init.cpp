// The library's one exported symbol.
#include "module/module_definition.hpp"

PyMODINIT_FUNC PyInit_veltamore(void) {
  return PyModuleDef_Init(&veltamore::module_definition());
}
