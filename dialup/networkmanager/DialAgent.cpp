/*
 * Implements the agent as a GObject subclass of libnm's old secret agent, whose Owner points back
 * at the TDialAgent; GetSecrets answers at once from the owner's offers. Offer records a password
 * per dial handle and either reports ready at once or queues the callback. The first queued offer
 * also creates the agent and starts its asynchronous init and then its registration. Initialized
 * and Registered ignore cancelled or stale results before ServeWaiting runs the queue. Unregister
 * clears Owner before destroying the agent, so a request that arrives afterwards gets no password.
 */
#include "dialup/networkmanager/DialAgent.h"

#include <unistd.h>

#include <algorithm>

namespace {

// The secret that holds the password, in every setting that has one (a VPN secret too).
constexpr const char* PasswordSecret = "password";

// libnm's agent, whose requests the TDialAgent that made it answers.
struct SkarvelDialAgent {
  // Parent must be the first member so that the casts between NMSecretAgentOld* and
  // SkarvelDialAgent* in GetSecrets and Unregister hold.
  NMSecretAgentOld Parent;
  const TDialAgent* Owner;
};

struct SkarvelDialAgentClass {
  NMSecretAgentOldClass Parent;
};

// Generates skarvel_dial_agent_get_type and expects the _init and _class_init functions defined
// below.
G_DEFINE_TYPE(SkarvelDialAgent, skarvel_dial_agent, NM_TYPE_SECRET_AGENT_OLD)

// The secrets NetworkManager asked for: the password, when the profile leaves it to agents.
GVariant* PasswordSecrets(NMConnection* connection, const char* settingName, const std::string& password) {
  NMSetting* setting = nm_connection_get_setting_by_name(connection, settingName);
  NMSettingSecretFlags flags = NM_SETTING_SECRET_FLAG_NONE;
  // A missing setting or a setting without a password secret yields nullptr, which GetSecrets
  // turns into a no-secrets error.
  if (!setting || !nm_setting_get_secret_flags(setting, PasswordSecret, &flags, nullptr)) return nullptr;
  // Example: AGENT_OWNED gives an answer; NONE, where NetworkManager keeps the password, gives
  // nullptr; NOT_SAVED with NOT_REQUIRED also gives nullptr.
  if (!(flags & (NM_SETTING_SECRET_FLAG_AGENT_OWNED | NM_SETTING_SECRET_FLAG_NOT_SAVED)) ||
      (flags & NM_SETTING_SECRET_FLAG_NOT_REQUIRED))
    return nullptr;
  GVariantBuilder values;
  g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
  // A VPN password is an item in the vpn setting's string dictionary of secrets, not a property of
  // its own.
  if (NM_IS_SETTING_VPN(setting)) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&items, "{ss}", PasswordSecret, password.c_str());
    g_variant_builder_add(&values, "{sv}", NM_SETTING_VPN_SECRETS, g_variant_builder_end(&items));
  } else {
    g_variant_builder_add(&values, "{sv}", PasswordSecret, g_variant_new_string(password.c_str()));
  }
  GVariantBuilder secrets;
  g_variant_builder_init(&secrets, NM_VARIANT_TYPE_CONNECTION);
  // The answer is a connection dictionary that holds only the requested setting.
  g_variant_builder_add(&secrets, "{sa{sv}}", settingName, &values);
  return g_variant_builder_end(&secrets);
}

void GetSecrets(NMSecretAgentOld* agent, NMConnection* connection, const char* connectionPath,
                const char* settingName, const char**, NMSecretAgentGetSecretsFlags flags,
                NMSecretAgentOldGetSecretsFunc callback, gpointer data) {
  // Owner is null before Offer sets it and after Unregister, and both cases answer with the error
  // below.
  const TDialAgent* owner = reinterpret_cast<SkarvelDialAgent*>(agent)->Owner;
  const std::string* password = owner ? owner->PasswordFor(connectionPath) : nullptr;
  GVariant* secrets = nullptr;
  if (password && !(flags & NM_SECRET_AGENT_GET_SECRETS_FLAG_REQUEST_NEW))
    secrets = PasswordSecrets(connection, settingName, *password);
  if (secrets) {
    callback(agent, connection, secrets, nullptr, data);
    return;
  }
  GError* error = g_error_new_literal(NM_SECRET_AGENT_ERROR, NM_SECRET_AGENT_ERROR_NO_SECRETS,
                                      "no password of a dial for this request");
  callback(agent, connection, nullptr, error, data);
  g_error_free(error);
}

// Answers come at once, so there is nothing to cancel.
void CancelGetSecrets(NMSecretAgentOld*, const char*, const char*) {}

// The agent keeps nothing beyond a dial's attempt: nothing to save, nothing to delete.
void SaveSecrets(NMSecretAgentOld* agent, NMConnection* connection, const char*,
                 NMSecretAgentOldSaveSecretsFunc callback, gpointer data) {
  // A null error reports success without storing anything.
  callback(agent, connection, nullptr, data);
}

void DeleteSecrets(NMSecretAgentOld* agent, NMConnection* connection, const char*,
                   NMSecretAgentOldDeleteSecretsFunc callback, gpointer data) {
  callback(agent, connection, nullptr, data);
}

void skarvel_dial_agent_init(SkarvelDialAgent* self) { self->Owner = nullptr; }

