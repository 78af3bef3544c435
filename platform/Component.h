// Components: objects with an owner that frees what it owns, and events bound to them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TObject {
 public:
  virtual ~TObject() = default;
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;  // frees the owned components, newest first
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }
  // The component's notification that its stored settings have been read.
  virtual void AfterLoad() {}

  std::string Name;
  intptr_t Tag = 0;
  bool DesignMode = false;  // true only while a form designer edits the owner

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

// An event: an optional callback. Fire it through operator(): an unbound event does nothing.
template <class... Args>
class TEvent {
 public:
  TEvent() = default;
  template <class F>
  TEvent(F f) : fn_(std::move(f)) {}  // NOLINT: bound from a lambda or function
  explicit operator bool() const { return static_cast<bool>(fn_); }
  void operator()(Args... args) const {
    if (fn_) fn_(args...);
  }

 private:
  std::function<void(Args...)> fn_;
};

using TNotifyEvent = TEvent<TObject*>;
using THandlerEvent = TEvent<bool&>;  // the handler answers through Handled
