/*
 * Lists the saved conversations in a pop-up and deletes one or all of them through the shared
 * store. Every path ends in a reload, which either fills the list or, while the store's file is
 * still being read, disables the controls and asks to be called again afterwards. The store's
 * change notification leads to the same reload, so changes made elsewhere appear too. The id
 * behind each row, not its text, ties a row to its conversation.
 */
#include "chat/ConversationSettingsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "chat/ConversationStore.h"
#include "foundation/DateStyles.h"
#include "foundation/Notifications.h"
#include "foundation/Testing.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"
#include "ui/Glass.h"

namespace {
// Becomes null by itself when that view is destroyed; an older view that still exists is not put
// back.
QPointer<ConversationSettingsView> gCurrent;
}  // namespace

ConversationSettingsView* ConversationSettingsView::current() { return gCurrent; }

ConversationSettingsView::ConversationSettingsView(QWidget* parent) : QWidget(parent) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  popUp_ = new KeyboardPopUpButton(this);
  popUp_->setFixedWidth(260);
  deleteButton_ = KeyboardButton::push(QStringLiteral("Delete"), this);
  row->addWidget(popUp_);
  row->addWidget(deleteButton_);
  row->addStretch(1);
  stack->addLayout(row);
  deleteAllButton_ = KeyboardButton::push(QStringLiteral("Delete All\u2026"), this);
  stack->addWidget(deleteAllButton_, 0, Qt::AlignLeft);
  // Its colour follows the appearance, like every settings label.
  countLabel_ = new SettingsLabel(QString(), 11, SettingsLabel::Role::secondary, 0, this);
  stack->addWidget(countLabel_);
  // A label that knows its wrapped height, so the pane is made tall enough for the whole text.
  auto* help = new SettingsLabel(QStringLiteral(
                                     "Conversations are saved only on this computer, in "
                                     "Brevane's own data folder. Type words from one in the launcher to find it "
                                     "again."),
                                 11, SettingsLabel::Role::secondary, 360, this);
  stack->addWidget(help);
  connect(deleteButton_, &QAbstractButton::clicked, this, &ConversationSettingsView::deleteSelected);
  connect(deleteAllButton_, &QAbstractButton::clicked, this, &ConversationSettingsView::confirmDeleteAll);
  reload();
  // The callback may outlast the view, so it holds a weak pointer and does nothing once the view
  // is gone.
  QPointer<ConversationSettingsView> weak(this);
  observer_ = Notifications::shared().observe(
      ConversationStore::didChange,
      [weak](const QVariant&) {
        if (weak) weak->reload();
      },
      Notifications::Delivery::main, this);
  gCurrent = this;
}

ConversationSettingsView::~ConversationSettingsView() { Notifications::shared().remove(observer_); }

// Asking the store for summaries before its file is read would make the main thread wait for the
// reading, so that state is checked first and shown as an empty, disabled list.
void ConversationSettingsView::reload() {
  ConversationStore& store = ConversationStore::shared();
  if (store.searchPrepared()) return list(store.summaries());
  popUp_->blockSignals(true);
  popUp_->clear();
  popUp_->blockSignals(false);
  popUp_->setEnabled(false);
  deleteButton_->setEnabled(false);
  deleteAllButton_->setEnabled(false);
  countLabel_->clear();
  // However many reloads arrive during the reading, only the first queues a callback.
  if (std::exchange(awaitingRead_, true)) return;
  QPointer<ConversationSettingsView> weak(this);
  store.afterRead([weak] {
    if (!weak) return;
    // Cleared before reloading, so that a reload which still finds the store unread can queue
    // another callback.
    weak->awaitingRead_ = false;
    weak->reload();
  });
}

void ConversationSettingsView::list(const QList<ConversationSummary>& all) {
  // The chosen id is taken before the rows are cleared, so the same conversation can be selected
  // again even if its row has moved.
  const QString chosen = popUp_->representedValue();
  // Clearing and refilling would otherwise report selection changes that the user did not make.
  popUp_->blockSignals(true);
  popUp_->clear();
  if (!all.isEmpty()) {
    for (const ConversationSummary& c : all) {
      const QString title = c.title.isEmpty() ? QStringLiteral("Untitled conversation") : c.title;
      const QDateTime local = c.updated.toLocalTime();
      const QString when = DateStyles::mediumDateShortTime(local);
      popUp_->addItem(title + QStringLiteral("  \u00B7  ") + when, c.id);
    }
    popUp_->setEnabled(true);
    if (!chosen.isEmpty()) popUp_->selectRepresented(chosen);
  } else {
    // This row carries no id, so there is no conversation behind it to delete.
    popUp_->addItem(QStringLiteral("No saved conversations"));
    popUp_->setEnabled(false);
  }
  popUp_->blockSignals(false);
  deleteButton_->setEnabled(!all.isEmpty());
  deleteAllButton_->setEnabled(!all.isEmpty());
  // Only exactly one takes the singular; an empty store reads "0 conversations saved".
  countLabel_->setText(all.size() == 1 ? QStringLiteral("1 conversation saved")
                                       : QStringLiteral("%1 conversations saved").arg(all.size()));
}

void ConversationSettingsView::deleteSelected() {
  const QString id = popUp_->representedValue();
  if (id.isEmpty()) return;
  ConversationStore::shared().deleteConversation(id);
  // The store announces a change later on the main thread, and not at all when its file failed to
  // load, so the list is brought up to date here directly.
  reload();
}

// Without a visible view to ask in, everything is deleted at once, with no question.
void ConversationSettingsView::confirmDeleteAll() {
  if (Testing::isHeadless() || !window() || !isVisible()) {
    ConversationStore::shared().deleteAll();
    reload();
    return;
  }
  auto* alert = new QMessageBox(window());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setText(QStringLiteral("Delete all saved conversations?"));
  alert->setInformativeText(QStringLiteral("They are removed from this computer and cannot be recovered."));
  QPushButton* confirm = alert->addButton(QStringLiteral("Delete All"), QMessageBox::DestructiveRole);
  alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  QPointer<ConversationSettingsView> weak(this);
  // The alert is opened without blocking, so the deletion happens in this handler. The clicked
  // button is compared because the result number of a custom button has no documented meaning.
  // Escape counts as Cancel, the one button with the reject role.
  connect(alert, &QMessageBox::finished, this, [weak, alert, confirm](int) {
    if (!weak || alert->clickedButton() != confirm) return;
    ConversationStore::shared().deleteAll();
    weak->reload();
  });
  alert->open();
}

// Two lines read from the widgets, not from the store: "settingsList: A | B", then "settingsCount:
// 2 conversations saved".
QString ConversationSettingsView::report() const {
  QStringList titles;
  for (int i = 0; i < popUp_->count(); ++i) titles << popUp_->itemText(i);
  return QStringLiteral("settingsList: ") + titles.join(QStringLiteral(" | ")) + QStringLiteral("\nsettingsCount: ") +
         countLabel_->text();
}

// Finds the row by its id and clicks the real button, so the signal connection and deleteSelected
// are exercised as they are for a user.
bool ConversationSettingsView::deleteForTesting(const QString& id) {
  const int index = popUp_->findData(id);
  if (index < 0) return false;
  popUp_->setCurrentIndex(index);
  deleteButton_->click();
  return true;
}
