// _veltamore_engine: the veltamore command's own engine, private to it. It
// hashes on a pool of worker threads with the interpreter lock released,
// walks trees with the same walk as the veltamore module but with paths as
// bytes, and reports every entry that it did not read.
//
//   hash_file(path)                  the digest of one file
//   hash_files(paths, jobs, on_results, on_progress, expected)
//                                    the digests of a list, handed to
//                                    on_results(start, results) in order
//   manifest(top, jobs, follow_links, exclude, left_out, on_report, on_progress)
//                                    a Found: the files of a tree and their
//                                    digests, in the order of their paths
//   list_files(... the same ...)     the paths of the regular files that open
//   digest_line(name, digest, tagged, zero)
//                                    one line in sha256sum's format
//
// Failures to read are OSError with errno and strerror. Paths are bytes.
#include "boundary/binding.hpp"
#include "boundary/containment.hpp"
#include "engine/arguments.hpp"
#include "engine/found.hpp"
#include "engine/watching.hpp"
#include "veltamore/digest_comparison.hpp"
#include "veltamore/digest_line.hpp"
#include "veltamore/file_digest.hpp"

namespace veltamore {
namespace {

struct ModuleState {
  PyObject* found_type;
};

ModuleState& state_of(PyObject* module) {
  return *static_cast<ModuleState*>(PyModule_GetState(module));
}

// A failure of the engine as the command sees it: the exception of the
// signal handler that stopped it, or an OSError with errno.
CallFailure engine_failure(IoError const& error) {
  if (error.is_stop()) {
    return fetch_failure();
  }
  Outcome<PyRef> exception = os_error_object(error);
  if (!exception) {
    return std::move(exception).error();
  }
  return CallFailure(std::move(*exception));
}

constexpr std::string_view hash_file_parameters[] = {"path"};
constexpr BindingDescriptor hash_file_binding{"hash_file", hash_file_parameters, 1};

PyObject* hash_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(slots, bound<1>(hash_file_binding, args, nargs, kwnames));
    VELTAMORE_TAKE(path, bytes_argument(slots[0], "path"));
    StopOnSignal stop_on_signal;
    std::expected<HexDigest, IoError> digest = calculate_hash(path);
    if (!digest) {
      return std::unexpected(engine_failure(digest.error()));
    }
    return text_to_str(digest->text());
  });
}

constexpr std::string_view hash_files_parameters[] = {"paths", "jobs", "on_results",
                                                      "on_progress", "expected"};
constexpr BindingDescriptor hash_files_binding{"hash_files", hash_files_parameters, 5};

// One result of a list: its OSError, whether it matched the expected
// digest, or the digest.
Outcome<PyRef> listed_result(ListedFile const& file, std::vector<std::string> const* expected,
                             std::size_t index) {
  if (file.error) {
    return os_error_object(*file.error);
  }
  HexDigest const digest = to_hex(file.digest);
  if (expected != nullptr) {
    return PyRef::borrow(compare_hashes(digest.text(), (*expected)[index]) ? Py_True : Py_False);
  }
  return text_to_str(digest.text());
}

PyObject* hash_files(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(slots, bound<5>(hash_files_binding, args, nargs, kwnames));
    VELTAMORE_TAKE(paths, bytes_list_argument(slots[0], "paths"));
    VELTAMORE_TAKE(jobs, count_argument(slots[1], "jobs"));
    VELTAMORE_TAKE(on_results, callback_argument(slots[2], "on_results"));
    VELTAMORE_TAKE(on_progress, callback_argument(slots[3], "on_progress"));
    std::optional<std::vector<std::string>> expected;
    if (!Py_IsNone(slots[4])) {
      VELTAMORE_TAKE(texts, text_list_argument(slots[4], "expected"));
      if (texts.size() != paths.size()) {
        return std::unexpected(
            CallFailure(TextError{PyExc_ValueError, "expected must hold one digest per path"}));
      }
      expected = std::move(texts);
    }
    if (on_results == nullptr) {
      return std::unexpected(type_error("on_results must be callable"));
    }
    auto job = std::make_shared<ListJob>(std::move(paths), jobs);
    std::expected<Running, IoError> running = Running::start(job);
    if (!running) {
      return std::unexpected(engine_failure(running.error()));
    }
    std::size_t delivered = 0;
    auto const deliver = [&]() -> Outcome<void> {
      std::size_t const ready = job->ready();
      if (ready == delivered) {
        return {};
      }
      VELTAMORE_TAKE(results, expect_object(PyList_New(static_cast<Py_ssize_t>(ready - delivered))));
      for (std::size_t i = delivered; i < ready; ++i) {
        VELTAMORE_TAKE(result, listed_result(job->result(i), expected ? &*expected : nullptr, i));
        PyList_SET_ITEM(results.get(), static_cast<Py_ssize_t>(i - delivered), result.release());
      }
      VELTAMORE_TAKE(start, expect_object(PyLong_FromSize_t(delivered)));
      delivered = ready;
      PyObject* const arguments[] = {start.get(), results.get()};
      if (!PyRef::steal(PyObject_Vectorcall(on_results, arguments, 2, nullptr))) {
        return std::unexpected(fetch_failure());
      }
      return {};
    };
    Outcome<void> watched = watch(*job, Watchers{nullptr, on_progress}, deliver);
    end_without_lock(std::move(*running));
    if (!watched) {
      return std::unexpected(std::move(watched).error());
    }
    return PyRef::borrow(Py_None);
  });
}

constexpr std::string_view tree_parameters[] = {"top", "jobs", "follow_links", "exclude",
                                                "left_out", "on_report", "on_progress"};
