#pragma once
// Whether a compositing manager blends translucent windows with what lies behind them. Without
// one (bare X servers, some lightweight desktops) a translucent window's clear pixels show black,
// so rounded windows cut their own shape instead.
namespace Compositing {
// True on X11 while some client owns the compositing-manager selection of the first screen; true
// on every other platform, which composite always (or draw nothing at all).
bool isActive();

// The same question, asked now and answered when wanted: the server answers while the caller
// goes on, and reading the answer waits only if it has not come yet.
class Question {
 public:
  Question();
  ~Question();
  Question(const Question&) = delete;
  Question& operator=(const Question&) = delete;
  bool answer();

 private:
  unsigned int sequence_ = 0;
  bool asked_ = false;
  bool answered_ = false;
  bool answer_ = true;
};
}  // namespace Compositing
