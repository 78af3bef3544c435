// Inside the runtime: the one message queue, the window and timer tables and the socket
// watch list that the pump polls. Used by the runtime's own units only.
#pragma once
#include <functional>

#include "platform/Messages.h"
#include "platform/Winsock.h"

namespace runtime {

struct QueuedMessage {
  HWND wnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// The queue's wake-up event, the pipe through which signals reach the loop and the
// signals' notice for other threads; raises
// Exception with the system's reason when either cannot be made.
struct WakeDescriptors {
  int wakeFd = -1;
  int signalPipe[2] = {-1, -1};
  int signalNotice = -1;  // an event counter for other threads
};
WakeDescriptors OpenWakeDescriptors();

// Removes the queued messages the predicate picks (thread-safe).
void RemoveQueued(const std::function<bool(const QueuedMessage&)>& pick);

// The socket watch list, kept by the Winsock layer and polled by the pump.
enum class SocketState { Fresh, Connecting, Connected, Listening, Failed };
void WatchSocket(SOCKET s, SocketState state);
void SetSocketState(SOCKET s, SocketState state);
// The connect failed at once; its FD_CONNECT notice carries this error at the next pump.
void FailConnect(SOCKET s, int winsockError);
void SelectSocket(SOCKET s, HWND wnd, UINT msg, long events);
// recv re-enables FD_READ, a blocked send FD_WRITE, accept FD_ACCEPT.
void RearmSocket(SOCKET s, long event);
// Forgets the socket and drops its queued notices.
void ForgetSocket(SOCKET s);
// A socket made by accept: watched as connected, with the listening socket's selection.
void WatchAccepted(SOCKET listening, SOCKET accepted);

// A host lookup's completion reached its window: its record can go. Cheap when no
// completion waits in the queue.
void ForgetDispatchedLookup(const QueuedMessage& m);

}  // namespace runtime
