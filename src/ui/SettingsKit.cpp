#include "ui/SettingsKit.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QWidget>
#include <algorithm>

#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"

namespace SettingsKit {
namespace {
std::function<void()>& fitHook() {
  static std::function<void()> fit;
  return fit;
}
}  // namespace

SettingsLabel* caption(const QString& text) { return new SettingsLabel(text, 11, SettingsLabel::Role::secondary, 360); }

QWidget* grid(const QList<QPair<QString, QWidget*>>& rows) {
  auto* view = new QWidget;
  view->setProperty(kGridProperty, true);
  auto* layout = new QGridLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(12);
  layout->setVerticalSpacing(16);
  int widest = 96;
  for (int i = 0; i < rows.size(); ++i) {
    auto* label = new SettingsLabel(rows[i].first, 13, SettingsLabel::Role::label, 0, view);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    widest = std::max(widest, label->intrinsicWidth());
    QWidget* content = rows[i].second;
    // The title sits level with the first line of its row: centred on the first control.
    QWidget* first = content;
    while (first && first->layout() && first->layout()->count() > 0 && first->layout()->itemAt(0)->widget())
      first = first->layout()->itemAt(0)->widget();
    // A text placed first is matched by its first line, not its whole height.
    const int firstHeight = !first                    ? 0
                            : qobject_cast<QLabel*>(first) ? QFontMetrics(first->font()).height()
                                                           : first->sizeHint().height();
    label->setContentsMargins(0, std::max(0, (firstHeight - label->sizeHint().height()) / 2), 0, 0);
    layout->addWidget(label, i, 0, Qt::AlignRight | Qt::AlignTop);
    if (content) layout->addWidget(content, i, 1, Qt::AlignLeft | Qt::AlignTop);
  }
  layout->setColumnMinimumWidth(0, widest);
  layout->setColumnStretch(1, 1);
  return view;
}

QWidget* stack(const QList<QWidget*>& views, int spacing) {
  auto* view = new QWidget;
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* v : views)
    if (v) layout->addWidget(v, 0, Qt::AlignLeft);
  return view;
}

QWidget* row(const QList<QWidget*>& views, int spacing) {
  auto* view = new QWidget;
  view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* v : views)
    if (v) layout->addWidget(v, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return view;
}

KeyboardButton* pushButton(const QString& title, std::function<void()> action) {
  auto* button = KeyboardButton::push(title);
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

void fitCurrentPane() {
  if (fitHook()) fitHook()();
}

void setFitCurrentPane(std::function<void()> fit) { fitHook() = std::move(fit); }
}  // namespace SettingsKit
