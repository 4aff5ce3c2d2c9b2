#pragma once
// The floating, frameless window that holds the launcher's content view. It stays above ordinary
// windows on every workspace, opens on the screen under the mouse a little below the top of that
// screen, and changes its height with its content while the search field stays where it is on
// the screen.
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <vector>

namespace Glass {
class GlassSurface;
}
class PanelContentView;
class QTimer;
class SearchEngine;

class LauncherPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 720;
  static constexpr int kMinimumHeight = 60;
  static constexpr int kMaximumHeight = 760;
  // The least height worth keeping the field in place for: the header, three rows, the status
  // line and the footer.
  static constexpr double kLeastListHeight = 64 + 3 * 56 + 16 + 34 + 40;

  explicit LauncherPanel(SearchEngine* engine);
  ~LauncherPanel() override;

  PanelContentView* content() const { return content_; }
  Glass::GlassSurface* surface() const { return surface_; }

  // Places the panel on the screen under the mouse: centred, 18 % of the visible height below
  // the visible top (or on the visible bottom when that would be lower), and notes the field line.
  void positionOnActiveScreen();
  // Resizes to the content's preferred height, keeping the field line where it is on screen.
  void setContentHeight(double height);

  // The screen line of the top of the search field, in global coordinates (y downwards). Set by
  // each placement; a drag of the panel sets it again through `noteFieldLineFromFrame`.
  int fieldTopY = 0;
  void noteFieldLineFromFrame();

  // The frame the panel last asked for (global, y downwards). Placement and resizing work from
  // it and never from the window's reported position: while a window manager is still answering
  // a move, the window reports passing positions (0,0 or its decoration's origin), and a resize
  // built on one of them would send the panel there.
  QRect frame() const { return frame_; }

  // Runs `then` once the panel's next frame is on the screen: after the painting its mapping
  // asks for. Dropped when the panel hides before that.
  void whenDrawn(std::function<void()> then);

  // The panel lost the keyboard focus (the window delegate's resign-key message).
  std::function<void()> onResignKey;
  // The panel's frame changed (placed, grown, shrunk or dragged).
  std::function<void()> onFrameChange;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyFrame(const QRect& frame);

  QRect frame_;
  SearchEngine* engine_;
  PanelContentView* content_ = nullptr;
  Glass::GlassSurface* surface_ = nullptr;
  QTimer* returnMemory_ = nullptr;
  std::vector<std::function<void()>> whenDrawn_;
  QPointer<QWindow> watchedWindow_;
};
