#pragma once
// The controls with which the user enters, checks, saves and removes the OpenRouter key and
// chooses the OpenRouter model: a group handed to the settings window's Assistant pane while the
// OpenRouter assistant is chosen. Keys are checked and stored through the account and the key
// store; the model list comes from the service; the chosen model goes to "openRouterModel".
// `report()` describes the state for the control channel. Main thread only.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "ai/OpenRouterClient.h"
#include "ui/SettingsPaneHelper.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class KeyboardButton;
class SettingsLabel;
class ThinkingOrb;

class OpenRouterKeySection : public QObject, public SettingsKeySection {
  Q_OBJECT
 public:
  explicit OpenRouterKeySection(SettingsWindowController& owner);
  ~OpenRouterKeySection() override;

  // ---- What the settings window places ----
  QWidget* intro() const override;
  QWidget* link() const override;
  QList<QPair<QString, QWidget*>> rows() override;
  QWidget* keyField() const override;
  QWidget* modelBox() const override;
  QStringList report() const override;

  // ---- Operations, also driven by the control channel ----
  void refreshKey();
  void save();
  void remove();
  void openKeysPage();
  void commitModel();
  void filter(const QString& text);
  // The key field's text as if typed.
  void typeKey(const QString& text);
  // The model box's text as if typed (without completion).
  void typeModel(const QString& text);

  // The combo box's completion of a typed text through every model: by name, then by id; the
  // typed letters keep their case. Empty when nothing completes.
  QString completedString(const QString& typed) const;

  static inline const QString keyPrefix = QStringLiteral("sk-");         // every key begins so
  static inline const QString placeholderPrefix = QStringLiteral("sk-or-");
  static inline const QString domain = QStringLiteral("openrouter.ai");
  // How a web page is opened; the shell hands down the desktop's opener at launch, so that the
  // section needs nothing of the file search.
  static inline std::function<void(const QUrl&)> openPage;

 private:
  void showModel(bool replacingTypedText);
  void loadModels();
  void setStatus(const QString& text, bool problem);
  void reloadItems();
  bool isEditingModel() const;
  QString currentModel() const;

  QPointer<QLineEdit> keyField_;
  QPointer<QComboBox> modelBox_;
  QPointer<KeyboardButton> saveButton_;
  QPointer<KeyboardButton> removeButton_;
  QPointer<ThinkingOrb> spinner_;
  QPointer<SettingsLabel> status_;
  QPointer<SettingsLabel> modelNote_;
  QPointer<SettingsLabel> intro_;
  QPointer<QPushButton> link_;
  bool isSaving_ = false;
  bool statusIsProblem_ = false;
  QList<OpenRouterModel> models_;
  QList<OpenRouterModel> shown_;
  QString modelsState_ = QStringLiteral("loading");
  bool completing_ = false;
};
