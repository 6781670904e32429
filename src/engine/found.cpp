#include "engine/found.hpp"

#include <algorithm>

#include "module/boundary/binding.hpp"
#include "module/boundary/containment.hpp"
#include "engine/arguments.hpp"
#include "engine/watching.hpp"
#include "command/digest_line.hpp"

namespace veltamore {
namespace {

// The lines are handed to `write` in pieces of about this size.
constexpr std::size_t piece_size = std::size_t{1} << 20;

struct Found {
  std::shared_ptr<TreeJob const> job;  // holds the paths
  FoundFiles files;
};

struct FoundObject {
  PyObject_HEAD
  Found* found;
};

Found& found_of(PyObject* self) { return *reinterpret_cast<FoundObject*>(self)->found; }

constexpr std::string_view write_lines_parameters[] = {"write", "tagged", "zero", "name_offset"};
constexpr BindingDescriptor write_lines_binding{"write_lines", write_lines_parameters, 4};

// Where the names begin in the paths: at 0, or past a prefix that every
// path has (the directory that names are relative to).
Outcome<std::size_t> name_offset_argument(PyObject* object) {
  if (!PyLong_Check(object)) {
    return std::unexpected(
        annotate_argument_failure(type_mismatch_failure(object, &PyLong_Type), "name_offset"));
  }
  Py_ssize_t const offset = PyLong_AsSsize_t(object);
  if (offset < 0) {
    if (PyErr_Occurred() != nullptr) {
      return std::unexpected(fetch_failure());
    }
    return std::unexpected(CallFailure(TextError{PyExc_ValueError, "name_offset is negative"}));
  }
  return static_cast<std::size_t>(offset);
}

// The name of a found file: its path from the offset on.
std::string_view name_of(FoundFile const& file, std::size_t offset) {
  return file.path.substr(std::min(offset, file.path.size()));
}

PyObject* write_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(slots, bound<4>(write_lines_binding, args, nargs, kwnames));
    VELTAMORE_TAKE(write, callback_argument(slots[0], "write"));
    VELTAMORE_TAKE(tagged, flag_argument(slots[1], "tagged"));
    VELTAMORE_TAKE(zero, flag_argument(slots[2], "zero"));
    VELTAMORE_TAKE(offset, name_offset_argument(slots[3]));
    if (write == nullptr) {
      return std::unexpected(type_error("write must be callable"));
    }
    FoundFiles& files = found_of(self).files;
    std::string text;
    text.reserve(piece_size + 1024);
    bool more = true;
    while (more) {
      FoundFile const* file = files.next();
      more = file != nullptr;
      if (more) {
        append_digest_line(text, name_of(*file, offset), to_hex(file->digest),
                           LineForm{tagged, zero});
        if (text.size() < piece_size) continue;
      }
      if (text.empty()) break;
      VELTAMORE_TAKE(piece, bytes_object(text));
      text.clear();
      if (!PyRef::steal(PyObject_CallOneArg(write, piece.get()))) {
        return std::unexpected(fetch_failure());
      }
    }
    return PyRef::borrow(Py_None);
  });
}

constexpr std::string_view take_parameters[] = {"count", "name_offset"};
constexpr BindingDescriptor take_binding{"take", take_parameters, 2};

PyObject* take(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(slots, bound<2>(take_binding, args, nargs, kwnames));
    VELTAMORE_TAKE(count, count_argument(slots[0], "count"));
    VELTAMORE_TAKE(offset, name_offset_argument(slots[1]));
    VELTAMORE_TAKE(list, expect_object(PyList_New(0)));
    FoundFiles& files = found_of(self).files;
    for (std::size_t i = 0; i < count; ++i) {
      FoundFile const* file = files.next();
      if (file == nullptr) break;
      VELTAMORE_TAKE(path, bytes_object(name_of(*file, offset)));
      VELTAMORE_TAKE(digest, text_to_str(to_hex(file->digest).text()));
      VELTAMORE_TAKE(pair, expect_object(PyTuple_Pack(2, path.get(), digest.get())));
      if (PyList_Append(list.get(), pair.get()) < 0) {
        return std::unexpected(fetch_failure());
      }
    }
    return list;
  });
}

Py_ssize_t length(PyObject* self) { return static_cast<Py_ssize_t>(found_of(self).files.size()); }

void deallocate(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  delete reinterpret_cast<FoundObject*>(self)->found;
  type->tp_free(self);
  Py_DECREF(type);
}

constexpr int method_flags = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef methods[] = {
    {"write_lines", as_method(write_lines), method_flags,
     "write_lines(write, tagged, zero, name_offset)\n--\n\n"
     "Hands the digest lines of the files not yet taken to write(), in pieces;\n"
     "each name is the file's path from name_offset on."},
    {"take", as_method(take), method_flags,
     "take(count, name_offset)\n--\n\n"
     "The next (name, digest) pairs, at most count of them."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate)},
    {Py_tp_methods, methods},
    {Py_mp_length, reinterpret_cast<void*>(length)},
    {Py_tp_doc, const_cast<char*>("The files a manifest found, in the order of their path bytes.")},
    {0, nullptr},
};

PyType_Spec found_type = {
    .name = "_veltamore_engine.Found",
    .basicsize = sizeof(FoundObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    .slots = slots,
};

}  // namespace

PyRef make_found_type(PyObject* module) {
  return PyRef::steal(PyType_FromModuleAndSpec(module, &found_type, nullptr));
}

Outcome<PyRef> found_object(PyObject* type, std::shared_ptr<TreeJob const> job) {
  auto* const type_object = reinterpret_cast<PyTypeObject*>(type);
  VELTAMORE_TAKE(self, expect_object(type_object->tp_alloc(type_object, 0)));
  FoundFiles files = job->found();
  reinterpret_cast<FoundObject*>(self.get())->found = new Found{std::move(job), std::move(files)};
  return self;
}

}  // namespace veltamore
