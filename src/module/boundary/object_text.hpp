#pragma once

#include <string>

#include "module/boundary/call_failure.hpp"

namespace veltamore {

// str(object) as UTF-8 text, for messages. Lone surrogates come out as
// U+FFFD; an object whose __str__ fails is reported to sys.unraisablehook
// and named by its type instead. The one failure is the interpreter's
// running out of memory.
[[nodiscard]] Outcome<std::string> object_text(PyObject* object);

}  // namespace veltamore
