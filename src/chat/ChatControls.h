#pragma once
// The chat controls of the panel: the model pill, the attach button and the strip of pending
// attachments. This is the part the panel's layout and reports rely on (visibility, geometry,
// strip height, snapshot lines, the attach-from-results shortcut); the model and attach menus
// come with the chat feature.
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

class PanelContentView;
class PillButton;
class SearchEngine;

class ChatControls : public QObject {
  Q_OBJECT
 public:
  ChatControls() = default;

  // Adds the model button, the attach button and the attachment strip to the view, all hidden.
  void install(PanelContentView* view, SearchEngine* engine);
  // Model button title, visibility in conversation, and the attachment chips.
  void refresh();
  // Places the buttons on the field row (y upwards) and answers where the field must end.
  qreal layoutButtons(qreal rowY, qreal width);
  void layoutStrip(qreal y, qreal width);
  qreal stripHeight() const;
  QStringList snapshotLines() const;
  bool handleShortcut(const QString& key, bool shift);

  PillButton* modelButton() const { return modelButton_; }
  QPushButton* attachButton() const { return attachButton_; }
  QWidget* strip() const { return strip_; }
  QStringList chipTitles() const { return chipTitles_; }

 private:
  QPointer<PanelContentView> view_;
  QPointer<SearchEngine> engine_;
  PillButton* modelButton_ = nullptr;
  QPushButton* attachButton_ = nullptr;
  QWidget* strip_ = nullptr;
  QList<QWidget*> chips_;
  QStringList chipTitles_;
  QStringList chipIDs_;
};
