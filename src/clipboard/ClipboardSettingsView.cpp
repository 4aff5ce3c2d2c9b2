/*
 * Builds the clipboard's settings controls and passes each change straight to ClipboardShortcut or
 * VisualClipboard, so there is no separate saving step. A recorded shortcut can be refused, and
 * the reason then appears in the message line, which is hidden while empty.
 */
#include "clipboard/ClipboardSettingsView.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "clipboard/ClipboardShortcut.h"
#include "clipboard/VisualClipboard.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"
#include "ui/HotKeyRecorderView.h"

namespace {
const QString kRecordTitle = QStringLiteral("Record Shortcut");
}

ClipboardSettingsView::ClipboardSettingsView(QWidget* parent) : QWidget(parent) {
  ClipboardShortcut& shortcut = ClipboardShortcut::shared();
  const std::optional<HotKeySpec> effective = shortcut.effective();
  // The recorder needs a shortcut even when none is in effect, so Option-Space fills in and
  // unsetTitle marks the unset state.
  recorder_ = new HotKeyRecorderView(effective.value_or(HotKeySpec::optionSpace()));
  recorder_->setFixedWidth(160);
  if (!effective) recorder_->unsetTitle = kRecordTitle;
  recorder_->redraw();
  QPointer<ClipboardSettingsView> weak(this);
  // The shortcut is set before the view is checked, so the caller gets the true outcome even if
  // the view has gone. Only an accepted shortcut clears unsetTitle.
  recorder_->onCapture = [weak](const HotKeySpec& spec) -> std::optional<QString> {
    const std::optional<QString> refusal = ClipboardShortcut::shared().set(spec);
    if (!weak) return refusal;
    weak->showMessage(refusal.value_or(QString()));
    if (!refusal) {
      weak->recorder_->unsetTitle.reset();
      weak->recorder_->redraw();
    }
    return refusal;
  };
  auto* clear = KeyboardButton::push(QStringLiteral("Clear"));
  connect(clear, &QAbstractButton::clicked, this, [this] { clearShortcut(); });

  message_ = new SettingsLabel(QString(), 11, SettingsLabel::Role::error, 320);
  showMessage(shortcut.problem());

  screenshots_ = KeyboardButton::checkbox(QStringLiteral("Add new screenshots to the clipboard history"));
  screenshots_->setChecked(VisualClipboard::preferences().saveScreenshots);
  // clicked is sent for the user's action and not by setChecked(), so showing the stored
  // preference does not write it back.
  connect(screenshots_, &QAbstractButton::clicked, this, [this] { toggleScreenshots(); });

  auto* caption = new SettingsLabel(
      QStringLiteral(
          "The shortcut opens the clipboard view from any application. Screenshots are picked up "
          "from the folder the desktop saves them to, and text in images is recognised on this computer so they "
          "can be found by what they say."),
      11, SettingsLabel::Role::secondary, 360);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(recorder_);
  row->addWidget(clear);
  row->addStretch();
  // The layout belongs to this view, so the widgets created without a parent become its children
  // when added.
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  stack->addLayout(row);
  for (QWidget* w : std::initializer_list<QWidget*>{message_, screenshots_, caption}) stack->addWidget(w, 0, Qt::AlignLeft);
}

// An empty text hides the label, which then takes no room in the layout.
void ClipboardSettingsView::showMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

// Also removes an earlier refusal, which no longer applies once the shortcut is cleared.
void ClipboardSettingsView::clearShortcut() {
  ClipboardShortcut::shared().set(std::nullopt);
  recorder_->unsetTitle = kRecordTitle;
  recorder_->redraw();
  showMessage(QString());
}

void ClipboardSettingsView::toggleScreenshots() {
  VisualClipboard::setSaveScreenshots(screenshots_->isChecked());
}
