#include "module/entry_points.hpp"

#include "module/boundary/binding.hpp"
#include "module/boundary/containment.hpp"
#include "module/boundary/conversion.hpp"
#include "veltamore/digest_comparison.hpp"
#include "veltamore/directory_manifest.hpp"
#include "veltamore/file_digest.hpp"

namespace veltamore {
namespace {

constexpr std::string_view path_parameters[] = {"path"};
constexpr std::string_view hash_parameters[] = {"hash_a", "hash_b"};
constexpr std::string_view dir_path_parameters[] = {"dir_path"};

constexpr BindingDescriptor calculate_hash_binding{"calculate_hash", path_parameters, 1};
constexpr BindingDescriptor compare_hashes_binding{"compare_hashes", hash_parameters, 2};
constexpr BindingDescriptor calculate_directory_manifest_binding{
    "calculate_directory_manifest", dir_path_parameters, 1};

// Every entry point: bind the call and take the text of each argument, run
// the operation on the texts and convert its result, all under containment.
template <std::size_t N, class Operation>
PyObject* run_with_texts(BindingDescriptor const& binding, PyObject* const* args,
                         Py_ssize_t nargs, PyObject* kwnames, Operation&& operation) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    Outcome<std::array<std::string_view, N>> texts = bind_texts<N>(binding, args, nargs, kwnames);
    if (!texts) {
      return std::unexpected(std::move(texts).error());
    }
    return operation(*texts);
  });
}

}  // namespace

// The self argument is always null: the functions are static.

PyObject* calculate_hash_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return run_with_texts<1>(calculate_hash_binding, args, nargs, kwnames,
                           [](auto const& texts) -> Outcome<PyRef> {
                             StopOnSignal stop_on_signal;
                             std::expected<HexDigest, IoError> digest = calculate_hash(texts[0]);
                             if (!digest) {
                               return std::unexpected(to_call_failure(digest.error()));
                             }
                             return text_to_str(digest->text());
                           });
}

PyObject* compare_hashes_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return run_with_texts<2>(compare_hashes_binding, args, nargs, kwnames,
                           [](auto const& texts) -> Outcome<PyRef> {
                             return bool_to_object(compare_hashes(texts[0], texts[1]));
                           });
}

PyObject* calculate_directory_manifest_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                             PyObject* kwnames) {
  return run_with_texts<1>(
      calculate_directory_manifest_binding, args, nargs, kwnames,
      [](auto const& texts) -> Outcome<PyRef> {
        StopOnSignal stop_on_signal;
        std::expected<Manifest, IoError> manifest = calculate_directory_manifest(texts[0]);
        if (!manifest) {
          return std::unexpected(to_call_failure(manifest.error()));
        }
        return manifest_to_dict(std::move(*manifest));
      });
}

}  // namespace veltamore
