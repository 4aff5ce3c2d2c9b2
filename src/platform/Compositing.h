#pragma once
// Whether a compositing manager blends translucent windows with what lies behind them. Without
// one (bare X servers, some lightweight desktops) a translucent window's clear pixels show black,
// so rounded windows cut their own shape instead.
namespace Compositing {
// True on X11 while some client owns the compositing-manager selection of the first screen; true
// on every other platform, which composite always (or draw nothing at all).
bool isActive();
}  // namespace Compositing
