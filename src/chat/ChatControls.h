#pragma once
// The chat controls of the panel: the model pill and the paperclip on the search row in a
// conversation, and below the row a strip of chips for the attachments waiting for the next
// question. They follow the engine's conversation state, offer the model menu and the attach
// menu, and report what they show.
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include "ai/AIRoute.h"

class PanelContentView;
class PillButton;
class QMenu;
class QLabel;
class SearchEngine;
class AttachmentChip;
struct ChatAttachment;

class ChatControls : public QObject {
  Q_OBJECT
 public:
  ChatControls() = default;

  // Adds the model button, the attach button and the attachment strip to the view, all hidden.
  void install(PanelContentView* view, SearchEngine* engine);
  // Model button title and logo, visibility in a conversation, and the attachment chips.
  void refresh();
  // Places the buttons on the field row (y upwards) and answers where the field must end.
  qreal layoutButtons(qreal rowY, qreal width);
  void layoutStrip(qreal y, qreal width);
  qreal stripHeight() const;
  QStringList snapshotLines() const;
  bool handleShortcut(const QString& key, bool shift);

  // Menus, made anew each time.
  QMenu* modelMenu();
  QMenu* attachMenu();
  // Records the menu's lines and, unless headless, pops it up from the button. Takes the menu.
  void show(QMenu* menu, QWidget* from);
  // Invokes the first enabled item with exactly this title; false when there is none.
  bool pick(const QString& title, QMenu* menu);
  bool pressRemove(int index);
  QStringList lastMenuTitles() const { return lastMenuTitles_; }

  PillButton* modelButton() const { return modelButton_; }
  QPushButton* attachButton() const { return attachButton_; }
  QWidget* strip() const { return strip_; }
  QStringList chipTitles() const;

 private:
  void modelPicked(const AIRoute& route);
  void attachHighlighted();
  void attachClipboard();
  void attachScreenshot();
  void attachFile();

  QPointer<PanelContentView> view_;
  QPointer<SearchEngine> engine_;
  PillButton* modelButton_ = nullptr;
  QPushButton* attachButton_ = nullptr;
  QWidget* strip_ = nullptr;
  QList<AttachmentChip*> chips_;
  QStringList chipIDs_;
  QStringList lastMenuTitles_;
};
