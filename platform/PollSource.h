// An outside event source that every wait of the runtime also serves: a toolkit's own
// event loop, for instance. Before each poll the source adds the descriptors it waits on
// and may shorten the timeout; after the poll (also one that ended early or failed) it
// gets its descriptors back with their results and handles what is ready. Both calls come
// from the GUI thread, at every wait and every re-poll while messages are dispatched,
// nested waits included.
#pragma once
#include <poll.h>

#include <cstddef>
#include <vector>

class TPollSource {
 public:
  // Appends the descriptors to watch to fds; lowers timeoutMs when it must run sooner.
  virtual void BeforePoll(std::vector<pollfd>& fds, int& timeoutMs) = 0;
  // The descriptors it appended, in order, with poll's results (revents 0 when none).
  virtual void AfterPoll(const pollfd* fds, size_t count) = 0;

 protected:
  ~TPollSource() = default;
};

// Installs the one outside source of the process (nullptr removes it). The source must
// stay alive while it is installed.
void SetPollSource(TPollSource* source);
