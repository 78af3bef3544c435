/*
 * Runs GLib's default main context one iteration at a time around the runtime's poll. BeforePoll
 * prepares and queries the context and adds its descriptors and timeout to the wait. AfterPoll
 * hands back the results, checks the context and dispatches it if the owner allows. prepared_
 * matches each AfterPoll to a BeforePoll, and dispatching_ keeps a nested wait out of the context.
 */
#include "window/screen/GlibPollSource.h"

TGlibPollSource::TGlibPollSource(std::function<bool()> mayDispatch)
    : context_(g_main_context_default()), mayDispatch_(std::move(mayDispatch)) {
  g_main_context_acquire(context_);
}

TGlibPollSource::~TGlibPollSource() { g_main_context_release(context_); }

void TGlibPollSource::BeforePoll(std::vector<pollfd>& fds, int& timeoutMs) {
  if (dispatching_) return;
  g_main_context_prepare(context_, &maxPriority_);
  gint timeout = -1;
  gint n;
  // The query returns how many descriptors it needs. If that is more than the buffer holds, the
  // buffer grows and the query runs again: with an empty buffer and 3 needed, it resizes to 3 and
  // the second query fits.
  while ((n = g_main_context_query(context_, maxPriority_, &timeout, polled_.data(),
                                   static_cast<gint>(polled_.size()))) > static_cast<gint>(polled_.size()))
    polled_.resize(n);
  polled_.resize(n);
  prepared_ = true;
  for (const GPollFD& p : polled_) fds.push_back({p.fd, static_cast<short>(p.events), 0});
  // A negative GLib timeout leaves the runtime's as it is; otherwise the shorter one wins, so 10
  // against 50 gives 10.
  if (timeout >= 0 && timeout < timeoutMs) timeoutMs = timeout;
}

void TGlibPollSource::AfterPoll(const pollfd* fds, size_t count) {
  if (!prepared_) return;
  prepared_ = false;
  for (size_t i = 0; i < polled_.size() && i < count; ++i) polled_[i].revents = static_cast<gushort>(fds[i].revents);
  if (!g_main_context_check(context_, maxPriority_, polled_.data(), static_cast<gint>(polled_.size()))) return;
  if (!mayDispatch_()) return;
  dispatching_ = true;
  g_main_context_dispatch(context_);
  dispatching_ = false;
}
