#include "module/module_definition.hpp"


#include "module/boundary/containment.hpp"
#include "module/boundary/one_time.hpp"
#include "module/entry_points.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

constexpr int function_flags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

// Not handed to the interpreter as m_methods, nor to PyModule_AddFunctions:
// both refuse METH_STATIC for module functions.
PyMethodDef function_table[] = {
    {"calculate_hash", as_method(calculate_hash_entry), function_flags,
     "calculate_hash(path)\n--\n\n"},
    {"compare_hashes", as_method(compare_hashes_entry), function_flags,
     "compare_hashes(hash_a, hash_b)\n--\n\n"},
    {"calculate_directory_manifest", as_method(calculate_directory_manifest_entry),
     function_flags, "calculate_directory_manifest(dir_path)\n--\n\n"},
};

OneTimeObject name_attribute;
OneTimeObject all_attribute;

// The module's __all__ list, made empty if the module has none. Borrowed
// from the module once set; returned as a new reference.
Outcome<PyRef> all_list(PyObject* module) {
  Outcome<PyObject*> all_name = interned(all_attribute, "__all__");
  if (!all_name) {
    return std::unexpected(std::move(all_name).error());
  }
  PyRef all = PyRef::steal(PyObject_GetAttr(module, *all_name));
  if (!all) {
    CallFailure failure = fetch_failure();
    if (!failure.is_materialised() ||
        !PyErr_GivenExceptionMatches(failure.exception(), PyExc_AttributeError)) {
      return std::unexpected(std::move(failure));
    }
    drop(std::move(failure));
    Outcome<PyRef> made = expect_object(PyList_New(0));
    if (!made) {
      return made;
    }
    all = std::move(*made);
    if (PyObject_SetAttr(module, *all_name, all.get()) < 0) {
      return std::unexpected(fetch_failure());
    }
  } else if (!PyList_Check(all.get())) {
    return std::unexpected(type_mismatch_failure(all.get(), &PyList_Type));
  }
  return all;
}

// The name goes into __all__ before the function becomes an attribute.
Outcome<void> publish_function(PyObject* module, PyObject* function) {
  Outcome<PyObject*> name_name = interned(name_attribute, "__name__");
  if (!name_name) {
    return std::unexpected(std::move(name_name).error());
  }
  PyRef name = PyRef::steal(PyObject_GetAttr(function, *name_name));
  if (!name) {
    return std::unexpected(fetch_failure());
  }
  if (!PyUnicode_Check(name.get())) {
    return std::unexpected(type_mismatch_failure(name.get(), &PyUnicode_Type));
  }
  Outcome<PyRef> all = all_list(module);
  if (!all) {
    return std::unexpected(std::move(all).error());
  }
  if (PyList_Append(all->get(), name.get()) < 0) {
    start_fault(concat("could not append __name__ to __all__: ", describe(fetch_failure())));
  }
  if (PyObject_SetAttr(module, name.get(), function) < 0) {
    return std::unexpected(fetch_failure());
  }
  return {};
}

Outcome<std::monostate> publish_functions(PyObject* module) {
  if (!PyModule_Check(module)) {
    return std::unexpected(type_mismatch_failure(module, &PyModule_Type));
  }
  for (PyMethodDef& record : function_table) {
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) {
      return std::unexpected(fetch_failure());
    }
    PyRef function = PyRef::steal(PyCMethod_New(&record, module, module_name.get(), nullptr));
    if (!function) {
      return std::unexpected(fetch_failure());
    }
    if (Outcome<void> published = publish_function(module, function.get()); !published) {
      return std::unexpected(std::move(published).error());
    }
  }
  return std::monostate{};
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "veltamore",
    .m_doc = "",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyModuleDef& module_definition() { return definition; }

int module_exec(PyObject* module) {
  return run_at_boundary<std::monostate>([module] { return publish_functions(module); }) ? 0
                                                                                          : -1;
}

}  // namespace veltamore
