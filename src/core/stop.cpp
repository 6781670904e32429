#include "veltamore/stop.hpp"

namespace veltamore {
namespace {

struct InstalledCheck {
  StopCheck::Check check = nullptr;
  void* context = nullptr;
};

thread_local InstalledCheck installed;

}  // namespace

bool stop_requested() { return installed.check != nullptr && installed.check(installed.context); }

StopCheck::StopCheck(Check check, void* context)
    : previous_check_(installed.check), previous_context_(installed.context) {
  installed = {check, context};
}

StopCheck::~StopCheck() { installed = {previous_check_, previous_context_}; }

}  // namespace veltamore
