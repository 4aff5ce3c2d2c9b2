// The status item, and the application delegate's status-menu actions.
#include "shell/StatusItem.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QScreen>
#include <algorithm>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "ai/AI.h"
#include "foundation/Assistant.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/Notifications.h"
#include "platform/x11/Pasteboard.h"
#include "platform/PlatformWords.h"
#include "platform/x11/TrayHost.h"
#include "ui/Appearance.h"
#include "ui/Glass.h"
#include "shell/AppDelegate.h"
#include "platform/x11/HotKey.h"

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

// Ticks the assistant that answers a question asked now: the one chosen, wherever it was chosen
// (here, in Settings, in the setup window), or the one standing in for a chosen tool that is
// not installed.
void tickAnsweringAssistant(QMenu* assistants) {
  const QString answering = AssistantKind::rawValue(AI::shared().defaultRoute().assistant);
  for (QAction* choice : assistants->actions()) choice->setChecked(choice->data().toString() == answering);
}
}  // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
  // The toolkit settles which kind of tray it speaks when the icon is made, so the icon waits
  // for a tray; one that starts later (the usual order at login) still gets it.
  connect(&TrayHost::shared(), &TrayHost::changed, this, [this] { followTray(); });
  // The desktop turning dark or light may turn the panel with it.
  connect(&Appearance::shared(), &Appearance::changed, this, [this] { followTray(); });
  qApp->installEventFilter(this);
  look_ = trayLook(std::nullopt, TrayHost::shared().iconColour(), Glass::systemIsDark());

  // The lines show what they count as the menu opens, and while it stays open: the index may be
  // crawling meanwhile. A closed menu is left alone (a menu a StatusNotifier host draws is not
  // ours to see closing: the look at its lines ends at the first tick).
  openMenuTimer_ = new QTimer(this);
  openMenuTimer_->setInterval(2000);
  connect(openMenuTimer_, &QTimer::timeout, this, [this] {
    if (!menu_->isVisible()) {
      openMenuTimer_->stop();
      return;
    }
    refreshLines();
  });
  connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
    refreshLines();
    openMenuTimer_->start();
  });
  connect(menu_.get(), &QMenu::aboutToHide, openMenuTimer_, &QTimer::stop);
  Notifications::shared().observe(
      NotificationNames::clipboardDidChange, [this](const QVariant&) { refreshClipboardMenu(); },
      Notifications::Delivery::main, this);
}

StatusItem::~StatusItem() {
  if (tray_) tray_->hide();
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) followTray();
  // The tray draws around the icon anew (the icon's window is exposed, which the toolkit may
  // answer by painting the icon again or only by putting it back), or has moved it (another
  // place, another tray).
  if (trayWindow_ && (watched == trayWindow_.data() || watched == trayWindow_->windowHandle())) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Expose || type == QEvent::Paint || type == QEvent::Move || type == QEvent::Show)
      followTraySoon();
  }
  return QObject::eventFilter(watched, event);
}

void StatusItem::followTraySoon() {
  if (followQueued_) return;
  followQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    followQueued_ = false;
    followTray();
  });
}

void StatusItem::followTray() {
  if (!tray_) {
    look_ = trayLook(std::nullopt, TrayHost::shared().iconColour(), Glass::systemIsDark());
    if (!wanted_ || !TrayHost::shared().isPresent()) return;
    tray_ = std::make_unique<QSystemTrayIcon>(trayIcon(look_));
    tray_->setToolTip(QStringLiteral("Brevane is running. Click for its menu, or press the shortcut to search."));
    tray_->setContextMenu(menu_.get());
    // A left click opens the same menu, as a menu-bar item does.
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    tray_->setVisible(true);
    // Once docked and drawn (its window's events say when), the tray's own colour can be seen
    // beside the icon.
    findTrayWindow();
    return;
  }
  if (!trayWindow_) findTrayWindow();
  if (const std::optional<QColor> seen = seenTrayColour()) trayColour_ = seen;
  const TrayLook look = trayLook(trayColour_, TrayHost::shared().iconColour(), Glass::systemIsDark());
  if (look == look_) return;
  look_ = look;
  tray_->setIcon(trayIcon(look_));
}

void StatusItem::findTrayWindow() {
  // The toolkit docks a window of its own in an XEmbed tray; a StatusNotifier host draws the icon
  // itself, and there is none to watch.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->inherits("QSystemTrayIconSys")) {
      trayWindow_ = window;
      return;
    }
}

