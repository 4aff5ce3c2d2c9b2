/*
 * Builds the pane's three-row grid once, then rewrites its labels, buttons and checkbox from the
 * shared Updates object each time that object announces a change. The button handlers pass the
 * request to Updates and leave the widgets alone, so whatever changes on screen comes back through
 * the notification and refresh(). snapshot() and press() read and click the same live widgets, so
 * the control channel sees the texts and states the pane itself holds.
 */
#include "updates/UpdatesPane.h"

#include <QFont>

#include "foundation/Notifications.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsKit.h"
#include "ui/SettingsLabel.h"
#include "ui/Glass.h"
#include "updates/Updates.h"

namespace {
const QString kNote = QStringLiteral(
    "Updates download in the background. Brevane restarts to install them when you are not using it, and never "
    "while a window is open.");

void setShown(QWidget* widget, bool shown) {
  if (widget) widget->setVisible(shown);
}
}  // namespace

// The widgets must all exist before refresh() runs, and refresh() runs before the observer is
// added, so the pane shows the present state without waiting for a first change.
UpdatesPane::UpdatesPane(SettingsWindowController&) : updates_(Updates::shared()) {
  versionLabel_ = new SettingsLabel(QString(), 13, SettingsLabel::Role::label, 0);
  versionLabel_->setFont(Glass::systemFont(13, QFont::DemiBold));
  versionLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  channelLabel_ = new SettingsLabel(QString(), 11, SettingsLabel::Role::secondary, 0);
  checkButton_ = SettingsKit::pushButton(QStringLiteral("Check for Updates"), [this] { check(); });
  messageLabel_ = new SettingsLabel(QString(), 12, SettingsLabel::Role::label, 380);
  restartButton_ = SettingsKit::pushButton(QStringLiteral("Restart to Update"), [this] { restart(); });
  lastCheckedLabel_ = new SettingsLabel(QString(), 11, SettingsLabel::Role::secondary, 0);
  automaticBox_ = KeyboardButton::checkbox(QStringLiteral("Install updates automatically"));
  // Listens to clicked and not toggled: refresh() calls setChecked, which emits toggled but not
  // clicked, so redrawing the box can't write the setting back.
  QObject::connect(automaticBox_, &QAbstractButton::clicked, automaticBox_, [this](bool on) { toggleAutomatic(on); });
  automaticNote_ = new SettingsLabel(kNote, 11, SettingsLabel::Role::secondary, 380);

  view_ = SettingsKit::grid({
      {QStringLiteral("Version:"), SettingsKit::stack({versionLabel_, channelLabel_})},
      {QStringLiteral("Updates:"),
       SettingsKit::stack({checkButton_, messageLabel_, restartButton_, lastCheckedLabel_})},
      {QStringLiteral("Automatic:"), SettingsKit::stack({automaticBox_, automaticNote_})},
  });
  refresh();

  // The lambda holds this weak copy by value, so it can test whether the pane is gone without
  // touching any member through this.
  const std::weak_ptr<int> alive = alive_;
  observers_ << Notifications::shared().observe(
      Updates::didChange,
      [this, alive](const QVariant&) {
        // A notification queued before the pane went finds nothing to refresh.
        if (alive.expired()) return;
        refresh();
        SettingsKit::fitCurrentPane();
      },
      Notifications::Delivery::main, view_);
}

UpdatesPane::~UpdatesPane() {
  for (const int token : observers_) Notifications::shared().remove(token);
}

QWidget* UpdatesPane::firstControl() const { return checkButton_; }

