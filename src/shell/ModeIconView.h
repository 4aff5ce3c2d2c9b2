#pragma once
// The icon left of the search field: the picture of the panel mode, a symbol while the front
// application's menus or windows are browsed, or, in ask mode, the orb that listens, searches and
// composes.
#include <QHash>
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>
#include <variant>

#include "ui/ThinkingOrb.h"
#include "foundation/SearchResult.h"

namespace ModeArt {
// A picture of the program's resources ("Modes/<name>.png"), or nothing; found pictures are kept.
std::optional<QImage> image(const QString& name);
}

// The ask mode's orb: the program's orb hosted in a view that knows the phase of the answer.
class AskOrbView : public QWidget {
  Q_OBJECT
 public:
  enum class Phase { listening, searching, composing };
  static QString phaseName(Phase phase);

  explicit AskOrbView(QWidget* parent = nullptr);
  ~AskOrbView() override;

  Phase phase() const { return phase_; }
  void setPhase(Phase phase) { phase_ = phase; }
  // Rebuilds the orb from the phase, size and motion state.
  void refresh();
  // Whether the orb may move now: in a window, not hidden, and icons may move.
  bool isAnimating() const;
  bool drawsForCapture() const { return drawsForCapture_; }
  void setDrawsForCapture(bool capture);
  ThinkingOrb* host() const { return host_; }
  qreal displaySize() const { return width() > 0 ? width() : 26; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  bool event(QEvent* event) override;

 private:
  Phase phase_ = Phase::listening;
  bool drawsForCapture_ = false;
  ThinkingOrb* host_;
  int motionObserver_ = 0;
};

class ModeIconView : public QWidget {
  Q_OBJECT
 public:
  struct Icon {
    std::variant<PanelMode, QString> value;  // a mode, or a symbol's name
    static Icon mode(PanelMode m) { return {m}; }
    static Icon symbol(const QString& name) { return {name}; }
    bool operator==(const Icon&) const = default;
    QString name() const;
  };

  explicit ModeIconView(QWidget* parent = nullptr);

  void show(const Icon& icon, bool animated);
  const std::optional<Icon>& icon() const { return icon_; }
  AskOrbView* orb() const { return orb_; }
  bool imageShown() const { return imageShown_; }
  // How many fades ran, and the duration of one, for the reports.
  int fadeCount() const { return fadeCount_; }
  static constexpr qreal fadeDuration = 0.08;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QImage pictureFor(const Icon& icon) const;
  std::optional<Icon> icon_;
  AskOrbView* orb_;
  bool imageShown_ = true;
  QImage previous_;
  qreal fade_ = 1;  // 1: the new picture alone
  QVariantAnimation animation_;
  int fadeCount_ = 0;
};