std::optional<QColor> StatusItem::seenTrayColour() const {
  if (!tray_ || !tray_->isVisible()) return std::nullopt;
  const QRect place = tray_->geometry();
  if (!place.isValid() || place.width() < 8 || place.height() < 8) return std::nullopt;
  QScreen* screen = QGuiApplication::screenAt(place.center());
  if (!screen) return std::nullopt;
  // The icon and a pixel of the tray all around it, where the screen has one.
  const QRect around = place.adjusted(-1, -1, 1, 1).intersected(screen->geometry());
  const QPoint origin = around.topLeft() - screen->geometry().topLeft();
  const QImage shot = screen->grabWindow(0, origin.x(), origin.y(), around.width(), around.height()).toImage();
  const QRect icon(place.topLeft() - around.topLeft(), place.size());
  if (!shot.rect().contains(icon)) return std::nullopt;
  // The tray itself, as it is drawn now: the colour most of the edge around the icon shows (a
  // neighbour's icon may take a side).
  QHash<QRgb, int> edge;
  int edgePixels = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (!icon.contains(x, y)) {
        ++edge[shot.pixel(x, y)];
        ++edgePixels;
      }
  const auto most = std::max_element(edge.constBegin(), edge.constEnd());
  if (edgePixels >= 8 && most != edge.constEnd() && *most * 3 >= edgePixels) return QColor::fromRgb(most.key());
  // A tray no larger than the icon: one pixel in from each of the icon's corners, the colour most
  // of them agree on. The toolkit draws there what the tray showed when the icon was docked.
  const int left = icon.left() + 1, top = icon.top() + 1, right = icon.right() - 1, bottom = icon.bottom() - 1;
  const QList<QRgb> corners{shot.pixel(left, top), shot.pixel(right, top), shot.pixel(left, bottom),
                            shot.pixel(right, bottom)};
  for (QRgb corner : corners)
    if (corners.count(corner) >= 2) return QColor::fromRgb(corner);
  return std::nullopt;
}

StatusItem::TrayLook StatusItem::trayLook(const std::optional<QColor>& trayColour,
                                          const std::optional<QColor>& trayAsks, bool darkDesktop) {
  const QColor light(0xF2, 0xF2, 0xF2), dark(0x2E, 0x2E, 0x30);
  QList<QColor> circles;
  if (trayAsks && trayAsks->isValid()) circles << trayAsks->toRgb();
  circles << (darkDesktop ? light : dark) << (darkDesktop ? dark : light);
  QColor circle = circles.first();
  if (trayColour && trayColour->isValid()) {
    // Light or dark always reaches 3:1 on any tray; an asked colour may not on this one.
    circle = *std::max_element(circles.begin(), circles.end(), [&](const QColor& a, const QColor& b) {
      return Glass::contrastRatio(a, *trayColour) < Glass::contrastRatio(b, *trayColour);
    });
    for (const QColor& candidate : circles) {
      if (Glass::contrastRatio(candidate, *trayColour) >= 3) {
        circle = candidate;
        break;
      }
    }
  }
  const QColor white(0xFA, 0xFA, 0xFA), black(0x16, 0x16, 0x18);
  const QColor glass = Glass::contrastRatio(white, circle) >= Glass::contrastRatio(black, circle) ? white : black;
  return {circle, glass};
}

QIcon StatusItem::trayIcon(const TrayLook& look) {
  QIcon made;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A filled circle with the magnifying glass drawn on it in its own colour, so that it stands
    // out whatever the tray shows around the icon.
    const QRectF circle(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.circle);
    painter.drawEllipse(circle);
    QPainterPath glass;
    const QPointF centre(s * 0.43, s * 0.43);
    glass.addEllipse(centre, s * 0.21, s * 0.21);
    QPainterPath inner;
    inner.addEllipse(centre, s * 0.115, s * 0.115);
    glass = glass.subtracted(inner);
    QPainterPathStroker stroker;
    stroker.setWidth(s * 0.11);
    stroker.setCapStyle(Qt::RoundCap);
    QPainterPath handle;
    handle.moveTo(s * 0.58, s * 0.58);
    handle.lineTo(s * 0.73, s * 0.73);
    glass = glass.united(stroker.createStroke(handle));
    painter.fillPath(glass, look.glass);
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

bool StatusItem::hasIcon() const { return !trayIcon(look_).isNull(); }

void StatusItem::refreshLines() {
  refreshIndexLine();
  refreshClipboardMenu();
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
  // No key hints in this menu: its items' keys work in the panel, not here.
  QAction* settings = menu->addAction(QStringLiteral("Settings\u2026"));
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
  for (Assistant a : {Assistant::codex, Assistant::claude, Assistant::apiKey}) {
    QAction* choice = assistants->addAction(AssistantKind::menuTitle(a));
    choice->setData(AssistantKind::rawValue(a));
    choice->setCheckable(true);
    connect(choice, &QAction::triggered, this, [weak, choice] {
      if (weak) weak->menuPickAssistant(choice);
    });
  }
  tickAnsweringAssistant(assistants);
  // The titles name the chosen models, and the tick the assistant that answers; either may have
  // changed since the menu was built.
  connect(assistants, &QMenu::aboutToShow, this, [assistants] {
    for (QAction* choice : assistants->actions())
      if (const auto a = AssistantKind::fromRaw(choice->data().toString())) choice->setText(AssistantKind::menuTitle(*a));
    tickAnsweringAssistant(assistants);
  });
  menu->addSeparator();
  QAction* quit = menu->addAction(QStringLiteral("Quit Brevane"));
  quit->setProperty(StatusItem::kQuitsProperty, true);
  connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

  statusItem_ = std::move(item);
  statusItem_->setSources(statusSources());
  statusItem_->refreshLines();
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
  if (QMenu* submenu = qobject_cast<QMenu*>(item->parent())) tickAnsweringAssistant(submenu);
}