void skarvel_dial_agent_class_init(SkarvelDialAgentClass* klass) {
  NMSecretAgentOldClass* agent = &klass->Parent;
  // Only these four class methods are replaced; the rest come from libnm's agent class.
  agent->get_secrets = GetSecrets;
  agent->cancel_get_secrets = CancelGetSecrets;
  agent->save_secrets = SaveSecrets;
  agent->delete_secrets = DeleteSecrets;
}

}  // namespace

void TDialAgent::Offer(NMClient* client, HRASCONN dial, const std::string& profilePath, const std::string& password,
                       TReady ready) {
  // A second offer for the same handle replaces the first. The offer is stored even while
  // registration is pending, so GetSecrets finds it once registered.
  offers_[dial] = {profilePath, password};
  if (registered_) {
    // Runs ready inside Offer, so a dial's lambda calls Activate before Start returns.
    ready(nullptr);
    return;
  }
  waiting_.emplace_back(dial, std::move(ready));
  // A dial that offers while registration is under way only joins the queue.
  if (agent_) return;
  const std::string identifier = "skarvel.dial.pid" + std::to_string(getpid());
  auto* agent = static_cast<SkarvelDialAgent*>(g_object_new(
      skarvel_dial_agent_get_type(), NM_SECRET_AGENT_OLD_IDENTIFIER, identifier.c_str(),
      NM_SECRET_AGENT_OLD_AUTO_REGISTER, FALSE, NM_SECRET_AGENT_OLD_DBUS_CONNECTION,
      nm_client_get_dbus_connection(client), nullptr));
  // Set before init, so a request that arrives as soon as the agent is registered finds the
  // offers.
  agent->Owner = this;
  agent_ = NM_SECRET_AGENT_OLD(agent);
  // One cancellable covers both init and registration; Unregister cancels it.
  registering_ = g_cancellable_new();
  g_async_initable_init_async(G_ASYNC_INITABLE(agent_), G_PRIORITY_DEFAULT, registering_, Initialized, this);
}

// A callback of an agent since unregistered is cancelled, or finds another agent_.
void TDialAgent::Initialized(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  const bool initialized = g_async_initable_init_finish(G_ASYNC_INITABLE(source), result, &error);
  auto* self = static_cast<TDialAgent*>(data);
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && self->Current(source)) {
    // On a failed init, the waiting dials get the error without any registration attempt.
    if (initialized)
      nm_secret_agent_old_register_async(self->agent_, self->registering_, Registered, self);
    else
      self->ServeWaiting(error);
  }
  g_clear_error(&error);
}

void TDialAgent::Registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  const bool registered = nm_secret_agent_old_register_finish(NM_SECRET_AGENT_OLD(source), result, &error);
  auto* self = static_cast<TDialAgent*>(data);
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && self->Current(source)) {
    g_clear_object(&self->registering_);  // the registration is over: nothing left to cancel
    // A failed registration leaves this false and hands the error to ServeWaiting, which
    // unregisters.
    self->registered_ = registered;
    self->ServeWaiting(error);
  }
  g_clear_error(&error);
}

void TDialAgent::ServeWaiting(const GError* error) {
  std::vector<std::pair<HRASCONN, TReady>> waiting;
  // The queue is swapped out before the callbacks run, so a ready that calls Offer or Withdraw
  // changes a fresh queue, not the one being walked.
  waiting.swap(waiting_);
  // Example: two dials wait and registration fails; Unregister clears both offers and each ready
  // gets the error.
  if (error) Unregister();
  for (auto& [dial, ready] : waiting) ready(error);
}

void TDialAgent::Withdraw(HRASCONN dial) {
  offers_.erase(dial);
  // Drops the dial's pending ready, so a hung-up dial is not activated once registration finishes.
  std::erase_if(waiting_, [dial](const auto& waiting) { return waiting.first == dial; });
  // Example: dials 1 and 2 offer; Withdraw(1) keeps the agent and Withdraw(2) unregisters it.
  if (offers_.empty()) Unregister();
}

const std::string* TDialAgent::PasswordFor(const char* profilePath) const {
  // offers_ is ordered by handle, so the reverse walk returns the offer with the highest handle
  // when several dials offer for one profile.
  for (auto offer = offers_.rbegin(); profilePath && offer != offers_.rend(); ++offer)
    if (offer->second.ProfilePath == profilePath) return &offer->second.Password;
  return nullptr;
}

// The unregistration has left the process when this returns, so that a program that ends
// next leaves no agent behind.
void TDialAgent::Unregister() {
  offers_.clear();
  waiting_.clear();
  if (registering_) {
    g_cancellable_cancel(registering_);
    g_clear_object(&registering_);
  }
  if (!agent_) return;
  // Holds its own reference to the bus so that it can still be flushed after the agent is
  // destroyed.
  GDBusConnection* bus = G_DBUS_CONNECTION(g_object_ref(nm_secret_agent_old_get_dbus_connection(agent_)));
  // Cleared first, so a GetSecrets still dispatched to this object answers with no secrets.
  reinterpret_cast<SkarvelDialAgent*>(agent_)->Owner = nullptr;
  nm_secret_agent_old_destroy(agent_);
  g_clear_object(&agent_);
  registered_ = false;
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}
