// TGlibPollSource: runs GLib's default main context inside the runtime's wait, the way
// GLib documents for embedding it in another loop: prepare and query before the poll
// (its descriptors and timeout join the runtime's), check and dispatch after it. A
// toolkit whose events run through that context (Qt on xcb does) is then served by every
// wait of the runtime, on the GUI thread, with no loop of its own.
//
// The context's dispatch is never entered twice: a wait that a dispatched source might
// start leaves the context alone until the outer dispatch has returned. Before each
// dispatch the source asks its owner whether the context may run; a no leaves it alone.
#pragma once
#include <glib.h>

#include <functional>
#include <vector>

#include "platform/PollSource.h"

class TGlibPollSource : public TPollSource {
 public:
  // Owns the default context for the GUI thread.
  explicit TGlibPollSource(std::function<bool()> mayDispatch = [] { return true; });
  ~TGlibPollSource();
  TGlibPollSource(const TGlibPollSource&) = delete;
  TGlibPollSource& operator=(const TGlibPollSource&) = delete;

  void BeforePoll(std::vector<pollfd>& fds, int& timeoutMs) override;
  void AfterPoll(const pollfd* fds, size_t count) override;

 private:
  GMainContext* context_;
  std::function<bool()> mayDispatch_;
  std::vector<GPollFD> polled_;
  gint maxPriority_ = 0;
  bool prepared_ = false;
  bool dispatching_ = false;
};
