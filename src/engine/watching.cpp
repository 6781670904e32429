/*
 * Runs the calling thread's half of a job, alternating between a wait with the interpreter lock
 * released and a round that hands results, reports and progress to Python with the lock held. The
 * first failure in a round asks the job to stop and becomes the outcome of the watch. The caller
 * still owns the Running and ends it afterwards. Engine errors are turned into OSError objects
 * here too.
 */
#include "engine/watching.hpp"

#include "module/boundary/containment.hpp"
#include "engine/arguments.hpp"

namespace veltamore {
namespace {

constexpr std::chrono::milliseconds wake_interval{100};

std::string_view why_name(NotRead why) {
  switch (why) {
    case NotRead::Special: return "special";
    case NotRead::NoText: return "no text";
    case NotRead::Cycle: return "cycle";
    case NotRead::Gone: return "gone";
    case NotRead::Unreadable: return "unreadable";
    case NotRead::Unlistable: return "unlistable";
    case NotRead::Link: return "link";
    case NotRead::Excluded: return "excluded";
  }
  return "unknown";
}

// Takes the reports even when there is no callback, so that they do not pile up in the job. They
// are moved out before any callback runs, so workers can go on reporting meanwhile.
Outcome<void> hand_reports(Job& job, PyObject* on_report) {
  for (NotReadReport const& report : job.take_reports()) {
    if (on_report == nullptr) {
      continue;
    }
    VELTAMORE_TAKE(path, bytes_object(report.path));
    VELTAMORE_TAKE(why, text_to_str(why_name(report.why)));
    VELTAMORE_TAKE(error, report.error ? os_error_object(*report.error)
                                       : Outcome<PyRef>(PyRef::borrow(Py_None)));
    PyObject* const arguments[] = {path.get(), why.get(), error.get()};
    if (!PyRef::steal(PyObject_Vectorcall(on_report, arguments, 3, nullptr))) {
      return std::unexpected(fetch_failure());
    }
  }
  return {};
}

Outcome<PyRef> count_object(std::optional<std::uint64_t> count) {
  if (!count) {
    return PyRef::borrow(Py_None);
  }
  return expect_object(PyLong_FromUnsignedLongLong(*count));
}

Outcome<void> hand_progress(Job& job, PyObject* on_progress) {
  if (on_progress == nullptr) {
    return {};
  }
  Progress const progress = job.progress();
  VELTAMORE_TAKE(files, count_object(progress.files));
  VELTAMORE_TAKE(bytes, count_object(progress.bytes));
  VELTAMORE_TAKE(total, count_object(progress.total_files));
  PyObject* const arguments[] = {files.get(), bytes.get(), total.get()};
  if (!PyRef::steal(PyObject_Vectorcall(on_progress, arguments, 3, nullptr))) {
    return std::unexpected(fetch_failure());
  }
  return {};
}

}  // namespace

Outcome<void> watch(Job& job, Watchers watchers, std::function<Outcome<void>()> const& deliver) {
  for (;;) {
    // Set before anything is handed over, so the round that sees true still delivers what the
    // workers finished last.
    bool done = false;
    Py_BEGIN_ALLOW_THREADS
    done = job.wait_for(wake_interval);
    Py_END_ALLOW_THREADS
    Outcome<void> handed = PyErr_CheckSignals() == 0 ? deliver() : std::unexpected(fetch_failure());
    // Each step runs only if the one before it succeeded, so the first failure is the one
    // returned.
    if (handed) handed = hand_reports(job, watchers.on_report);
    if (handed) handed = hand_progress(job, watchers.on_progress);
    if (!handed) {
      // Only sets a flag: workers may still be running when this returns.
      job.stop();
      return handed;
    }
    if (done) {
      if (std::optional<std::string> fault = job.fault()) {
        return std::unexpected(contain_fault(*fault));
      }
      return {};
    }
  }
}

// The inner scope ends before the lock is taken back, because destroying a Running can wait for
// its threads.
void end_without_lock(Running running) {
  Py_BEGIN_ALLOW_THREADS
  { Running const ended = std::move(running); }
  Py_END_ALLOW_THREADS
}

Outcome<PyRef> os_error_object(IoError const& error) {
  std::optional<std::int32_t> const code = error.os_code();
  if (!code) {
    VELTAMORE_TAKE(built, build_exception(OsFailure{error}));
    return expect_object(PyObject_CallOneArg(built.exception_class.get(), built.argument.get()));
  }
  std::string const text = os_error_text(*code);
  // Bytes that are not UTF-8 become replacement characters instead of raising a second exception.
  VELTAMORE_TAKE(strerror, expect_object(PyUnicode_DecodeUTF8(
                               text.data(), static_cast<Py_ssize_t>(text.size()), "replace")));
#if defined(_WIN32)
  // Given a winerror, Python derives errno from it and ignores the 0.
  return expect_object(PyObject_CallFunction(PyExc_OSError, "iOOi", 0, strerror.get(), Py_None,
                                             static_cast<int>(*code)));
#else
  return expect_object(
      PyObject_CallFunction(PyExc_OSError, "iO", static_cast<int>(*code), strerror.get()));
#endif
}

Outcome<PyRef> bytes_object(std::string_view bytes) {
  return expect_object(
      PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

}  // namespace veltamore
