/*
 * Drives one dial from Start to its end on the provider's thread. Start takes references to the
 * client and profile, watches NetworkManager's running flag, then either activates at once or
 * first has the session's agent take the password. The activation's answer comes back through a
 * heap-allocated weak token, so a dial destroyed meanwhile is skipped while a connection it
 * brought up is still deactivated. ended_ stops notices, hungUp_ silences Notify, and activating_
 * keeps hang-up callbacks in afterAnswer_ until Activated runs them.
 */
#include "dialup/networkmanager/Dial.h"

#include <utility>

#include "dialup/networkmanager/Profiles.h"
#include "dialup/networkmanager/RasErrors.h"

namespace {
using TToken = std::weak_ptr<TDial>;

// The dial behind a callback's token, nullptr when it has gone; frees the token.
std::shared_ptr<TDial> Redeem(gpointer data) {
  // Each token made by Token is freed here, so each callback must redeem its token once.
  auto* token = static_cast<TToken*>(data);
  std::shared_ptr<TDial> dial = token->lock();
  delete token;
  return dial;
}
}  // namespace

TDial::TDial(TNmSession& session, HRASCONN handle, const RASNOTIFYWINDOW& notifier)
    : session_(session), handle_(handle), notifier_(notifier) {}

TDial::~TDial() {
  // Withdraws the offer even if End never ran; when no other dial offers a password, this
  // unregisters the agent.
  session_.Agent.Withdraw(handle_);
  // The handlers were given this as data, so they must go before the dial does; an id of zero
  // means the signal was never connected.
  if (stateHandler_) g_signal_handler_disconnect(active_, stateHandler_);
  if (runningHandler_) g_signal_handler_disconnect(client_, runningHandler_);
  g_clear_object(&active_);
  g_clear_object(&profile_);
  g_clear_object(&client_);
}

gpointer TDial::Token() { return new TToken(weak_from_this()); }

void TDial::Start(NMClient* client, NMRemoteConnection* profile, const std::string& password) {
  client_ = NM_CLIENT(g_object_ref(client));
  profile_ = NM_REMOTE_CONNECTION(g_object_ref(profile));
  // Connected before the first notice, so NetworkManager leaving the bus during any later step
  // fails the dial.
  runningHandler_ = g_signal_connect(client_, "notify::" NM_CLIENT_NM_RUNNING, G_CALLBACK(RunningChanged), this);
  Notify(RASCS_OpenPort, 0);
  if (password.empty()) {
    Activate();
    return;
  }
  session_.Agent.Offer(client_, handle_, nm_object_get_path(NM_OBJECT(profile_)), password,
                       [dial = weak_from_this()](const GError* error) {
                         std::shared_ptr<TDial> self = dial.lock();
                         if (!self || self->ended_) return;
                         if (error)
                           self->Fail(RequestFailure(error));
                         else
                           self->Activate();
                       });
}

// Not cancelled with the dial: NetworkManager may activate the profile all the same, and
// the answer is needed to take down what a hung-up dial brought up.
void TDial::Activate() {
  // Set before the request so that a HangUp made before the answer waits for Activated.
  activating_ = true;
  // With no cancellable, Activated runs for every request, including those made before a hang-up.
  nm_client_activate_connection_async(client_, NM_CONNECTION(profile_), nullptr, nullptr, nullptr, Activated, Token());
}

void TDial::Activated(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  NMActiveConnection* connection = nm_client_activate_connection_finish(NM_CLIENT(source), result, &error);
  std::shared_ptr<TDial> dial = Redeem(data);
  if (dial) dial->activating_ = false;
  // A hung-up dial does not follow its connection; the connection is taken down instead.
  if (dial && !dial->hungUp_) {
    if (connection)
      dial->Follow(connection);
    else
      dial->Fail(RequestFailure(error));
  } else if (connection) {
    // The dial was hung up while NetworkManager activated the profile.
    Deactivate(NM_CLIENT(source), connection);
  }
  // Runs after Deactivate has written its request, so a waiting RasHangUpA returns with the
  // take-down already sent.
  if (dial)
    for (const std::function<void()>& done : std::exchange(dial->afterAnswer_, {})) done();
  g_clear_object(&connection);
  g_clear_error(&error);
}

void TDial::HangUp(std::function<void()> done) {
  // Set before End so that no later Notify posts anything.
  hungUp_ = true;
  End();
  // Example: a hang-up during activation queues done, and Ended() stays false until Activated
  // clears activating_, so DropEndedDials keeps the dial.
  if (activating_)
    afterAnswer_.push_back(std::move(done));
  else
    done();
}

void TDial::Follow(NMActiveConnection* connection) {
  active_ = NM_ACTIVE_CONNECTION(g_object_ref(connection));
  // Lets later requests by handle, such as projection or hang-up, find this active connection.
  session_.Bind(handle_, nm_object_get_path(NM_OBJECT(connection)));
  Notify(RASCS_ConnectDevice, 0);
  stateHandler_ = g_signal_connect(active_, "state-changed", G_CALLBACK(StateChanged), this);
  // The connection may have changed state before the handler was connected, so its current state
  // is handled once here.
  StateChanged(active_, nm_active_connection_get_state(active_), nm_active_connection_get_state_reason(active_), this);
}

void TDial::StateChanged(NMActiveConnection*, guint state, guint reason, gpointer data) {
  auto* dial = static_cast<TDial*>(data);
  if (dial->ended_) return;
  if (state == NM_ACTIVE_CONNECTION_STATE_ACTIVATED) {
    dial->Notify(RASCS_Connected, 0);
    dial->End();
  } else if (state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATED) {
    // Fail reports this in state_, which is RASCS_ConnectDevice at this point.
    dial->Fail(DeactivationFailure(static_cast<NMActiveConnectionStateReason>(reason)));
  }
}

void TDial::RunningChanged(NMClient* client, GParamSpec*, gpointer data) {
  auto* dial = static_cast<TDial*>(data);
  if (!dial->ended_ && !nm_client_get_nm_running(client))
    dial->Fail(RasFailure(ErrorServiceUnavailable, "NetworkManager left the system bus during the dial"));
}

void TDial::Fail(uint32_t error) {
  // Example: if the agent cannot register, state_ is still RASCS_OpenPort, so the error arrives
  // with that state.
  Notify(state_, error);
  End();
}

void TDial::End() {
  ended_ = true;
  session_.Agent.Withdraw(handle_);
}

void TDial::Notify(uint32_t state, uint32_t error) {
  if (hungUp_) return;
  state_ = state;
  // The state and the error go as the message's two parameters.
  notifier_.lpfnPostMessage(notifier_.hwnd, notifier_.uDialEventMsg, state, static_cast<intptr_t>(error));
}
