#pragma once
// File preview: decides which paths can be previewed and shows one file in the preview window
// beside the panel, keeping the panel open. The window itself is a view the shell makes
// (`QuickLookView`); this side holds the one item it shows and answers the status sentence.
#include <QString>
#include <functional>
#include <optional>

class QuickLook {
 public:
  // The preview window as this side sees it: it shows the item of its source again.
  class Panel {
   public:
    virtual ~Panel() = default;
    // Brings the window forward beside the launcher and shows the source's item.
    virtual void reload(const QuickLook& source) = 0;
  };

  static QuickLook& shared();

  // Something is at the path, it is not a folder, and it does not end in ".app".
  static bool canPreview(const QString& path);
  // Shows the file and returns the sentence for the status line.
  QString show(const QString& path);

  // The one item the preview shows: the last file shown, none before the first.
  const std::optional<QString>& url() const { return url_; }
  int numberOfPreviewItems() const { return url_ ? 1 : 0; }
  std::optional<QString> previewItem(int index) const;

  // The shell hands down how to reach the preview window; without one, there is none to show.
  static void setSharedPanel(std::function<Panel*()> provider);

 private:
  std::optional<QString> url_;
};
