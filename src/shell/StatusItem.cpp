// The status item, and the application delegate's status-menu actions.
#include "shell/StatusItem.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QTimer>

#include "foundation/Assistant.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "platform/Pasteboard.h"
#include "platform/PlatformWords.h"
#include "shell/AppDelegate.h"
#include "shell/HotKey.h"

namespace {
QAction* tagged(QAction* action, int tag) {
  action->setProperty("tag", tag);
  return action;
}

// A menu reads a single "&" as the mark of a keyboard mnemonic; copied text shows it as typed.
QString menuTitle(const QString& text) {
  QString title = text;
  return title.replace(u'&', QStringLiteral("&&"));
}

// The stored assistant's raw value; anything else counts as codex.
QString storedAssistant() {
  const QString raw = BrevaneSettings::shared().defaults().stringValue(QStringLiteral("assistant"));
  return AssistantKind::fromRaw(raw) ? raw : QStringLiteral("codex");
}
}  // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
  tray_ = std::make_unique<QSystemTrayIcon>(trayIcon());
  tray_->setToolTip(QStringLiteral("Brevane is running. Click for its menu, or press the shortcut to search."));
  tray_->setContextMenu(menu_.get());
  // A left click opens the same menu, as a menu-bar item does.
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
  });
}

StatusItem::~StatusItem() {
  if (tray_) tray_->hide();
}

QIcon StatusItem::trayIcon() {
  static const QIcon icon = [] {
    QIcon made;
    for (int size : {16, 22, 24, 32, 48, 64}) {
      QPixmap pixmap(size, size);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      const qreal s = size;
      // A filled circle with the glass cut out of it, so the tray's own colour shows through.
      QPainterPath disc;
      disc.addEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
      QPainterPath glass;
      const QPointF centre(s * 0.44, s * 0.44);
      glass.addEllipse(centre, s * 0.19, s * 0.19);
      QPainterPath inner;
      inner.addEllipse(centre, s * 0.12, s * 0.12);
      glass = glass.subtracted(inner);
      QPainterPathStroker stroker;
      stroker.setWidth(s * 0.09);
      stroker.setCapStyle(Qt::RoundCap);
      QPainterPath handle;
      handle.moveTo(s * 0.58, s * 0.58);
      handle.lineTo(s * 0.72, s * 0.72);
      glass = glass.united(stroker.createStroke(handle));
      painter.fillPath(disc.subtracted(glass), QColor(0x30, 0x30, 0x30));
      painter.end();
      made.addPixmap(pixmap);
    }
    made.setIsMask(true);
    return made;
  }();
  return icon;
}

QAction* StatusItem::item(int tag) const {
  for (QAction* action : menu_->actions())
    if (action->property("tag").toInt() == tag && action->property("tag").isValid()) return action;
  return nullptr;
}

void StatusItem::insertBeforeQuit(QAction* action) {
  const QList<QAction*> actions = menu_->actions();
  // The separator right above "Quit Brevane".
  QAction* before = actions.size() >= 2 ? actions.at(actions.size() - 2) : nullptr;
  menu_->insertAction(before, action);
}

bool StatusItem::isVisible() const { return tray_ && tray_->isVisible(); }

