/*
 * Creates and hands out the libnm client without blocking, and maps NetworkManager
 * active-connection paths to RAS handles. WithClient serves work at once when a live client
 * exists; otherwise it starts or joins an attempt. An attempt makes a private bus connection
 * (BusMade), then builds the client on it (ClientMade), then EndAttempt serves the queued work. A
 * timer (WaitOver) serves the queue with nullptr after ConnectWait, while the attempt keeps going.
 * Every callback carries a TAttempt and checks Current() so that results from a given-up attempt
 * are dropped.
 */
#include "dialup/networkmanager/Session.h"

#include "dialup/networkmanager/Dial.h"
#include "dialup/networkmanager/RasErrors.h"

namespace {
constexpr const char* NoAnswer = "the system bus did not answer in time";
}  // namespace

// What an attempt's callbacks carry: the session, and the attempt's cancellable, which
// tells a callback of an attempt that has since been given up.
struct TNmSession::TAttempt {
  // Holds its own reference on the cancellable. While a callback is pending, that pointer cannot
  // be freed and reused by a newer attempt, so Current() cannot match a later attempt by mistake.
  TAttempt(TNmSession* session, GCancellable* cancellable)
      : Session(session), Cancellable(G_CANCELLABLE(g_object_ref(cancellable))) {}
  ~TAttempt() { g_object_unref(Cancellable); }
  TAttempt(const TAttempt&) = delete;
  TAttempt& operator=(const TAttempt&) = delete;

  bool Current() const { return Session->attempt_ == Cancellable; }

  TNmSession* Session;
  GCancellable* Cancellable;
};

// Dials are released first, while the client is still held; Disconnect then cancels any attempt
// and serves its waiters with nullptr.
TNmSession::~TNmSession() {
  Dials.clear();
  Disconnect();
}

void TNmSession::WithClient(TClientWork work) {
  // A client whose bus connection has closed is dropped, so the code below starts a fresh attempt
  // on a new bus.
  if (client_ && g_dbus_connection_is_closed(nm_client_get_dbus_connection(client_))) Disconnect();
  if (client_) {
    work(RunningClient());
    return;
  }
  // An attempt older than AttemptLimit (25 s) is cancelled and its waiters are served with nullptr
  // before a new attempt starts.
  if (attempt_ && std::chrono::steady_clock::now() - attemptStart_ > AttemptLimit) Disconnect();
  if (!attempt_) StartAttempt();
  // Once ConnectWait (1.5 s) has passed, new requests do not queue: they get nullptr at once with
  // the 711 detail, until the attempt ends.
  if (!attempt_ || attemptOverdue_) {
    // The attempt could not start, or has run too long for anyone to wait on it.
    if (attempt_) RasFailure(ErrorServiceUnavailable, NoAnswer);
    work(nullptr);
    return;
  }
  waiting_.push_back(std::move(work));
}

// A bus connection of the client's own, so that a new system bus (the address read again)
// gives a working client after the old bus has gone.
void TNmSession::StartAttempt() {
  GError* error = nullptr;
  // If no address can be found, attempt_ stays null, and WithClient serves the request at once
  // without a client.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) {
    RasFailure(ErrorServiceUnavailable, std::string("system bus: ") + (error ? error->message : "none"));
    g_clear_error(&error);
    return;
  }
  attempt_ = g_cancellable_new();
  attemptStart_ = std::chrono::steady_clock::now();
  attemptOverdue_ = false;
  // The timer runs on the thread-default context, so WaitOver fires on the same thread as the bus
  // callbacks.
  waitOver_ = g_timeout_source_new(static_cast<guint>(ConnectWait.count()));
  g_source_set_callback(waitOver_, WaitOver, this, nullptr);
  g_source_attach(waitOver_, g_main_context_get_thread_default());
  g_dbus_connection_new_for_address(address,
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, attempt_, BusMade, new TAttempt(this, attempt_));
  g_free(address);
}

