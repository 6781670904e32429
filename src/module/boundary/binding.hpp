// Binding of fast-call arguments to named parameters, and their text.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "module/boundary/call_failure.hpp"

namespace veltamore {

// Every parameter may come by position or by keyword; the first `required`
// ones must come.
struct BindingDescriptor {
  std::string_view function_name;
  std::span<std::string_view const> parameters;
  std::size_t required;
};

// Fills `slots` (one per parameter, borrowed references, null when empty).
[[nodiscard]] Outcome<void> bind_arguments(BindingDescriptor const& descriptor,
                                           PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames, std::span<PyObject*> slots);

// A view of the UTF-8 that the str caches: valid while the object lives.
[[nodiscard]] Outcome<std::string_view> extract_text(PyObject* object);

// The failure keeps its class and message and gains the note
// "while processing '{name}'" (unless adding the note fails).
[[nodiscard]] CallFailure annotate_argument_failure(CallFailure failure, std::string_view name);

// Binds the call and extracts the text of every parameter in order; the
// first extraction failure, annotated, ends it.
template <std::size_t N>
[[nodiscard]] Outcome<std::array<std::string_view, N>> bind_texts(
    BindingDescriptor const& descriptor, PyObject* const* args, Py_ssize_t nargs,
    PyObject* kwnames) {
  std::array<PyObject*, N> slots{};
  if (Outcome<void> bound = bind_arguments(descriptor, args, nargs, kwnames, slots); !bound) {
    return std::unexpected(std::move(bound).error());
  }
  std::array<std::string_view, N> texts{};
  for (std::size_t i = 0; i < N; ++i) {
    Outcome<std::string_view> text = extract_text(slots[i]);
    if (!text) {
      return std::unexpected(
          annotate_argument_failure(std::move(text).error(), descriptor.parameters[i]));
    }
    texts[i] = *text;
  }
  return texts;
}

}  // namespace veltamore
