// The Python object that holds the files a manifest found, in the order of
// their path bytes, until the command has written them out.
#pragma once

#include <memory>

#include "module/boundary/call_failure.hpp"
#include "veltamore/jobs.hpp"

namespace veltamore {

// The type, made for each module object that is executed; a new reference.
[[nodiscard]] PyRef make_found_type(PyObject* module);

// A new object of that type, taking over what the done job found.
[[nodiscard]] Outcome<PyRef> found_object(PyObject* type, std::shared_ptr<TreeJob const> job);

}  // namespace veltamore
