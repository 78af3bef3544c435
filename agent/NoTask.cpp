/*
 * TNoTask sets the application window's visibility from HideForm. It hooks its owner form's window
 * procedure at construction and restores it at destruction. Every show message re-applies HideForm
 * before the saved procedure runs.
 */
#include "agent/NoTask.h"

#include "platform/Application.h"
#include "window/Form.h"

TNoTask::TNoTask(TComponent* owner) : TComponent(owner) {
  // Owner and duplicate checks run only while a designer edits the owner.
  DesignMode = owner && owner->DesignMode;
  if (DesignMode) {
    if (!dynamic_cast<TForm*>(owner)) throw TFormNotOwner();
    for (TComponent* c : owner->Components())
      if (c != this && dynamic_cast<TNoTask*>(c)) throw TDuplicateComponent();
  }
  HookOwner();
}

TNoTask::~TNoTask() { UnhookOwner(); }

void TNoTask::AfterLoad() {
  TComponent::AfterLoad();
  // In design mode the designer's own application window must stay visible.
  if (!DesignMode) ApplyHideForm();
}

void TNoTask::SetHideForm(bool value) {
  hideForm_ = value;
  ApplyHideForm();
}

void TNoTask::ApplyHideForm() { Application.ShowAppWindow(hideForm_ ? SW_HIDE : SW_RESTORE); }

void TNoTask::HookOwner() {
  auto* form = dynamic_cast<TForm*>(Owner());
  // Without a form owner nothing is hooked and savedWndProc_ stays empty, so UnhookOwner does
  // nothing.
  if (!form) return;
  ownerWindow_ = form->Handle();
  savedWndProc_ = GetWindowProc(ownerWindow_);
  // The hook captures this, so it must be removed before the object goes, as the destructor does.
  SetWindowProc(ownerWindow_, [this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    TMessage message{msg, wParam, lParam, 0};
    OwnerWndProc(message);
    return message.Result;
  });
}

void TNoTask::UnhookOwner() {
  // The form may have destroyed its window already; the platform ignores a gone window.
  if (savedWndProc_) SetWindowProc(ownerWindow_, savedWndProc_);
  savedWndProc_ = nullptr;
  ownerWindow_ = 0;
}

void TNoTask::OwnerWndProc(TMessage& message) {
  // WParam is nonzero only when the form is being shown; hiding leaves HideForm unapplied.
  if (message.Msg == WM_SHOWWINDOW && message.WParam != 0) ApplyHideForm();
  message.Result = savedWndProc_(ownerWindow_, message.Msg, message.WParam, message.LParam);
}
