#include "platform/updater/AppWindows.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {
class ActivityFilter : public QObject {
 public:
  explicit ActivityFilter(std::function<void()> activity) : activity_(std::move(activity)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::Wheel:
        activity_();
        break;
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
      case QEvent::Close:
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) activity_();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  std::function<void()> activity_;
};
}  // namespace

namespace AppWindows {
QList<Window> visible() {
  QList<Window> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // The tray icon drawn into an XEmbed system tray is a top-level widget of its own; it is the
    // status item, never a window the user has open, so it must not hold off a quiet moment.
    if (!widget->isVisible() || widget->inherits("QSystemTrayIconSys")) continue;
    windows << Window{widget, widget->windowTitle(), QString::fromLatin1(widget->metaObject()->className())};
  }
  return windows;
}

bool watchActivity(std::function<void()> activity) {
  static bool installed = false;
  if (installed || !qApp) return false;
  installed = true;
  auto* filter = new ActivityFilter(std::move(activity));
  filter->setParent(qApp);
  qApp->installEventFilter(filter);
  return true;
}
}  // namespace AppWindows
