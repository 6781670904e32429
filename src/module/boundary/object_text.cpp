#include "module/boundary/object_text.hpp"


#include "module/boundary/call_failure.hpp"
#include "veltamore/utf8.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

std::string unprintable(PyObject* object) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
  Py_ssize_t size = 0;
  char const* text = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  if (text == nullptr) {
    drop(fetch_failure());
    return "<unprintable object>";
  }
  return concat("<unprintable ", std::string_view(text, static_cast<std::size_t>(size)),
                " object>");
}

}  // namespace

Outcome<std::string> object_text(PyObject* object) {
  PyRef text = PyRef::steal(PyObject_Str(object));
  if (!text) {
    raise_failure(fetch_failure());
    PyErr_WriteUnraisable(object);
    return unprintable(object);
  }
  Py_ssize_t size = 0;
  if (char const* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size)) {
    return std::string(utf8, static_cast<std::size_t>(size));
  }
  drop(fetch_failure());
  Outcome<PyRef> encoded =
      expect_object(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
  if (!encoded) {
    return std::unexpected(std::move(encoded).error());
  }
  return decode_utf8_leniently(
      std::string_view(PyBytes_AS_STRING(encoded->get()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(encoded->get()))));
}

}  // namespace veltamore
