#pragma once
// The tray icon and its menu: open and close the panel, settings, setup, the state of the file
// index, the recent clipboard entries, the assistant and quit. Items found again later carry a
// tag (the property "tag" of their action).
//
// Nothing here runs while the program is idle. The index line and the clipboard submenu are
// brought up to date as the menu opens and kept so while it is open, and the submenu whenever the
// clipboard history changes; the icon takes the tray's colour again when the tray says it changed
// (it starts, leaves, asks icons for another colour or another visual) and when the tray draws
// around the icon anew (the icon is exposed, moved or shown again).
#include <QColor>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/SearchResult.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

class StatusItem : public QObject {
  Q_OBJECT
 public:
  static constexpr int openTag = 98;
  static constexpr int indexTag = 99;
  static constexpr int clipboardTag = 97;
  static constexpr int restartTag = 96;

  // What the menu shows of other features; each may be left unset.
  struct Sources {
    std::function<qint64()> indexedFileCount;                 // entries of the file-name index
    std::function<QList<SearchResult>(int limit)> recentClipboard;  // newest first
  };

  explicit StatusItem(QObject* parent = nullptr);
  ~StatusItem() override;

  QMenu* menu() const { return menu_.get(); }
  QAction* item(int tag) const;
  // The property that marks the item that quits the program.
  static constexpr const char* kQuitsProperty = "quitsApplication";
  // Adds an item just above the quit item, or at the end without one (the updater's).
  void insertBeforeQuit(QAction* action);

  bool isVisible() const;
  void setVisible(bool visible);
  bool hasIcon() const;

  void setSources(Sources sources) { sources_ = std::move(sources); }
  void refreshClipboardMenu();
  void refreshIndexLine();
  // Both, as the menu does when it opens.
  void refreshLines();

  // The icon's two colours: the circle and the magnifying glass drawn on it.
  struct TrayLook {
    QColor circle;
    QColor glass;
    bool operator==(const TrayLook& other) const { return circle == other.circle && glass == other.glass; }
  };
  // The circle stands out from the tray, the glass from the circle (at least 3:1 each, whatever
  // the tray and the desktop). Where the tray's own colour is known (seen beside the icon), the
  // circle is the colour the tray asks icons for when that stands out from it, else the light or
  // dark one that does, the desktop's choice first; where it is not known, the colour the tray
  // asks for, else light on a dark desktop and dark on a light one. The glass is near-white or
  // near-black, whichever stands out more from the circle.
  static TrayLook trayLook(const std::optional<QColor>& trayColour, const std::optional<QColor>& trayAsks,
                           bool darkDesktop);
  static QIcon trayIcon(const TrayLook& look);
  TrayLook look() const { return look_; }

  // The tray icon, made once a tray is there to show it (nothing before).
  QSystemTrayIcon* tray() const { return tray_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Makes the tray icon when it is wanted and a tray has arrived; repaints it in the tray's colour.
  void followTray();
  // Finds the toolkit's window that the tray docks, whose events say when the tray drew anew.
  void findTrayWindow();
  // Follows the tray once the events at hand have been handled (one look for a burst of them).
  void followTraySoon();
  // The colour of the tray around the shown icon, read off the screen along the icon's edges,
  // else at the icon's corners, which the circle leaves to the tray; nothing where the icon's
  // place is not known.
  std::optional<QColor> seenTrayColour() const;

  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  // The toolkit's window that the tray docks, where it has one (an XEmbed tray).
  QPointer<QWidget> trayWindow_;
  bool followQueued_ = false;
  // Keeps the lines current while the menu is open.
  QTimer* openMenuTimer_ = nullptr;
  Sources sources_;
  bool wanted_ = false;
  TrayLook look_;
  std::optional<QColor> trayColour_;
};
