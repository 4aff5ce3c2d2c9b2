#pragma once
// The tray icon and its menu: open and close the panel, settings, setup, the state of the file
// index, the recent clipboard entries, the assistant and quit. Items found again later carry a
// tag (the property "tag" of their action). A 2-second timer keeps the index line and the
// clipboard submenu current.
#include <QColor>
#include <QIcon>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/SearchResult.h"

class QAction;
class QMenu;
class QPalette;
class QSystemTrayIcon;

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
  // The timer's work, once.
  void tick();

  // The icon drawn for the tray: a magnifying glass cut out of a filled circle, in `colour`.
  static QIcon trayIcon(const QColor& colour);
  // The circle's colour on a tray: the colour the tray asks icons for when it says, else light
  // on a dark desktop palette and dark on a light one.
  static QColor trayIconColour(const std::optional<QColor>& trayAsks, const QPalette& palette);

  // The tray icon, made once a tray is there to show it (nothing before).
  QSystemTrayIcon* tray() const { return tray_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Makes the tray icon when it is wanted and a tray has arrived; repaints it in the tray's colour.
  void followTray();

  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  Sources sources_;
  bool wanted_ = false;
  QColor iconColour_;
};
