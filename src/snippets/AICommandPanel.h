#pragma once
// What the user sees of an AI text command: a small floating glass panel with a field for
// choosing a command, the list of commands, the thinking orb while the selection is read or the
// answer arrives, the answer, messages, and a footer of key hints. There are no buttons: the keys
// in the footer (handled by the controller) or a click on a command do everything. The view reads
// everything it shows from the controller at each redraw.
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "snippets/AICommands.h"

class AICommandController;
class BrevaneTextField;
class KeyHintsView;
class QLabel;
class QScrollArea;
class QTextEdit;
class SelectionRowView;
class ThinkingOrb;
namespace Glass {
class GlassSurface;
}

// One command row: its symbol, its name and, for a saved prompt, the words "Saved prompt".
class AICommandCell : public QWidget {
  Q_OBJECT
 public:
  explicit AICommandCell(QWidget* parent = nullptr);
  void configure(const AICommand& command);
  QString title() const;
  QString kind() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AICommand command_;
};

class AICommandView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 600;
  static constexpr int kRowHeight = 38;

  explicit AICommandView(AICommandController& controller);

  // Told the preferred height after every redraw.
  std::function<void(int)> onHeightChange;

  void refresh();
  int preferredHeight() const;

  BrevaneTextField* field() const { return field_; }
  ThinkingOrb* orb() const { return orb_; }
  QString workingText() const;
  QString footerText() const;
  QString targetText() const;
  QString previewText() const;
  const QList<AICommand>& commands() const { return commands_; }
  // The quoted selection as the panel previews it ("" when there is nothing to show).
  static QString preview(const QString& selectedText);
  // A click on a row.
  void rowClicked(int row);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutViews();
  void rebuildRows();
  int previewHeight() const;
  int bodyHeight() const;
  int answerHeight() const;

  AICommandController& controller_;
  QLabel* icon_ = nullptr;
  BrevaneTextField* field_ = nullptr;
  QLabel* targetLabel_ = nullptr;
  QLabel* preview_ = nullptr;
  QWidget* topSeparator_ = nullptr;
  QWidget* table_ = nullptr;
  QList<SelectionRowView*> rows_;
  ThinkingOrb* orb_ = nullptr;
  QLabel* workingLabel_ = nullptr;
  QTextEdit* resultText_ = nullptr;
  QLabel* messageLabel_ = nullptr;
  QWidget* footerSeparator_ = nullptr;
  KeyHintsView* footer_ = nullptr;
  QList<AICommand> commands_;
  bool orbShown_ = false;
  int firstShown_ = 0;  // the first row in sight
};

// The floating window around the view: 600 points wide, its top edge kept where it is while the
// height follows the content.
class AICommandPanel : public QWidget {
  Q_OBJECT
 public:
  explicit AICommandPanel(AICommandView* view);
  AICommandView* view() const { return view_; }
  Glass::GlassSurface* surface() const { return surface_; }
  // Centred on the screen under the mouse, its top 18 % of the visible height below the visible top.
  void positionOnActiveScreen();
  void setContentHeight(int height);
  // The panel's picture, drawn without a backdrop; the one-line reply.
  QString writeImage(const QString& path);

 private:
  AICommandView* view_;
  Glass::GlassSurface* surface_ = nullptr;
};
