// _veltamore_engine: the veltamore command's own engine, private to it. It
// hashes on a pool of worker threads with the interpreter lock released,
// walks trees with the same walk as the veltamore module but with paths as
// bytes, and reports every entry that it did not read.
//
//   hash_file(path)                  the digest of one file
//   hash_files(paths, jobs, on_results, on_progress)
//                                    the digests of a list, handed to
//                                    on_results(start, results) in order
//   manifest(top, jobs, follow_links, exclude, left_out, on_report, on_progress)
//                                    a Found: the files of a tree and their
//                                    digests, in the order of their paths
//   list_files(... the same ...)     the paths of the regular files that open
//   digest_line(name, digest, tagged, zero)
//                                    one line in sha256sum's format
//   shown_name(name)                 a name as report lines show it
//   read_list(data, zero, from_standard_input)
//                                    a Listing: the digest lines of a list
//                                    in sha256sum's format, and which lines
//                                    are malformed
//   check_list(listing, paths, skip, jobs, on_ok, on_line, on_progress)
//                                    the check of a Listing: the OK lines
//                                    handed to on_ok in pieces, every other
//                                    line to on_line, in the list's order
//
// Failures to read are OSError with errno and strerror. Paths are bytes.
#include <unordered_set>

#include "module/boundary/binding.hpp"
#include "module/boundary/containment.hpp"
#include "engine/arguments.hpp"
#include "engine/found.hpp"
#include "engine/listing.hpp"
#include "engine/watching.hpp"
#include "veltamore/digest_comparison.hpp"
#include "command/digest_line.hpp"
#include "veltamore/file_digest.hpp"

namespace veltamore {
namespace {

struct ModuleState {
  PyObject* found_type;
  PyObject* listing_type;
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
                                                      "on_progress"};
constexpr BindingDescriptor hash_files_binding{"hash_files", hash_files_parameters, 4};

// One result of a list: its OSError, or the digest.
Outcome<PyRef> listed_result(ListedFile const& file) {
  if (file.error) {
    return os_error_object(*file.error);
  }
  return text_to_str(to_hex(file.digest).text());
}

PyObject* hash_files(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(slots, bound<4>(hash_files_binding, args, nargs, kwnames));
    VELTAMORE_TAKE(paths, bytes_list_argument(slots[0], "paths"));
    VELTAMORE_TAKE(jobs, count_argument(slots[1], "jobs"));
    VELTAMORE_TAKE(on_results, callback_argument(slots[2], "on_results"));
    VELTAMORE_TAKE(on_progress, callback_argument(slots[3], "on_progress"));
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
        VELTAMORE_TAKE(result, listed_result(job->result(i)));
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

constexpr std::string_view shown_name_parameters[] = {"name"};
constexpr BindingDescriptor shown_name_binding{"shown_name", shown_name_parameters, 1};

PyObject* shown_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(slots, bound<1>(shown_name_binding, args, nargs, kwnames));
    VELTAMORE_TAKE(name, bytes_argument(slots[0], "name"));
    std::string shown;
    append_shown_name(shown, name);
    return bytes_object(shown);
  });
}

constexpr std::string_view read_list_parameters[] = {"data", "zero", "from_standard_input"};
constexpr BindingDescriptor read_list_binding{"read_list", read_list_parameters, 3};

PyObject* read_list(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(slots, bound<3>(read_list_binding, args, nargs, kwnames));
    VELTAMORE_TAKE(data, bytes_argument(slots[0], "data"));
    VELTAMORE_TAKE(zero, flag_argument(slots[1], "zero"));
    VELTAMORE_TAKE(from_standard_input, flag_argument(slots[2], "from_standard_input"));
    return listing_object(state_of(module).listing_type,
                          read_digest_list(data, ListReading{zero, from_standard_input}));
  });
}

