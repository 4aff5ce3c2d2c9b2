#pragma once
// The chat controls of the panel: the model pill and the paperclip on the search row in a
// conversation, and below the row a strip of chips for the attachments waiting for the next
// question. They follow the engine's conversation state, offer the model menu and the attach
// menu, and report what they show.
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QStringList>
#include <optional>

#include "ai/AIRoute.h"

class PillButton;
class QMenu;
class QLabel;
class SearchEngine;
class AttachmentChip;
struct ChatAttachment;

// What the controls need of the panel that holds them; the panel's content view hands itself
// over at install time.
class ChatControlsHost {
 public:
  virtual ~ChatControlsHost() = default;
  // The view the controls are children of; menus and dialogs open over its window.
  virtual QWidget* chatHostView() = 0;
  // Sets a control's frame from a rectangle given with y upwards.
  virtual void placeUp(QWidget* view, const QRectF& upRect) = 0;
  virtual void refreshPlaceholder() = 0;
  virtual std::optional<QString> selectedFilePath() const = 0;
  virtual void focusSearchField() = 0;
  // The search field's frame in the view (top-down).
  virtual QRect searchFieldGeometry() const = 0;
};

class ChatControls : public QObject {
  Q_OBJECT
 public:
  ChatControls() = default;

  // Adds the model button, the attach button and the attachment strip to the view, all hidden.
  void install(ChatControlsHost* host, SearchEngine* engine);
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

  ChatControlsHost* host_ = nullptr;
  QPointer<QWidget> view_;  // the host's view; null once it is gone
  QPointer<SearchEngine> engine_;
  PillButton* modelButton_ = nullptr;
  QPushButton* attachButton_ = nullptr;
  QWidget* strip_ = nullptr;
  QList<AttachmentChip*> chips_;
  QStringList chipIDs_;
  QStringList lastMenuTitles_;
};
