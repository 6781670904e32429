/*
 * Turns a manifest, used up on the way, into a Python dict of path to hex digest; a failed
 * insertion returns the pending Python failure, not the partial dict.
 */
#include "boundary/conversion.hpp"

namespace veltamore {

Outcome<PyRef> manifest_to_dict(Manifest manifest) {
  PyRef dict = expect_object(PyDict_New());
  bool inserted = true;
  std::move(manifest).drain([&](std::string_view key, Digest const& digest) {
    PyRef key_object = text_to_str(key);
    PyRef value_object = text_to_str(to_hex(digest).text());
    inserted = PyDict_SetItem(dict.get(), key_object.get(), value_object.get()) == 0;
    return inserted;
  });
  if (!inserted) {
    return std::unexpected(fetch_failure());
  }
  return dict;
}

}  // namespace veltamore