void UpdatesPane::refresh() {
  const bool running = updates_.updater != nullptr;
  versionLabel_->setText(updates_.versionLine());
  const QString channel = updates_.channel();
  // buildChannel() may be empty, and an empty optional never equals a string, so then the channel
  // in use alone decides. An internal build keeps the line even when its channel is another one.
  const bool showChannel = updates_.buildChannel() == QStringLiteral("internal") || channel == u"internal";
  channelLabel_->setText(showChannel ? QStringLiteral("Channel: ") + channel : QString());
  setShown(channelLabel_, showChannel);
  checkButton_->setEnabled(running);
  // Without an updater there is no status to report, and the reason it is unavailable takes the
  // same label.
  const QString message = running ? updates_.message : updates_.unavailableReason;
  messageLabel_->setText(message);
  setShown(messageLabel_, !message.isEmpty());
  // A downloaded item is not enough: the button also needs the installNow callback, and it
  // disappears as soon as either is missing.
  setShown(restartButton_, running && updates_.readyItem && updates_.installNow);
  const QString lastChecked = updates_.lastCheckedLine();
  lastCheckedLabel_->setText(lastChecked);
  setShown(lastCheckedLabel_, !lastChecked.isEmpty());
  automaticBox_->setEnabled(running);
  // The test of running comes first because updater is null otherwise.
  automaticBox_->setChecked(running && updates_.updater->automaticallyDownloadsUpdates());
}

void UpdatesPane::check() { updates_.checkNow(); }

void UpdatesPane::restart() { updates_.restartToUpdate(QStringLiteral("chosen")); }

void UpdatesPane::toggleAutomatic(bool on) { updates_.setAutomaticallyInstalls(on); }

// Walks the tree depth first, in child order, and lists a button before its descendants. Hidden
// and disabled buttons are included; the callers sort them out.
QList<QAbstractButton*> UpdatesPane::allButtons(QWidget* view) {
  QList<QAbstractButton*> buttons;
  if (!view) return buttons;
  for (QObject* child : view->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) buttons << button;
    buttons += allButtons(widget);
  }
  return buttons;
}

// Uses isHidden() because it tells only whether a widget itself was hidden. isVisible() would also
// be false for every widget while the settings window is closed, and the report would come out
// nearly empty.
QStringList UpdatesPane::snapshot() const {
  QStringList lines;
  lines << QStringLiteral("paneVersion: ") + versionLabel_->text();
  if (!channelLabel_->isHidden()) lines << QStringLiteral("paneChannel: ") + channelLabel_->text();
  if (!messageLabel_->isHidden()) lines << QStringLiteral("paneMessage: ") + messageLabel_->text();
  if (!lastCheckedLabel_->isHidden()) lines << QStringLiteral("paneLastChecked: ") + lastCheckedLabel_->text();
  lines << QStringLiteral("paneNote: ") + automaticNote_->text();
  for (QAbstractButton* button : allButtons(view_)) {
    if (button->isHidden()) continue;
    QString line = QStringLiteral("paneButton: ") + button->text();
    if (button == automaticBox_) line += button->isChecked() ? QStringLiteral(" [on]") : QStringLiteral(" [off]");
    if (!button->isEnabled()) line += QStringLiteral(" (disabled)");
    lines << line;
  }
  return lines;
}

// Ignores case and prefers an exact title over a prefix, so "check" finds "Check for Updates" only
// if no button is called just "Check". Among equals the first in tree order wins.
QString UpdatesPane::press(const QString& title) {
  const QList<QAbstractButton*> buttons = allButtons(view_);
  const QString wanted = title.toLower();
  QAbstractButton* found = nullptr;
  for (QAbstractButton* button : buttons)
    if (button->text().toLower() == wanted) {
      found = button;
      break;
    }
  if (!found)
    for (QAbstractButton* button : buttons)
      if (button->text().toLower().startsWith(wanted)) {
        found = button;
        break;
      }
  if (!found) {
    QStringList titles;
    for (QAbstractButton* button : buttons) titles << button->text();
    return QStringLiteral("no button '") + title + QStringLiteral("'; buttons: ") + titles.join(QStringLiteral(", "));
  }
  if (!found->isEnabled()) return QStringLiteral("button '") + found->text() + QStringLiteral("' is disabled");
  if (found->isHidden()) return QStringLiteral("button '") + found->text() + QStringLiteral("' is hidden");
  // The title is copied first because click() runs its handler at once, and found is not touched
  // after it.
  const QString pressed = found->text();
  found->click();
  return QStringLiteral("pressed ") + pressed;
}
