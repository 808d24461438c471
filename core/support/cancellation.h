// Internal to the core: stopping long work that a caller no longer wants.
//
// A caller that may give up on a call installs a flag for its thread with a
// CancellationScope; the hash rounds and the file loop call
// check_cancellation() between steps, which throws Cancelled once the flag is
// set. Without a scope the check does nothing, so the exported functions
// behave exactly as documented for callers that never install one.
#ifndef MORVEX_SUPPORT_CANCELLATION_H
#define MORVEX_SUPPORT_CANCELLATION_H

#include <atomic>
#include <exception>

namespace morvex::detail {

// Thrown out of the core when the calling thread's flag is set.
class Cancelled : public std::exception {
public:
  const char *what() const noexcept override;
};

// Installs flag for the calling thread for the scope's lifetime, and puts back
// the flag it replaced when it ends. The flag may be set from any thread.
class CancellationScope {
public:
  explicit CancellationScope(const std::atomic<bool> &flag) noexcept;
  ~CancellationScope();
  CancellationScope(const CancellationScope &) = delete;
  CancellationScope &operator=(const CancellationScope &) = delete;

private:
  const std::atomic<bool> *replaced_;
};

// Throws Cancelled when the flag installed for this thread is set.
void check_cancellation();

// The flag installed for this thread, or null: work that a call hands to
// other threads installs it there, so that it stops with the call.
const std::atomic<bool> *installed_cancellation_flag();

} // namespace morvex::detail

#endif
