/*
 * Opens a second X connection on a thread of its own and watches whether the server still answers
 * it. Open starts Run on that thread, then waits at most OpenBound for the opened eventfd or the
 * termination notice. Under the shared mutex it then either keeps the thread in a TScreenWatch or
 * marks the state abandoned and detaches it. Run connects, makes one round trip and, if answered,
 * hands over to WatchServer. The state is shared through a shared_ptr, so a thread left blocked in
 * connect still holds it.
 */
#include "window/screen/ScreenWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
constexpr auto PingEvery = 1s;

void Raise(int eventFd) {
  const uint64_t one = 1;
  ssize_t n = write(eventFd, &one, sizeof one);
  (void)n;
}

void Take(int eventFd) {
  uint64_t count;
  ssize_t n = read(eventFd, &count, sizeof count);
  (void)n;
}

int MillisecondsUntil(Clock::time_point when) {
  // Rounding up keeps poll from waking just short of the deadline: 0.4 ms left gives 1, not 0, and
  // a past deadline gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(left, 0));
}
}  // namespace

struct TScreenWatch::TState {
  explicit TState(int notice) : terminationNotice(notice) {}
  ~TState() {
    close(opened);
    close(stop);
  }

  const int terminationNotice;
  const int opened = eventfd(0, EFD_CLOEXEC);  // the connection answered or failed
  const int stop = eventfd(0, EFD_CLOEXEC);    // the owner ends the watch
  std::mutex mutex;
  bool answered = false;
  bool abandoned = false;  // the GUI thread went on without the screen
  bool stopped = false;
  int toolkit = -1;

  // Shuts the toolkit's connection down: its waits for the server end at once.
  void CutToolkit() {
    std::lock_guard<std::mutex> lock(mutex);
    // toolkit stays -1 until Watch; once the destructor has set stopped, the descriptor is never
    // shut down.
    if (!stopped && toolkit >= 0) shutdown(toolkit, SHUT_RDWR);
  }
};

namespace {

// Round trips, one at a time, until the owner stops the watch, the server goes, or a round
// trip stays unanswered past its deadline.
void WatchServer(xcb_connection_t* c, TScreenWatch::TState& state) {
  bool pending = false;  // a round trip is unanswered
  unsigned sequence = 0;  // its request's number
  Clock::time_point deadline, nextPing = Clock::now() + PingEvery;
  auto ping = [&](std::chrono::milliseconds answerWithin) {
    // GetInputFocus is only a cheap request whose reply proves the server speaks; its sequence
    // number picks out the reply.
    sequence = xcb_get_input_focus(c).sequence;
    pending = true;
    xcb_flush(c);
    deadline = Clock::now() + answerWithin;
  };
  for (;;) {
    pollfd fds[] = {{state.stop, POLLIN, 0},
                    {state.terminationNotice, POLLIN, 0},
                    {xcb_get_file_descriptor(c), POLLIN, 0}};
    // The timeout is the reply deadline while a round trip is out, else the next ping time.
    if (poll(fds, 3, MillisecondsUntil(pending ? deadline : nextPing)) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    if (fds[1].revents) {
      Take(state.terminationNotice);
      if (pending)
        deadline = std::min(deadline, Clock::now() + TScreenWatch::LostAfterSignal);
      else
        ping(TScreenWatch::LostAfterSignal);
    }
    if (fds[2].revents) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) free(event);  // sent to every client
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      // A reply or an error for that sequence both count as an answer.
      if (pending && xcb_poll_for_reply(c, sequence, &reply, &error)) {
        pending = false;
        nextPing = Clock::now() + PingEvery;
      }
      free(reply);
      free(error);
      if (xcb_connection_has_error(c)) return;  // the server has gone: the toolkit sees it too
    }
    // Checked after reading, so an answer that comes with the deadline still counts.
    if (pending && Clock::now() >= deadline) {
      state.CutToolkit();
      return;
    }
    if (!pending && Clock::now() >= nextPing) ping(TScreenWatch::LostAfter);
  }
}

void Run(std::shared_ptr<TScreenWatch::TState> state) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);  // may block for ever on a silent server
  bool answers = xcb_connection_has_error(c) == 0;
  if (answers) {
    // Connecting alone is not enough: the server must also answer one request.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    answers = xcb_connection_has_error(c) == 0;
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // If Open has already given up, answered stays false and the thread disconnects without
    // watching.
    state->answered = answers && !state->abandoned;
  }
  Raise(state->opened);
  if (state->answered) WatchServer(c, *state);
  xcb_disconnect(c);
}

}  // namespace

std::unique_ptr<TScreenWatch> TScreenWatch::Open(int terminationNotice) {
  auto state = std::make_shared<TState>(terminationNotice);
  std::thread thread(Run, state);
  pollfd fds[] = {{state->opened, POLLIN, 0}, {terminationNotice, POLLIN, 0}};
  const Clock::time_point until = Clock::now() + OpenBound;
  // The time left is recomputed on each retry, so signals never stretch OpenBound. The outcome is
  // read from the state, not from revents.
  while (poll(fds, 2, MillisecondsUntil(until)) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->answered) return std::unique_ptr<TScreenWatch>(new TScreenWatch(state, std::move(thread)));
    state->abandoned = true;
  }
  thread.detach();
  return nullptr;
}

TScreenWatch::TScreenWatch(std::shared_ptr<TState> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

TScreenWatch::~TScreenWatch() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // stopped is set before stop is raised, so CutToolkit no longer touches the toolkit's
    // descriptor.
    state_->stopped = true;
  }
  Raise(state_->stop);
  thread_.join();
}

void TScreenWatch::Watch(int toolkitConnection) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->toolkit = toolkitConnection;
}