void TNmSession::BusMade(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TAttempt> attempt(static_cast<TAttempt*>(data));
  GError* error = nullptr;
  // The bus reference returned here is dropped below whether or not a client is built on it.
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
  if (attempt->Current()) {
    if (bus) {
      GCancellable* cancellable = attempt->Cancellable;
      g_async_initable_new_async(NM_TYPE_CLIENT, G_PRIORITY_DEFAULT, cancellable, ClientMade, attempt.release(),
                                 NM_CLIENT_DBUS_CONNECTION, bus, nullptr);
    } else {
      // Only a current attempt reports a failure; a stale attempt's result is discarded quietly.
      attempt->Session->EndAttempt(nullptr, std::string("system bus: ") + error->message);
    }
  }
  g_clear_object(&bus);
  g_clear_error(&error);
}

void TNmSession::ClientMade(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TAttempt> attempt(static_cast<TAttempt*>(data));
  GError* error = nullptr;
  GObject* client = g_async_initable_new_finish(G_ASYNC_INITABLE(source), result, &error);
  if (attempt->Current())
    attempt->Session->EndAttempt(NM_CLIENT(client), client ? "" : std::string("NetworkManager: ") + error->message);
  else
    g_clear_object(&client);
  g_clear_error(&error);
}

// The requests that waited for the attempt are served without a client; the attempt
// goes on, so that a slow bus still gives later requests a client.
gboolean TNmSession::WaitOver(gpointer data) {
  auto* session = static_cast<TNmSession*>(data);
  // The source is removed by returning G_SOURCE_REMOVE; clearing waitOver_ keeps EndAttempt from
  // destroying it a second time.
  g_source_unref(session->waitOver_);
  session->waitOver_ = nullptr;
  session->attemptOverdue_ = true;
  RasFailure(ErrorServiceUnavailable, NoAnswer);
  session->ServeWaiting(nullptr);
  return G_SOURCE_REMOVE;
}

void TNmSession::EndAttempt(NMClient* client, const std::string& failure) {
  // Cleared first so any callback still pending for this attempt sees Current() as false.
  g_clear_object(&attempt_);
  if (waitOver_) {
    g_source_destroy(waitOver_);
    g_source_unref(waitOver_);
    waitOver_ = nullptr;
  }
  client_ = client;
  if (!client_) RasFailure(ErrorServiceUnavailable, failure);
  // RunningClient can still give nullptr when the bus works but NetworkManager is not on it.
  ServeWaiting(client_ ? RunningClient() : nullptr);
}

NMClient* TNmSession::RunningClient() {
  if (nm_client_get_nm_running(client_)) return client_;
  RasFailure(ErrorServiceUnavailable, "no NetworkManager on the system bus");
  return nullptr;
}

void TNmSession::ServeWaiting(NMClient* client) {
  // Swapping before the calls lets work that calls WithClient again queue into a fresh list, not
  // the one being walked.
  std::vector<TClientWork> waiting;
  waiting.swap(waiting_);
  for (TClientWork& work : waiting) work(client);
}

void TNmSession::Disconnect() {
  if (attempt_) {
    g_cancellable_cancel(attempt_);
    // Waiters get nullptr with NoAnswer as the 711 detail.
    EndAttempt(nullptr, NoAnswer);
  }
  g_clear_object(&client_);
}

HRASCONN TNmSession::HandleOf(const std::string& activePath) {
  auto known = handles_.find(activePath);
  if (known != handles_.end()) return known->second;
  // The first time a path is seen it gets a new handle; later calls return the same one.
  return handles_[activePath] = NewHandle();
}

std::string TNmSession::PathOf(HRASCONN handle) const {
  for (const auto& [path, known] : handles_)
    if (known == handle) return path;
  // A linear search; a handle with no bound path gives the empty string.
  return "";
}

// Replaces any handle the path had, so a dial's handle can take over its active connection's path.
void TNmSession::Bind(HRASCONN handle, const std::string& activePath) { handles_[activePath] = handle; }
