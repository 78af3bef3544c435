// TNoTask: hides and restores this program's taskbar button (its application window) as
// HideForm says. It subclasses its owner form's window so that every showing of the form
// applies HideForm again before the form's own handling. One per form.
#pragma once
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"

struct TMessage;

// Raised only while a form designer edits the owner.
class TFormNotOwner : public Exception {
 public:
  TFormNotOwner() : Exception("The owner is not a Form") {}
};
class TDuplicateComponent : public Exception {
 public:
  TDuplicateComponent() : Exception("There is already a No-Show on this Form") {}
};

class TNoTask : public TComponent {
 public:
  // The value that stored form data leaves out; a new TNoTask starts with false.
  static constexpr bool DefaultHideForm = true;

  explicit TNoTask(TComponent* owner);
  ~TNoTask() override;  // unhooks the owner's window
  // Applies HideForm, unless in design mode.
  void AfterLoad() override;

  bool HideForm() const { return hideForm_; }
  // Stores the value and applies it at once.
  void SetHideForm(bool value);

 private:
  void ApplyHideForm();
  void HookOwner();
  void UnhookOwner();
  void OwnerWndProc(TMessage& message);

  bool hideForm_ = false;
  HWND ownerWindow_ = 0;
  WindowProc savedWndProc_;  // the owner's procedure from before the hook; empty when not hooked
};
