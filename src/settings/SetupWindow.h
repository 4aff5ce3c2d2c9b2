#pragma once
// The first-run setup window: a landscape picture, the animated orb and a frosted panel that
// walks through five steps (the main shortcut, file access, protected folders, the assistant and
// a last page). Every step is built afresh from the current state whenever anything changes, and
// a one-second poll notices what the user changes outside the window. Leaving the window in any
// way records the setup as completed.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/HotKeySpec.h"
#include "search/FileAccess.h"
#include "ui/ThemedWindow.h"

class BackdropView;
class GlassPanel;
class HotKeyRecorderView;
class KeyboardButton;
class OrbTile;
class QAbstractButton;
class QHBoxLayout;
class QLineEdit;
class SettingsLabel;
class StepDots;
class QVariantAnimation;

class SetupWindow : public ThemedWindow {
  Q_OBJECT
 public:
  SetupWindow();
  std::function<void()> onBecameKey;
  // Command-W closes; Command-V, C, X and A go to the focused text field. True when handled.
  bool performKeyEquivalent(uint32_t modifiers, const QString& characters);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Where the pointer took hold of the window, from its top-left corner, while it drags it.
  std::optional<QPoint> dragOffset_;
};

class SetupWindowController : public QObject {
  Q_OBJECT
 public:
  enum class Step { welcome, files, folders, ai, done };
  static QString rawValue(Step step);
  static std::optional<Step> stepFromRaw(const QString& raw);
  static const QList<Step>& allSteps();
  // 1-based position among the four dots.
  static int dot(Step step);
  static int panelTop(Step step);

  SetupWindowController();
  ~SetupWindowController() override;

  // ---- Hooks the creator installs ----
  std::function<std::optional<QString>(const HotKeySpec&)> applyHotKey;
  std::function<HotKeySpec()> currentHotKey;
  // The OpenRouter key: whether one is stored, and the check that stores a key the service
  // accepts (the completion gets whether it was saved and the sentence to show).
  std::function<bool()> hasStoredKey;
  std::function<void(const QString& key, std::function<void(bool saved, const QString& sentence)>)> checkThenSave;
  // Whether the earlier product's settings used an OpenRouter key.
  std::function<bool()> usedOpenRouterBefore;
  struct LoginItem {
    std::function<bool()> installed;          // an installed copy that the desktop can start
    std::function<bool()> enabled;            // the desktop starts it at login now
    std::function<QString(bool)> set;         // stores the wish and carries it out
    std::function<void()> applyDefaultOnce;   // the first-run default
  } loginItem;

  static SetupWindowController* current();

  // ---- The window ----
  void present(Step step);
  bool isUp() const;
  SetupWindow* window() const { return window_; }
  Step step() const { return step_; }
  void setAppearance(std::optional<bool> dark);
  // The key field's whole content; false when the step shows none.
  bool fillKeyField(const QString& text);

  // ---- Reports for the control channel ----
  QString snapshot() const;
  QString press(const QString& name);
  // The control that has the keyboard focus ("button 'Skip for Now'", "none").
  QString focused() const;
  QString writeImage(const QString& path);

  // ---- State the steps read and write ----
  bool waitingForFullDisk = false;
  QHash<FileAccess::Kind, QString> folderAnswers;
  bool askingFolder = false;
  QString keyMessage;
  bool finished = false;
  bool checkingKey = false;
  std::optional<bool> drawnSpotlightState;
  QPointer<HotKeyRecorderView> recorder;
  QPointer<QLineEdit> keyField;
  QPointer<KeyboardButton> loginCheckbox, usageCheckbox;
  bool tickRunning() const { return tickTimer_.isActive(); }

  // ---- Actions (each the target of one button) ----
  void useCommandSpace();
  void openKeyboardSettings();
  void continueFromWelcome();
  void openFullDiskSettings();
  void acceptFullDisk();
  void skipFiles();
  void chooseFolders();
  void backToFiles();
  void skipFolder();
  void askFolder();
  void finishFolders();
  void useCodex();
  void useClaude();
  void saveKey();
  void openKeysPage();
  void skipAssistant();
  void continueFromAssistant();
  void closeFromDone();

  void goTo(Step step, bool animated);
  void rebuildStep();
  void finish(bool applyingChoices);
  void tick();
  void windowWillClose();
  void windowDidBecomeKey();

  // OpenRouter's key page and the start every key has.
  static const QString keysPage;
  static const QString keyPrefix;

 private:
  struct Built {
    QWidget* content = nullptr;
    QList<QAbstractButton*> buttons;
  };
  Built buildWelcome();
  Built buildFiles();
  Built buildFolders();
  Built buildAi();
  Built buildDone();
  HotKeySpec shortcutInForce() const;
  std::optional<FileAccess::Root> nextFolder() const;
  void applyLoginChoice();
  bool loginCheckboxInitialState() const;
  void startTicking();
  void layoutPanel();
  void setPanelTop(int top);
  // The panel's top for a step placed at `top`, higher when the step's content needs the room.
  int topWithRoom(int top) const;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The views the reports walk: the step's content, then the footer's buttons.
  QList<QWidget*> walkRoots() const;

  SetupWindow* window_ = nullptr;
  BackdropView* backdrop_ = nullptr;
  OrbTile* orbTile_ = nullptr;
  GlassPanel* panel_ = nullptr;
  QWidget* stepHost_ = nullptr;
  QPointer<QWidget> stepContent_;
  StepDots* dots_ = nullptr;
  QWidget* footer_ = nullptr;
  QHBoxLayout* footerLayout_ = nullptr;
  Step step_ = Step::welcome;
  int panelTop_ = 196;
  QTimer tickTimer_;
  QPointer<QVariantAnimation> panelAnimation_;
  // A refusal of "Use ⌘Space", shown under the shortcut row once the step is rebuilt.
  QString commandSpaceRefusal_;
};
