#include "support/cancellation.h"

namespace morvex::detail {
namespace {

thread_local const std::atomic<bool> *installed_flag = nullptr;

} // namespace

const char *Cancelled::what() const noexcept { return "cancelled"; }

CancellationScope::CancellationScope(const std::atomic<bool> &flag) noexcept
    : replaced_(installed_flag) {
  installed_flag = &flag;
}

CancellationScope::~CancellationScope() { installed_flag = replaced_; }

void check_cancellation() {
  // Relaxed: the flag carries no data, and a set flag is seen within a step
  // or two anyway.
  if (installed_flag != nullptr &&
      installed_flag->load(std::memory_order_relaxed)) {
    throw Cancelled();
  }
}

const std::atomic<bool> *installed_cancellation_flag() {
  return installed_flag;
}

} // namespace morvex::detail
