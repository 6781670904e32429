#include "engine/arguments.hpp"

#include "veltamore/text.hpp"

namespace veltamore {
namespace {

template <class T>
Outcome<T> refused(CallFailure failure, std::string_view name) {
  return std::unexpected(annotate_argument_failure(std::move(failure), name));
}

// Every item of a list, converted by `convert` (which gives an Outcome).
template <class Convert>
auto list_of(PyObject* object, std::string_view name, Convert&& convert)
    -> Outcome<std::vector<typename decltype(convert(nullptr))::value_type>> {
  using Item = typename decltype(convert(nullptr))::value_type;
  if (!PyList_Check(object)) {
    return refused<std::vector<Item>>(type_mismatch_failure(object, &PyList_Type), name);
  }
  std::vector<Item> items;
  Py_ssize_t const size = PyList_GET_SIZE(object);
  items.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    Outcome<Item> item = convert(PyList_GET_ITEM(object, i));
    if (!item) {
      return refused<std::vector<Item>>(std::move(item).error(), name);
    }
    items.push_back(std::move(*item));
  }
  return items;
}

Outcome<std::string_view> bytes_view(PyObject* object) {
  if (!PyBytes_Check(object)) {
    return std::unexpected(type_mismatch_failure(object, &PyBytes_Type));
  }
  return std::string_view(PyBytes_AS_STRING(object),
                          static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
}

Outcome<std::uint64_t> unsigned_number(PyObject* object) {
  if (!PyLong_Check(object)) {
    return std::unexpected(type_mismatch_failure(object, &PyLong_Type));
  }
  unsigned long long const value = PyLong_AsUnsignedLongLong(object);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    return std::unexpected(fetch_failure());
  }
  return value;
}

}  // namespace

Outcome<std::string_view> bytes_argument(PyObject* object, std::string_view name) {
  Outcome<std::string_view> view = bytes_view(object);
  if (!view) {
    return refused<std::string_view>(std::move(view).error(), name);
  }
  return view;
}

Outcome<std::vector<std::string>> bytes_list_argument(PyObject* object, std::string_view name) {
  return list_of(object, name, [](PyObject* item) -> Outcome<std::string> {
    Outcome<std::string_view> view = bytes_view(item);
    if (!view) {
      return std::unexpected(std::move(view).error());
    }
    return std::string(*view);
  });
}

Outcome<std::size_t> count_argument(PyObject* object, std::string_view name) {
  Outcome<std::uint64_t> value = unsigned_number(object);
  if (!value) {
    return refused<std::size_t>(std::move(value).error(), name);
  }
  if (*value == 0) {
    return refused<std::size_t>(
        CallFailure(TextError{PyExc_ValueError, concat(name, " must be at least 1")}), name);
  }
  return static_cast<std::size_t>(*value);
}

Outcome<bool> flag_argument(PyObject* object, std::string_view name) {
  if (!PyBool_Check(object)) {
    return refused<bool>(type_mismatch_failure(object, &PyBool_Type), name);
  }
  return object == Py_True;
}

Outcome<std::vector<FileIdentity>> identities_argument(PyObject* object, std::string_view name) {
  return list_of(object, name, [](PyObject* item) -> Outcome<FileIdentity> {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
      return std::unexpected(type_error("a file's identity is a (device, inode) pair"));
    }
    Outcome<std::uint64_t> device = unsigned_number(PyTuple_GET_ITEM(item, 0));
    if (!device) {
      return std::unexpected(std::move(device).error());
    }
    Outcome<std::uint64_t> index = unsigned_number(PyTuple_GET_ITEM(item, 1));
    if (!index) {
      return std::unexpected(std::move(index).error());
    }
    return FileIdentity{*device, *index};
  });
}

Outcome<PyObject*> callback_argument(PyObject* object, std::string_view name) {
  if (Py_IsNone(object)) {
    return nullptr;
  }
  if (!PyCallable_Check(object)) {
    return refused<PyObject*>(type_error(concat("'", std::string_view(Py_TYPE(object)->tp_name),
                                                "' object is not callable")),
                              name);
  }
  return object;
}

}  // namespace veltamore