// The calling thread's side of a check: it goes through the lines of the
// list in order, as far as the results are ready. The OK lines are made here
// and handed to on_ok in pieces; every other line goes to on_line, after the
// OK lines before it.
class CheckedLines {
 public:
  CheckedLines(DigestList const& list, std::vector<bool> checked, ListJob& job, PyObject* on_ok,
               PyObject* on_line)
      : list_(list), checked_(std::move(checked)), job_(job), on_ok_(on_ok), on_line_(on_line) {}

  Outcome<void> deliver() {
    std::vector<ListEntry> const& entries = list_.entries;
    std::vector<std::size_t> const& malformed = list_.malformed_lines;
    std::size_t const ready = job_.ready();
    for (;;) {
      if (next_malformed_ < malformed.size() &&
          (next_entry_ == entries.size() ||
           malformed[next_malformed_] < entries[next_entry_].line)) {
        if (Outcome<void> told = tell(malformed[next_malformed_++], Py_None, Py_None); !told) {
          return told;
        }
        continue;
      }
      if (next_entry_ == entries.size()) {
        break;
      }
      if (!checked_[next_entry_]) {
        ++next_entry_;
        continue;
      }
      if (next_result_ == ready) {
        break;
      }
      ListEntry const& entry = entries[next_entry_++];
      ListedFile const& file = job_.result(next_result_++);
      if (!file.error && compare_hashes(to_hex(file.digest).text(), entry.digest.text())) {
        if (Outcome<void> said = ok(entry); !said) {
          return said;
        }
        continue;
      }
      VELTAMORE_TAKE(name, bytes_object(entry.name));
      VELTAMORE_TAKE(result, file.error ? os_error_object(*file.error)
                                        : Outcome<PyRef>(PyRef::borrow(Py_False)));
      if (Outcome<void> told = tell(entry.line, name.get(), result.get()); !told) {
        return told;
      }
    }
    return hand_ok_lines();
  }

  [[nodiscard]] std::uint64_t matched() const { return matched_; }

 private:
  // Handed over at every wake-up, and in pieces of about this size between.
  static constexpr std::size_t ok_piece_size = std::size_t{1} << 20;

  Outcome<void> ok(ListEntry const& entry) {
    ++matched_;
    if (on_ok_ == nullptr) {
      return {};
    }
    append_shown_name(ok_lines_, entry.name);
    ok_lines_ += ": OK\n";
    return ok_lines_.size() < ok_piece_size ? Outcome<void>() : hand_ok_lines();
  }

  Outcome<void> hand_ok_lines() {
    if (ok_lines_.empty()) {
      return {};
    }
    VELTAMORE_TAKE(piece, bytes_object(ok_lines_));
    ok_lines_.clear();
    if (!PyRef::steal(PyObject_CallOneArg(on_ok_, piece.get()))) {
      return std::unexpected(fetch_failure());
    }
    return {};
  }

  Outcome<void> tell(std::size_t number, PyObject* name, PyObject* result) {
    if (Outcome<void> handed = hand_ok_lines(); !handed) {
      return handed;
    }
    VELTAMORE_TAKE(line, expect_object(PyLong_FromSize_t(number)));
    PyObject* const arguments[] = {line.get(), name, result};
    if (!PyRef::steal(PyObject_Vectorcall(on_line_, arguments, 3, nullptr))) {
      return std::unexpected(fetch_failure());
    }
    return {};
  }

  DigestList const& list_;
  std::vector<bool> const checked_;  // for each entry: not skipped, so its file is in the job
  ListJob& job_;
  PyObject* const on_ok_;
  PyObject* const on_line_;
  std::size_t next_entry_ = 0;
  std::size_t next_malformed_ = 0;
  std::size_t next_result_ = 0;
  std::uint64_t matched_ = 0;
  std::string ok_lines_;
};

constexpr std::string_view check_list_parameters[] = {
    "listing", "paths", "skip", "jobs", "on_ok", "on_line", "on_progress"};
constexpr BindingDescriptor check_list_binding{"check_list", check_list_parameters, 7};

