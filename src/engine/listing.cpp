#include "engine/listing.hpp"

#include <algorithm>

#include "module/boundary/binding.hpp"
#include "module/boundary/containment.hpp"
#include "engine/arguments.hpp"
#include "engine/watching.hpp"

namespace veltamore {
namespace {

struct ListingObject {
  PyObject_HEAD
  DigestList* list;
};

DigestList const& list_of(PyObject* self) { return *reinterpret_cast<ListingObject*>(self)->list; }

PyObject* names(PyObject* self, PyObject*) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    std::vector<ListEntry> const& entries = list_of(self).entries;
    VELTAMORE_TAKE(list, expect_object(PyList_New(static_cast<Py_ssize_t>(entries.size()))));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      VELTAMORE_TAKE(name, bytes_object(entries[i].name));
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name.release());
    }
    return list;
  });
}

PyObject* digests(PyObject* self, PyObject*) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    std::vector<ListEntry> const& entries = list_of(self).entries;
    VELTAMORE_TAKE(list, expect_object(PyList_New(static_cast<Py_ssize_t>(entries.size()))));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      VELTAMORE_TAKE(digest, text_to_str(entries[i].digest.text()));
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), digest.release());
    }
    return list;
  });
}

constexpr std::string_view count_parameters[] = {"name"};
constexpr BindingDescriptor count_binding{"count", count_parameters, 1};

PyObject* count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(slots, bound<1>(count_binding, args, nargs, kwnames));
    VELTAMORE_TAKE(name, bytes_argument(slots[0], "name"));
    std::vector<ListEntry> const& entries = list_of(self).entries;
    auto const found = std::count_if(entries.begin(), entries.end(),
                                     [&](ListEntry const& entry) { return entry.name == name; });
    return expect_object(PyLong_FromSize_t(static_cast<std::size_t>(found)));
  });
}

Py_ssize_t length(PyObject* self) {
  return static_cast<Py_ssize_t>(list_of(self).entries.size());
}

void deallocate(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  delete reinterpret_cast<ListingObject*>(self)->list;
  type->tp_free(self);
  Py_DECREF(type);
}

PyMethodDef methods[] = {
    {"names", names, METH_NOARGS, "names()\n--\n\nThe names of the digest lines, in order."},
    {"digests", digests, METH_NOARGS,
     "digests()\n--\n\nThe digests of the digest lines, in order, in lowercase."},
    {"count", as_method(count), METH_FASTCALL | METH_KEYWORDS,
     "count(name)\n--\n\nHow many digest lines name the file `name`."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate)},
    {Py_tp_methods, methods},
    {Py_mp_length, reinterpret_cast<void*>(length)},
    {Py_tp_doc, const_cast<char*>("A list of digest lines, read in sha256sum's format.")},
    {0, nullptr},
};

PyType_Spec listing_type = {
    .name = "_veltamore_engine.Listing",
    .basicsize = sizeof(ListingObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    .slots = slots,
};

}  // namespace

PyRef make_listing_type(PyObject* module) {
  return PyRef::steal(PyType_FromModuleAndSpec(module, &listing_type, nullptr));
}

Outcome<PyRef> listing_object(PyObject* type, DigestList list) {
  auto* const type_object = reinterpret_cast<PyTypeObject*>(type);
  VELTAMORE_TAKE(self, expect_object(type_object->tp_alloc(type_object, 0)));
  reinterpret_cast<ListingObject*>(self.get())->list = new DigestList(std::move(list));
  return self;
}

Outcome<DigestList const*> listing_argument(PyObject* type, PyObject* object,
                                            std::string_view name) {
  auto* const type_object = reinterpret_cast<PyTypeObject*>(type);
  if (!PyObject_TypeCheck(object, type_object)) {
    return std::unexpected(
        annotate_argument_failure(type_mismatch_failure(object, type_object), name));
  }
  return &list_of(object);
}

}  // namespace veltamore