constexpr BindingDescriptor manifest_binding{"manifest", tree_parameters, 7};
constexpr BindingDescriptor list_files_binding{"list_files", tree_parameters, 7};

// The walk of a tree, with digests or without, watched to its end.
Outcome<std::shared_ptr<TreeJob>> walked_tree(BindingDescriptor const& binding,
                                              PyObject* const* args, Py_ssize_t nargs,
                                              PyObject* kwnames, bool digests) {
  VELTAMORE_TAKE(slots, bound<7>(binding, args, nargs, kwnames));
  VELTAMORE_TAKE(top, bytes_argument(slots[0], "top"));
  VELTAMORE_TAKE(jobs, count_argument(slots[1], "jobs"));
  VELTAMORE_TAKE(follow_links, flag_argument(slots[2], "follow_links"));
  VELTAMORE_TAKE(exclude, bytes_list_argument(slots[3], "exclude"));
  VELTAMORE_TAKE(left_out, identities_argument(slots[4], "left_out"));
  VELTAMORE_TAKE(on_report, callback_argument(slots[5], "on_report"));
  VELTAMORE_TAKE(on_progress, callback_argument(slots[6], "on_progress"));
  std::expected<std::shared_ptr<TreeJob>, IoError> job =
      TreeJob::open(top, TreeOptions{.workers = jobs,
                                     .follow_links = follow_links,
                                     .digests = digests,
                                     .exclusions = std::move(exclude),
                                     .left_out = std::move(left_out)});
  if (!job) {
    return std::unexpected(engine_failure(job.error()));
  }
  std::expected<Running, IoError> running = Running::start(*job);
  if (!running) {
    return std::unexpected(engine_failure(running.error()));
  }
  Outcome<void> watched =
      watch(**job, Watchers{on_report, on_progress}, []() -> Outcome<void> { return {}; });
  end_without_lock(std::move(*running));
  if (!watched) {
    return std::unexpected(std::move(watched).error());
  }
  if (std::optional<IoError> failure = (*job)->failure()) {
    return std::unexpected(engine_failure(*failure));
  }
  return std::move(*job);
}

PyObject* manifest(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(job, walked_tree(manifest_binding, args, nargs, kwnames, true));
    return found_object(state_of(module).found_type, std::move(job));
  });
}

PyObject* list_files(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(job, walked_tree(list_files_binding, args, nargs, kwnames, false));
    FoundFiles files = job->found();
    VELTAMORE_TAKE(list, expect_object(PyList_New(static_cast<Py_ssize_t>(files.size()))));
    Py_ssize_t index = 0;
    for (FoundFile const* file = files.next(); file != nullptr; file = files.next()) {
      VELTAMORE_TAKE(path, bytes_object(file->path));
      PyList_SET_ITEM(list.get(), index++, path.release());
    }
    return list;
  });
}

constexpr std::string_view digest_line_parameters[] = {"name", "digest", "tagged", "zero"};
constexpr BindingDescriptor digest_line_binding{"digest_line", digest_line_parameters, 4};

PyObject* digest_line(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(slots, bound<4>(digest_line_binding, args, nargs, kwnames));
    VELTAMORE_TAKE(name, bytes_argument(slots[0], "name"));
    VELTAMORE_TAKE(text, extract_text(slots[1]));
    VELTAMORE_TAKE(tagged, flag_argument(slots[2], "tagged"));
    VELTAMORE_TAKE(zero, flag_argument(slots[3], "zero"));
    HexDigest digest;
    if (text.size() != digest.characters.size()) {
      return std::unexpected(CallFailure(
          TextError{PyExc_ValueError, "a digest is 64 hexadecimal characters"}));
    }
    std::copy(text.begin(), text.end(), digest.characters.begin());
    std::string line;
    append_digest_line(line, name, digest, LineForm{tagged, zero});
    return bytes_object(line);
  });
}

constexpr int function_flags = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef functions[] = {
    {"hash_file", as_method(hash_file), function_flags, "hash_file(path)\n--\n\n"},
    {"hash_files", as_method(hash_files), function_flags,
     "hash_files(paths, jobs, on_results, on_progress, expected)\n--\n\n"},
    {"manifest", as_method(manifest), function_flags,
     "manifest(top, jobs, follow_links, exclude, left_out, on_report, on_progress)\n--\n\n"},
    {"list_files", as_method(list_files), function_flags,
     "list_files(top, jobs, follow_links, exclude, left_out, on_report, on_progress)\n--\n\n"},
    {"digest_line", as_method(digest_line), function_flags,
     "digest_line(name, digest, tagged, zero)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

int execute(PyObject* module) {
  PyRef type = make_found_type(module);
  if (!type || PyModule_AddObjectRef(module, "Found", type.get()) < 0) {
    return -1;
  }
  state_of(module).found_type = type.release();
  return 0;
}

int traverse(PyObject* module, visitproc visit, void* arg) {
  Py_VISIT(state_of(module).found_type);
  return 0;
}

int clear(PyObject* module) {
  Py_CLEAR(state_of(module).found_type);
  return 0;
}

void free_module(void* module) { clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execute)},
    {0, nullptr},
};

PyModuleDef definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_veltamore_engine",
    .m_doc = "The veltamore command's own engine; not a public interface.",
    .m_size = sizeof(ModuleState),
    .m_methods = functions,
    .m_slots = slots,
    .m_traverse = traverse,
    .m_clear = clear,
    .m_free = free_module,
};

}  // namespace
}  // namespace veltamore

PyMODINIT_FUNC PyInit__veltamore_engine(void) {
  return PyModuleDef_Init(&veltamore::definition);
}
