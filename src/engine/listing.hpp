// The Python object that holds a list read in sha256sum's format: its
// digest lines and the numbers of its malformed lines, kept on the native
// side, where the check reads them.
#pragma once

#include "module/boundary/call_failure.hpp"
#include "command/digest_line.hpp"

namespace veltamore {

// The type, made for each module object that is executed; a new reference.
[[nodiscard]] PyRef make_listing_type(PyObject* module);

// A new object of that type, taking over the list.
[[nodiscard]] Outcome<PyRef> listing_object(PyObject* type, DigestList list);

// The list that an object of that type holds, or the argument's failure.
[[nodiscard]] Outcome<DigestList const*> listing_argument(PyObject* type, PyObject* object,
                                                         std::string_view name);

}  // namespace veltamore
