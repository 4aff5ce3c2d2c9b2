#include "settings/TypingExpansionSettingsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Notifications.h"
#include "foundation/Testing.h"
#include "platform/x11/KeyboardWatch.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"
#include "snippets/SnippetStore.h"
#include "snippets/TextActionSettings.h"
#include "snippets/TextTyper.h"
#include "snippets/TypingExpander.h"

namespace {
QPointer<TypingExpansionSettingsView> gCurrent;

QString helpText() {
  return QStringLiteral(
      "To expand a snippet when you type its trigger, Brevane has to notice what you type in "
      "other applications. For that it switches the desktop's accessibility on, which also lets it tell password "
      "fields apart, and it types the snippet in place of the trigger through the X server. Brevane keeps only the "
      "last few characters, never stores or logs them, and hears nothing in password fields.");
}

SettingsLabel* secondary(const QString& text = QString()) {
  return new SettingsLabel(text, 11, SettingsLabel::Role::secondary, 470);
}

bool askBeforeSwitchingOn(QWidget* parent) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Information);
  box.setText(QStringLiteral("Expanding snippets while you type needs two permissions"));
  box.setInformativeText(helpText());
  QPushButton* go = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.exec();
  return box.clickedButton() == go;
}
}  // namespace

std::function<bool(QWidget*)>& TypingExpansionSettingsView::confirmPermissions() {
  static std::function<bool(QWidget*)> ask = askBeforeSwitchingOn;
  return ask;
}

TypingExpansionSettingsView* TypingExpansionSettingsView::current() { return gCurrent.data(); }

TypingExpansionSettingsView::TypingExpansionSettingsView() {
  gCurrent = this;
  toggle_ = KeyboardButton::checkbox(QStringLiteral("Expand a snippet when its trigger is typed in any app"));
  connect(toggle_, &QAbstractButton::clicked, this, [this] { toggled(); });
  prefixField_ = new QLineEdit;
  prefixField_->setFixedWidth(44);
  connect(prefixField_, &QLineEdit::returnPressed, this, [this] { prefixCommitted(); });
  // Leaving the field commits it too.
  connect(prefixField_, &QLineEdit::editingFinished, this, [this] {
    if (prefixField_->text() != TextActionSettings::current().expansionPrefix) prefixCommitted();
  });
  example_ = secondary();
  statusLabel_ = secondary();

  auto* prefixRow = new QWidget;
  auto* row = new QHBoxLayout(prefixRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new QLabel(QStringLiteral("Typed before the trigger:")), 0, Qt::AlignBaseline);
  row->addWidget(prefixField_, 0, Qt::AlignBaseline);
  row->addWidget(example_, 0, Qt::AlignBaseline);
  row->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  for (QWidget* w : QList<QWidget*>{toggle_, prefixRow, secondary(helpText()), statusLabel_})
    layout->addWidget(w, 0, Qt::AlignLeft);
  refresh();
  // The listener comes up on its own once the desktop's accessibility is on: the line follows it.
  Notifications::shared().observe(
      TypingExpander::listenerDidChange, [this](const QVariant&) { refreshStatus(); }, Notifications::Delivery::main,
      this);
}

void TypingExpansionSettingsView::refresh() {
  const TextActionSettings settings = TextActionSettings::current();
  toggle_->setChecked(settings.expandWhileTyping);
  prefixField_->setText(settings.expansionPrefix);
  QString trigger = QStringLiteral("sig");
  for (const Snippet& s : SnippetStore::shared().items()) {
    if (s.trigger.isEmpty()) continue;
    trigger = s.trigger;
    break;
  }
  example_->setText(QStringLiteral("For example ") + settings.expansionPrefix + trigger);
  refreshStatus();
}

void TypingExpansionSettingsView::refreshStatus() {
  const TextActionSettings settings = TextActionSettings::current();
  QString status;
  if (settings.expandWhileTyping) {
    const TypingExpander& expander = TypingExpander::shared();
    if (expander.isListening()) status = QStringLiteral("On. Triggers expand in every app except password fields.");
    else
      status = QStringLiteral("Not listening yet: ") +
               (expander.listenerProblem.isEmpty() ? QStringLiteral("starting") : expander.listenerProblem) + u'.';
  }
  showStatus(status);
}

void TypingExpansionSettingsView::showStatus(const QString& text) {
  statusLabel_->setText(text);
  statusLabel_->setVisible(!text.isEmpty());
}

void TypingExpansionSettingsView::toggled() {
  const bool on = toggle_->isChecked();
  const bool simulated = Testing::controlEnabled() || Testing::isHeadless();
  if (on && !simulated && (!KeyboardWatch::shared().permitted() || !TextTyper::canSendKeys()())) {
    if (!confirmPermissions()(window())) {
      toggle_->setChecked(false);
      return;
    }
  }
  TypingExpander::shared().setEnabled(on);
  refresh();
}

void TypingExpansionSettingsView::prefixCommitted() {
  if (const std::optional<QString> refusal = TypingExpander::shared().setPrefix(prefixField_->text())) {
    showStatus(*refusal);
    prefixField_->setText(TextActionSettings::current().expansionPrefix);
    return;
  }
  refresh();
}

void TypingExpansionSettingsView::clickToggle() { toggle_->click(); }

QString TypingExpansionSettingsView::describe() const {
  return QStringList{QStringLiteral("settingsExpandToggle: ") + (toggle_->isChecked() ? QStringLiteral("on") : QStringLiteral("off")),
                     QStringLiteral("settingsPrefix: ") + prefixField_->text(),
                     QStringLiteral("settingsExample: ") + example_->text(),
                     QStringLiteral("settingsStatus: ") + statusLabel_->text()}
      .join(u'\n');
}
