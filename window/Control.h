// The controls of a form: a place on it, and what each kind shows.
//
// Plain settings that take effect when the display next paints are public fields;
// a change that the display must hear of at once goes through a setter.
#pragma once
#include <string>

#include "platform/Component.h"

class TControl : public TComponent {
 public:
  using TComponent::TComponent;

  void SetBounds(int left, int top, int width, int height) {
    Left = left;
    Top = top;
    Width = width;
    Height = height;
  }

  int Left = 0, Top = 0, Width = 0, Height = 0;  // relative to Parent, else to the form
  TControl* Parent = nullptr;
};

// A control that shows one text; Caption and Text are the same text under both names.
class TTextControl : public TControl {
 public:
  using TControl::TControl;

  const std::string& Caption() const { return text_; }
  void SetCaption(const std::string& value);
  const std::string& Text() const { return text_; }
  void SetText(const std::string& value) { SetCaption(value); }

 private:
  std::string text_;
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TLabel : public TTextControl {
 public:
  using TTextControl::TTextControl;
  TAlignment Alignment = taLeftJustify;
  bool Transparent = false;
};

class TEdit : public TTextControl {
 public:
  using TTextControl::TTextControl;
};

class TButton : public TTextControl {
 public:
  using TTextControl::TTextControl;
  void Click() { OnClick(this); }
  TNotifyEvent OnClick;
};

class TPanel : public TTextControl {
 public:
  using TTextControl::TTextControl;
  int BevelWidth = 1;
};

// Fills its area with a bitmap, tiled.
class TTileFill : public TTextControl {
 public:
  using TTextControl::TTextControl;
  std::string Bitmap;  // file name of the tile
};

// A status bar with one simple panel.
class TStatusBar : public TControl {
 public:
  using TControl::TControl;
  const std::string& SimpleText() const { return simpleText_; }
  void SetSimpleText(const std::string& value);

 private:
  std::string simpleText_;
};

// Plays the frames of an animation strip while active; stopped, it shows StopFrame.
class TAnimate : public TControl {
 public:
  using TControl::TControl;
  bool Active() const { return active_; }
  void SetActive(bool value);

  std::string FileName;  // the strip of frames, side by side
  int StopFrame = 0;

 private:
  bool active_ = false;
};
