#pragma once
// The preview window: a frameless glass window beside the launcher panel that shows one file
// (a picture, the first pages of a PDF, text or code, or for anything else the file's icon with
// its name, size and dates). It never takes the keyboard, so the panel keeps it and typing goes
// on; Space or Escape in the panel closes it.
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

#include "answers/QuickLook.h"

class QLabel;
class QVBoxLayout;

class QuickLookView : public QWidget, public QuickLook::Panel {
  Q_OBJECT
 public:
  // What the window shows for a file.
  enum class Kind { image, pdf, text, file };

  // Makes the shared window known to the preview: `anchor` gives the launcher panel's frame
  // (empty while it is hidden), beside which the window is placed.
  static void install(std::function<QRect()> anchor);
  // The shared window, made on first use; nullptr before `install`.
  static QuickLookView* shared();
  // Closes the shared window when it shows; true when it did.
  static bool closeShared();
  static bool isShown();

  void reload(const QuickLook& source) override;
  Kind kind() const { return kind_; }
  const QString& path() const { return path_; }
  // The kind a file is shown as.
  static Kind kindOf(const QString& path);
  // Lines for reports: what is shown, of which file, how large, the header as drawn and where.
  QString describe() const;
  // Whether the name and the details above the content are drawn whole.
  bool headerFits() const;
  // The launcher panel moved or changed its height: the preview follows it.
  static void panelMoved();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  explicit QuickLookView(std::function<QRect()> anchor);
  void build(const QString& path);
  // Where the window goes: the panel's frame, the screen, the free room around the panel, the
  // side of the panel chosen and the width the window may take there.
  enum class Where { beside, below, above, centred };
  struct Room {
    QRect panel;
    QRect visible;
    int right = 0;  // free width right of the panel
    int left = 0;   // and left of it
    int below = 0;  // free height under it
    int above = 0;  // and over it
    Where where = Where::centred;
    int width = 0;
  };
  Room room() const;
  void place(QSize wanted);
  QWidget* imageBody(const QString& path, QSize& wanted);
  QWidget* pdfBody(const QString& path, QSize& wanted);
  QWidget* textBody(const QString& path, QSize& wanted);
  QWidget* fileBody(const QString& path, QSize& wanted);

  std::function<QRect()> anchor_;
  QWidget* content_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
  QWidget* body_ = nullptr;
  QString path_;
  QString name_;   // the file's whole name; the title shows it shortened when it must
  QSize wanted_;   // the size the content asked for, kept to place the window again
  int builtWidth_ = 0;  // the width the content was laid out for
  Kind kind_ = Kind::file;
  QString shown_;
  double aspect_ = 0;  // width over height of a picture shown, 0 for anything else  // a short word on what the body holds, for reports
};
