/*
 * Matches the arguments of a Python vectorcall to named parameters and reports mismatches as
 * TypeErrors worded like the interpreter's own. Positional arguments fill the slots from the
 * front, keywords then fill slots by name, and last the required slots are checked for gaps. Text
 * is taken from a bound object as a view, and a failure there can be given a note that names the
 * argument.
 */
#include "module/boundary/binding.hpp"

#include <algorithm>
#include <vector>

#include "module/boundary/object_text.hpp"
#include "module/boundary/one_time.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

OneTimeObject add_note_name;

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string quoted_names(std::span<std::string_view const> names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // Three names get a comma before the second and a comma with "and" before the third; two
      // names get only " and ".
      list += names.size() > 2 ? ", " : " ";
      if (i + 1 == names.size()) list += "and ";
    }
    list += concat("'", names[i], "'");
  }
  return list;
}

CallFailure too_many_positional(BindingDescriptor const& descriptor, Py_ssize_t given) {
  return type_error(concat(descriptor.function_name, "() takes ", descriptor.parameters.size(),
                           " positional arguments but ", given, given == 1 ? " was" : " were",
                           " given"));
}

CallFailure unexpected_keyword(BindingDescriptor const& descriptor, PyObject* keyword) {
  Outcome<std::string> name = object_text(keyword);
  if (!name) {
    return std::move(name).error();
  }
  return type_error(concat(descriptor.function_name, "() got an unexpected keyword argument '",
                           *name, "'"));
}

CallFailure multiple_values(BindingDescriptor const& descriptor, std::string_view keyword) {
  return type_error(
      concat(descriptor.function_name, "() got multiple values for argument '", keyword, "'"));
}

CallFailure missing_arguments(BindingDescriptor const& descriptor,
                              std::span<std::string_view const> names) {
  return type_error(concat(descriptor.function_name, "() missing ", names.size(),
                           " required positional ", names.size() == 1 ? "argument" : "arguments",
                           ": ", quoted_names(names)));
}

}  // namespace

Outcome<void> bind_arguments(BindingDescriptor const& descriptor, PyObject* const* args,
                             Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> slots) {
  auto const positional = static_cast<std::size_t>(nargs);
  std::span<std::string_view const> const parameters = descriptor.parameters;
  if (args != nullptr) {
    // The copy stops at the number of parameters, so surplus arguments never run past the slots;
    // they are reported just below.
    std::copy_n(args, std::min(positional, parameters.size()), slots.begin());
    if (positional > parameters.size()) {
      return std::unexpected(too_many_positional(descriptor, nargs));
    }
  }
  Py_ssize_t const keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t size = 0;
    char const* utf8 = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (utf8 == nullptr) {
      // A name with no UTF-8 form, such as one with a lone surrogate, cannot match a parameter.
      // The encoding error is dropped in favour of the unexpected keyword error.
      drop(fetch_failure());
      return std::unexpected(unexpected_keyword(descriptor, keyword));
    }
    std::string_view const name(utf8, static_cast<std::size_t>(size));
    auto const match = std::find(parameters.begin(), parameters.end(), name);
    if (match == parameters.end()) {
      return std::unexpected(unexpected_keyword(descriptor, keyword));
    }
    PyObject*& slot = slots[static_cast<std::size_t>(match - parameters.begin())];
    // Filled already, by position or by an earlier keyword. This test relies on the caller passing
    // slots that start out null.
    if (slot != nullptr) {
      return std::unexpected(multiple_values(descriptor, name));
    }
    // Keyword values follow the positional ones in args: for f(x, b=y), nargs is 1 and the value
    // of b is args[1].
    slot = args[nargs + k];
  }
  if (positional < descriptor.required) {
    std::vector<std::string_view> missing;
    // Slots before `positional` are filled, so the search starts there. With 3 required, 1
    // positional and the third given by keyword, only the second is reported.
    for (std::size_t i = positional; i < descriptor.required; ++i) {
      if (slots[i] == nullptr) missing.push_back(parameters[i]);
    }
    if (!missing.empty()) {
      return std::unexpected(missing_arguments(descriptor, missing));
    }
  }
  return {};
}

Outcome<std::string_view> extract_text(PyObject* object) {
  // The type flag lets subclasses of str through as well as str itself.
  if (!PyType_HasFeature(Py_TYPE(object), Py_TPFLAGS_UNICODE_SUBCLASS)) {
    return std::unexpected(type_mismatch_failure(object, &PyUnicode_Type));
  }
  Py_ssize_t size = 0;
  char const* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  if (utf8 == nullptr) {
    return std::unexpected(fetch_failure());
  }
  return std::string_view(utf8, static_cast<std::size_t>(size));
}

CallFailure annotate_argument_failure(CallFailure failure, std::string_view name) {
  // A note can only be attached to a real exception object, so a deferred failure is turned into
  // one first.
  materialise_failure(failure);
  // A note or a method name that the interpreter has no memory for is a note
  // that cannot be added: the failure goes on without it.
  Outcome<PyRef> note = text_to_str(concat("while processing '", name, "'"));
  Outcome<PyObject*> method = interned(add_note_name, "add_note");
  if (!note || !method) {
    drop(!note ? std::move(note).error() : std::move(method).error());
    return failure;
  }
  // Room before the arguments, as PY_VECTORCALL_ARGUMENTS_OFFSET allows.
  PyObject* arguments[] = {nullptr, failure.exception(), note->get()};
  // The count of 2 covers the exception, as the object whose method is called, and the note.
  PyRef result = PyRef::steal(PyObject_VectorcallMethod(
      *method, arguments + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  if (!result) {
    // The error from add_note must not stay pending while the original failure is passed on.
    drop(fetch_failure());
  }
  return failure;
}

}  // namespace veltamore
