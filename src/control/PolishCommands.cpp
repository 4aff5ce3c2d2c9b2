// The "drawn" family, which reads back what the panel has drawn, and the core verbs that run a
// row's action by its title and draw the panel as a picture.
#include <QImage>

#include "clipboard/ClipboardBrowserView.h"
#include "foundation/RegularFile.h"
#include "foundation/Text.h"
#include "shell/AppDelegate.h"
#include "ui/Glass.h"
#include "shell/LauncherPanel.h"
#include "shell/ModeIconView.h"
#include "shell/PanelContentView.h"
#include "ui/ResultIcons.h"
#include "ui/ScreenNotice.h"

namespace {
const QString kNoPanel = QStringLiteral("the panel does not exist yet");
}

std::optional<QString> AppDelegate::handlePolishCommand(const QString& verb, const QString& rest) {
  if (verb != u"drawn") return std::nullopt;
  // The sentence shown outside the panel, on the screen or beside a field, while it shows.
  if (rest == u"notice") return QStringLiteral("notice: ") + Text::oneLine(ScreenNotice::shown());
  if (!panel_) return kNoPanel;
  PanelContentView* content = panel_->content();
  if (rest.isEmpty() || rest == u"rows") {
    content->layoutPanel();
    return content->drawnReport().join(u'\n');
  }
  if (rest == u"cliprows") {
    content->layoutPanel();
    return content->clipboardBrowser()->drawnRowLines().join(u'\n');
  }
  if (rest == u"glass") return Glass::describeValues();
  if (rest == u"motion") return QStringLiteral("modeFade: ") + QString::number(ModeIconView::fadeDuration);
  if (rest == u"makers") {
    QStringList lines;
    for (const ModelMaker maker : {ModelMaker::openai, ModelMaker::anthropic, ModelMaker::google, ModelMaker::meta,
                                   ModelMaker::mistral, ModelMaker::xai, ModelMaker::deepseek, ModelMaker::qwen,
                                   ModelMaker::openrouter}) {
      lines << ModelMakers::rawValue(maker) + QStringLiteral(": ") + ResultIcons::logoName(maker) +
                   (ResultIcons::hasArtwork(maker) ? QString() : QStringLiteral(" (missing)"));
    }
    return lines.join(u'\n');
  }
  return QStringLiteral("drawn rows | cliprows | glass | motion | makers | notice");
}

QString AppDelegate::panelActionCommand(const QString& name) {
  if (!panel_) return kNoPanel;
  return panel_->content()->runActionNamed(name);
}

QString AppDelegate::panelImageCommand(const QString& rest) {
  if (!panel_) return kNoPanel;
  const QStringList parts = rest.split(QStringLiteral(" over "));
  if (parts.size() == 2) {
    const std::optional<QImage> backdrop = RegularFile::image(parts[1], RegularFile::kMaxImageBytes);
    if (!backdrop) return QStringLiteral("could not read ") + parts[1];
    return panel_->content()->writeImage(parts[0], *backdrop);
  }
  return panel_->content()->writeImage(rest, std::nullopt);
}
