#pragma once
// The pasteboard every component copies to, pastes from and watches. Headless runs use a private
// in-process pasteboard so tests never touch the user's clipboard.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

class Pasteboard {
 public:
  static inline const QString kText = QStringLiteral("text/plain;charset=utf-8");

  virtual ~Pasteboard() = default;
  virtual QString name() const = 0;
  // Rises by one with every change of the contents, whoever made it.
  virtual qint64 changeCount() const = 0;
  virtual QStringList types() const = 0;
  virtual QByteArray data(const QString& type) const = 0;
  // Replaces the whole contents with these representations (type, bytes).
  virtual void write(const QList<std::pair<QString, QByteArray>>& items) = 0;
  virtual void clearContents() = 0;
  virtual bool isGeneral() const = 0;
  virtual void release() {}

  void setString(const QString& text) { write({{kText, text.toUtf8()}}); }
  // Files as the file managers paste them: a URI list, GNOME's and KDE's marks of a copy (not a
  // cut), and the paths as text.
  static QList<std::pair<QString, QByteArray>> fileItems(const QStringList& paths);
  void setFiles(const QStringList& paths) { write(fileItems(paths)); }
  QString string() const;
};

namespace Pasteboards {
// The system clipboard, or in headless runs the private pasteboard
// "com.mirelquist.brevane.checks.<pid>". Fixed at first use.
Pasteboard& general();
}  // namespace Pasteboards
