// The engine's arguments as the core takes them: paths as bytes, counts,
// flags, the identities of files to leave out, and callbacks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "module/boundary/binding.hpp"
#include "veltamore/directory.hpp"

// Declares `value` from an Outcome, or returns the Outcome's failure from
// the function it is used in.
#define VELTAMORE_TAKE(value, outcome)                          \
  auto value##_outcome = (outcome);                             \
  if (!value##_outcome) {                                       \
    return std::unexpected(std::move(value##_outcome).error()); \
  }                                                             \
  auto value = std::move(*value##_outcome)

namespace veltamore {

// The call bound to the parameters: a borrowed object, or null, for each.
template <std::size_t N>
[[nodiscard]] Outcome<std::array<PyObject*, N>> bound(BindingDescriptor const& binding,
                                                      PyObject* const* args, Py_ssize_t nargs,
                                                      PyObject* kwnames) {
  std::array<PyObject*, N> slots{};
  if (Outcome<void> done = bind_arguments(binding, args, nargs, kwnames, slots); !done) {
    return std::unexpected(std::move(done).error());
  }
  return slots;
}

// Each fails as the argument `name` would, with the binding's note.
[[nodiscard]] Outcome<std::string_view> bytes_argument(PyObject* object, std::string_view name);
[[nodiscard]] Outcome<std::vector<std::string>> bytes_list_argument(PyObject* object,
                                                                   std::string_view name);
// A count of at least 1.
[[nodiscard]] Outcome<std::size_t> count_argument(PyObject* object, std::string_view name);
[[nodiscard]] Outcome<bool> flag_argument(PyObject* object, std::string_view name);
// A list of (device, inode) pairs, as os.stat gives them.
[[nodiscard]] Outcome<std::vector<FileIdentity>> identities_argument(PyObject* object,
                                                                    std::string_view name);
// A callable, or None (given back as null). Borrowed.
[[nodiscard]] Outcome<PyObject*> callback_argument(PyObject* object, std::string_view name);

}  // namespace veltamore