void StatusItem::setVisible(bool visible) {
  if (!tray_) return;
  if (visible && !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_->setVisible(visible);
}

bool StatusItem::hasIcon() const { return tray_ && !tray_->icon().isNull(); }

void StatusItem::tick() {
  refreshClipboardMenu();
  refreshIndexLine();
}

void StatusItem::refreshIndexLine() {
  QAction* line = item(indexTag);
  if (!line) return;
  const qint64 count = sources_.indexedFileCount ? sources_.indexedFileCount() : 0;
  line->setText(count == 0 ? QStringLiteral("Indexing\u2026")
                           : QLocale().toString(count) + QStringLiteral(" files indexed"));
}

void StatusItem::refreshClipboardMenu() {
  QAction* holder = item(clipboardTag);
  QMenu* submenu = holder ? holder->menu() : nullptr;
  if (!submenu) return;
  const QList<SearchResult> rows = sources_.recentClipboard ? sources_.recentClipboard(8) : QList<SearchResult>();
  // Rebuilt only when the entries change, so that an open submenu stays as it is.
  const QList<QAction*> shown = submenu->actions();
  if (rows.isEmpty()) {
    // The one disabled item is the line saying so; entries are always enabled.
    if (shown.size() == 1 && !shown.first()->isEnabled()) return;
  } else if (shown.size() == rows.size()) {
    bool same = true;
    for (qsizetype i = 0; i < rows.size() && same; ++i) {
      const QVariant copied = rows.at(i).payload ? QVariant(*rows.at(i).payload) : QVariant();
      same = shown.at(i)->text() == menuTitle(rows.at(i).title) && shown.at(i)->data() == copied;
    }
    if (same) return;
  }
  submenu->clear();
  AppDelegate* delegate = AppDelegate::current();
  for (const SearchResult& row : rows) {
    QAction* entry = submenu->addAction(menuTitle(row.title));
    entry->setData(row.payload ? QVariant(*row.payload) : QVariant());
    QPointer<AppDelegate> weak(delegate);
    connect(entry, &QAction::triggered, entry, [weak, entry] {
      if (weak) weak->menuCopyClipboardEntry(entry);
    });
  }
  if (rows.isEmpty()) submenu->addAction(QStringLiteral("Nothing copied yet"))->setEnabled(false);
}

// ---- The application delegate's side ----

void AppDelegate::buildStatusItem() {
  if (statusItem_) return;
  auto item = std::make_unique<StatusItem>(this);
  QMenu* menu = item->menu();
  QPointer<AppDelegate> weak(this);
  auto on = [weak](void (AppDelegate::*method)()) {
    return [weak, method] {
      if (weak) (weak.data()->*method)();
    };
  };

  QAction* open = tagged(menu->addAction(QStringLiteral("Open Brevane")), StatusItem::openTag);
  connect(open, &QAction::triggered, this, on(&AppDelegate::menuToggle));
  QAction* settings = menu->addAction(QStringLiteral("Settings\u2026"));
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  connect(settings, &QAction::triggered, this, on(&AppDelegate::menuSettings));
  QAction* setup = menu->addAction(QStringLiteral("Run Setup Again\u2026"));
  connect(setup, &QAction::triggered, this, on(&AppDelegate::menuRunSetup));
  menu->addSeparator();
  tagged(menu->addAction(QStringLiteral("Indexing\u2026")), StatusItem::indexTag)->setEnabled(false);
  QAction* rebuild = menu->addAction(QStringLiteral("Rebuild Index Now"));
  connect(rebuild, &QAction::triggered, this, on(&AppDelegate::menuRebuild));
  menu->addSeparator();
  QAction* clipboard = tagged(menu->addAction(QStringLiteral("Recent Clipboard")), StatusItem::clipboardTag);
  clipboard->setMenu(new QMenu(menu));
  menu->addSeparator();
  QAction* assistantItem = menu->addAction(QStringLiteral("Assistant"));
  auto* assistants = new QMenu(menu);
  assistantItem->setMenu(assistants);
  const QString stored = storedAssistant();
  for (Assistant a : {Assistant::codex, Assistant::claude, Assistant::apiKey}) {
    QAction* choice = assistants->addAction(AssistantKind::menuTitle(a));
    choice->setData(AssistantKind::rawValue(a));
    choice->setCheckable(true);
    choice->setChecked(AssistantKind::rawValue(a) == stored);
    connect(choice, &QAction::triggered, this, [weak, choice] {
      if (weak) weak->menuPickAssistant(choice);
    });
  }
  // The titles name the chosen models, which may have changed since the menu was built.
  connect(assistants, &QMenu::aboutToShow, this, [assistants] {
    for (QAction* choice : assistants->actions())
      if (const auto a = AssistantKind::fromRaw(choice->data().toString())) choice->setText(AssistantKind::menuTitle(*a));
  });
  menu->addSeparator();
  QAction* quit = menu->addAction(QStringLiteral("Quit Brevane"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

  statusItem_ = std::move(item);
  statusItem_->setSources(statusSources());
  // Keeps the index line and the clipboard submenu current for the life of the process.
  auto* timer = new QTimer(this);
  timer->setInterval(2000);
  connect(timer, &QTimer::timeout, this, [weak] {
    if (weak && weak->statusItem_) weak->statusItem_->tick();
  });
  timer->start();
}

void AppDelegate::refreshHotKeyMenuTitle() {
  if (!statusItem_) return;
  QAction* open = statusItem_->item(StatusItem::openTag);
  if (!open) return;
  const QString shortcut = hotKey_ ? PlatformWords::shortcut(hotKey_->spec(), PlatformWords::KeyPlace::global) : QStringLiteral("no shortcut");
  open->setText(QStringLiteral("Open Brevane (") + shortcut + u')');
}

void AppDelegate::menuToggle() {
  if (panelIsVisible()) {
    hide(true);
  } else {
    show();
  }
}

void AppDelegate::menuSettings() { openSettings(); }

void AppDelegate::menuRunSetup() { openSetup(QStringLiteral("welcome")); }

void AppDelegate::menuCopyClipboardEntry(QAction* item) {
  if (!item || item->data().typeId() != QMetaType::QString) return;
  Pasteboards::general().setString(item->data().toString());
}

void AppDelegate::menuPickAssistant(QAction* item) {
  if (!item) return;
  const QString raw = item->data().toString();
  if (!AssistantKind::fromRaw(raw)) return;
  // Stored directly, without the change notification.
  BrevaneSettings::shared().defaults().set(QStringLiteral("assistant"), raw);
  if (QMenu* submenu = qobject_cast<QMenu*>(item->parent())) {
    for (QAction* choice : submenu->actions()) choice->setChecked(choice->data().toString() == raw);
  }
}
