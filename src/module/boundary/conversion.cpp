#include "module/boundary/conversion.hpp"

#include <optional>

namespace veltamore {
namespace {

Outcome<void> insert_entry(PyObject* dict, std::string_view key, Digest const& digest) {
  Outcome<PyRef> key_object = text_to_str(key);
  if (!key_object) {
    return std::unexpected(std::move(key_object).error());
  }
  Outcome<PyRef> value_object = text_to_str(to_hex(digest).text());
  if (!value_object) {
    return std::unexpected(std::move(value_object).error());
  }
  if (PyDict_SetItem(dict, key_object->get(), value_object->get()) != 0) {
    return std::unexpected(fetch_failure());
  }
  return {};
}

}  // namespace

Outcome<PyRef> manifest_to_dict(Manifest manifest) {
  Outcome<PyRef> dict = expect_object(PyDict_New());
  if (!dict) {
    return dict;
  }
  std::optional<CallFailure> failure;
  std::move(manifest).drain([&](std::string_view key, Digest const& digest) {
    Outcome<void> inserted = insert_entry(dict->get(), key, digest);
    if (!inserted) {
      failure = std::move(inserted).error();
    }
    return !failure;
  });
  if (failure) {
    return std::unexpected(std::move(*failure));
  }
  return dict;
}

}  // namespace veltamore