// Checks the files of the digest lines, but for those whose name is in
// `skip`, read from `paths` (one per digest line) or else from their names:
// each that matches makes a line `NAME: OK` for on_ok (unless it is None),
// and each that does not, and each malformed line, goes to
// on_line(number, name, result): result False for a file that does not
// match, its OSError for one that cannot be read, and name and result None
// for a malformed line. Gives how many matched.
PyObject* check_list(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  return run_entry_point([&]() -> Outcome<PyRef> {
    VELTAMORE_TAKE(slots, bound<7>(check_list_binding, args, nargs, kwnames));
    VELTAMORE_TAKE(list, listing_argument(state_of(module).listing_type, slots[0], "listing"));
    std::vector<ListEntry> const& entries = list->entries;
    std::optional<std::vector<std::string>> paths;
    if (!Py_IsNone(slots[1])) {
      VELTAMORE_TAKE(given, bytes_list_argument(slots[1], "paths"));
      if (given.size() != entries.size()) {
        return std::unexpected(CallFailure(
            TextError{PyExc_ValueError, "paths must hold one path per digest line"}));
      }
      paths = std::move(given);
    }
    VELTAMORE_TAKE(skip, bytes_list_argument(slots[2], "skip"));
    VELTAMORE_TAKE(jobs, count_argument(slots[3], "jobs"));
    VELTAMORE_TAKE(on_ok, callback_argument(slots[4], "on_ok"));
    VELTAMORE_TAKE(on_line, callback_argument(slots[5], "on_line"));
    VELTAMORE_TAKE(on_progress, callback_argument(slots[6], "on_progress"));
    if (on_line == nullptr) {
      return std::unexpected(type_error("on_line must be callable"));
    }

    std::unordered_set<std::string_view> const skipped(skip.begin(), skip.end());
    std::vector<bool> checked(entries.size());
    std::vector<std::string> to_read;
    to_read.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      checked[i] = !skipped.contains(entries[i].name);
      if (checked[i]) {
        to_read.push_back(paths ? std::move((*paths)[i]) : entries[i].name);
      }
    }
    auto job = std::make_shared<ListJob>(std::move(to_read), jobs);
    std::expected<Running, IoError> running = Running::start(job);
    if (!running) {
      return std::unexpected(engine_failure(running.error()));
    }
    CheckedLines lines(*list, std::move(checked), *job, on_ok, on_line);
    Outcome<void> watched =
        watch(*job, Watchers{nullptr, on_progress}, [&] { return lines.deliver(); });
    end_without_lock(std::move(*running));
    if (!watched) {
      return std::unexpected(std::move(watched).error());
    }
    return expect_object(PyLong_FromUnsignedLongLong(lines.matched()));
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
    {"shown_name", as_method(shown_name), function_flags, "shown_name(name)\n--\n\n"},
    {"read_list", as_method(read_list), function_flags,
     "read_list(data, zero, from_standard_input)\n--\n\n"},
    {"check_list", as_method(check_list), function_flags,
     "check_list(listing, paths, skip, jobs, on_ok, on_line, on_progress)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

int execute(PyObject* module) {
  PyRef found = make_found_type(module);
  if (!found || PyModule_AddObjectRef(module, "Found", found.get()) < 0) {
    return -1;
  }
  state_of(module).found_type = found.release();
  PyRef listing = make_listing_type(module);
  if (!listing || PyModule_AddObjectRef(module, "Listing", listing.get()) < 0) {
    return -1;
  }
  state_of(module).listing_type = listing.release();
  return 0;
}

int traverse(PyObject* module, visitproc visit, void* arg) {
  Py_VISIT(state_of(module).found_type);
  Py_VISIT(state_of(module).listing_type);
  return 0;
}

int clear(PyObject* module) {
  Py_CLEAR(state_of(module).found_type);
  Py_CLEAR(state_of(module).listing_type);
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
