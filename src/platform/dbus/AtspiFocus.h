#pragma once
// Where the keyboard focus is, as the accessibility bus reports its moves: every move is passed
// on, and the role of the element that got the focus says whether it is a password field. The
// typing expander keeps nothing while one has the focus. Main thread only.
#include <QDBusMessage>
#include <QObject>
#include <functional>

class AtspiFocus : public QObject {
  Q_OBJECT
 public:
  // Listens on the accessibility bus; false when the session has none.
  bool start();
  void stop();
  // A password field has the focus, or the element that just got it has not told its role yet.
  bool passwordFocused() const { return password_ || pending_ > 0; }
  // Called on every focus move.
  std::function<void()> onFocusMoved;

 private Q_SLOTS:
  void stateChanged(const QDBusMessage& message);

 private:
  bool listening_ = false;
  bool password_ = false;
  int pending_ = 0;
  quint64 generation_ = 0;
};
