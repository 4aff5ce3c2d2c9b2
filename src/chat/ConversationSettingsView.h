#pragma once
// The "Conversations:" group of the settings window's assistant pane: how many conversations are
// saved, and deleting one or all of them. It follows the store's changes.
#include <QPointer>
#include <QWidget>

class KeyboardButton;
class KeyboardPopUpButton;
class SettingsLabel;
struct ConversationSummary;

class ConversationSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit ConversationSettingsView(QWidget* parent = nullptr);
  ~ConversationSettingsView() override;
  // The most recently built view, while it exists.
  static ConversationSettingsView* current();

  void deleteSelected();
  void confirmDeleteAll();
  QString report() const;
  // Deletes the listed conversation through the Delete button; false when it is not listed.
  bool deleteForTesting(const QString& id);

  KeyboardPopUpButton* popUp() const { return popUp_; }
  KeyboardButton* deleteButton() const { return deleteButton_; }
  KeyboardButton* deleteAllButton() const { return deleteAllButton_; }

 private:
  // Lists what the store holds; while its file is still being read at the start, the list is
  // empty and disabled until it is in, and nothing waits for it.
  void reload();
  void list(const QList<ConversationSummary>& all);

  KeyboardPopUpButton* popUp_ = nullptr;
  KeyboardButton* deleteButton_ = nullptr;
  KeyboardButton* deleteAllButton_ = nullptr;
  SettingsLabel* countLabel_ = nullptr;
  int observer_ = 0;
  bool awaitingRead_ = false;
};
