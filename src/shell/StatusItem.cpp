// The status item, and the application delegate's status-menu actions.
#include "shell/StatusItem.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <QSystemTrayIcon>
#include <QTimer>

#include "foundation/Assistant.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "platform/Pasteboard.h"
#include "platform/PlatformWords.h"
#include "platform/TrayHost.h"
#include "shell/AppDelegate.h"
#include "platform/HotKey.h"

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
  // The toolkit settles which kind of tray it speaks when the icon is made, so the icon waits
  // for a tray; one that starts later (the usual order at login) still gets it.
  connect(&TrayHost::shared(), &TrayHost::changed, this, [this] { followTray(); });
  // A change of the desktop's colours may turn a light panel dark.
  qApp->installEventFilter(this);
  iconColour_ = trayIconColour(TrayHost::shared().iconColour(), QGuiApplication::palette());
}

StatusItem::~StatusItem() {
  if (tray_) tray_->hide();
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) followTray();
  return QObject::eventFilter(watched, event);
}

void StatusItem::followTray() {
  const QColor colour = trayIconColour(TrayHost::shared().iconColour(), QGuiApplication::palette());
  if (!tray_) {
    iconColour_ = colour;
    if (!wanted_ || !TrayHost::shared().isPresent()) return;
    tray_ = std::make_unique<QSystemTrayIcon>(trayIcon(iconColour_));
    tray_->setToolTip(QStringLiteral("Brevane is running. Click for its menu, or press the shortcut to search."));
    tray_->setContextMenu(menu_.get());
    // A left click opens the same menu, as a menu-bar item does.
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    tray_->setVisible(true);
    return;
  }
  if (colour != iconColour_) {
    iconColour_ = colour;
    tray_->setIcon(trayIcon(iconColour_));
  }
}

QColor StatusItem::trayIconColour(const std::optional<QColor>& trayAsks, const QPalette& palette) {
  if (trayAsks && trayAsks->isValid()) return *trayAsks;
  const bool darkDesktop = palette.color(QPalette::Window).lightness() < 128;
  return darkDesktop ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x30, 0x30, 0x30);
}

QIcon StatusItem::trayIcon(const QColor& colour) {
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
    painter.fillPath(disc.subtracted(glass), colour);
    // A thin rim of the opposite shade keeps the circle visible on a tray whose colour nobody
    // told us (a dark circle on a dark panel, a light one on a light panel).
    const QColor rim = colour.lightness() > 128 ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 170);
    const qreal width = std::max(1.0, s * 0.06);
    painter.setPen(QPen(rim, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92).adjusted(width / 2, width / 2, -width / 2, -width / 2));
    painter.end();
    made.addPixmap(pixmap);
  }
  return made;
}

QAction* StatusItem::item(int tag) const {
  for (QAction* action : menu_->actions())
    if (action->property("tag").toInt() == tag && action->property("tag").isValid()) return action;
  return nullptr;
}

void StatusItem::insertBeforeQuit(QAction* action) {
  // Right above the item that quits; at the end when there is none.
  QAction* before = nullptr;
  for (QAction* candidate : menu_->actions())
    if (candidate->property(kQuitsProperty).toBool()) {
      before = candidate;
      break;
    }
  menu_->insertAction(before, action);
}

bool StatusItem::isVisible() const { return tray_ && tray_->isVisible(); }

void StatusItem::setVisible(bool visible) {
  wanted_ = visible;
  if (tray_) {
    tray_->setVisible(visible);
    return;
  }
  if (visible) followTray();
}

bool StatusItem::hasIcon() const { return !trayIcon(iconColour_).isNull(); }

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
  quit->setProperty(StatusItem::kQuitsProperty, true);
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
