// Results of the operations as Python objects.
#pragma once

#include "module/boundary/call_failure.hpp"
#include "veltamore/manifest.hpp"

namespace veltamore {

[[nodiscard]] inline PyRef bool_to_object(bool value) {
  return PyRef::steal(Py_NewRef(value ? Py_True : Py_False));
}

// A dict of str to str in the manifest's own order. The manifest is consumed:
// its storage goes when the conversion ends, whichever way it ends.
[[nodiscard]] Outcome<PyRef> manifest_to_dict(Manifest manifest);

}  // namespace veltamore
