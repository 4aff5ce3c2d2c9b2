#include "ui/ResultIcons.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QUrl>
#include <cmath>

#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "platform/files/WorkspaceIcons.h"
#include "ui/Glass.h"

// The compiled-in pictures live in the static core library, whose registration the linker keeps
// only when something asks for it.
static void registerCompiledResources() { Q_INIT_RESOURCE(brevane); }

void ResultIcons::ensureResources() {
  static const bool once = (registerCompiledResources(), true);
  (void)once;
}

// ---- IconImage -----------------------------------------------------------------------------

IconImage IconImage::fromImage(const QImage& image, const QString& origin, QSizeF size) {
  IconImage icon;
  icon.bitmap_ = image;
  icon.origin_ = origin;
  icon.size_ = size.isEmpty() ? QSizeF(image.size()) / std::max<qreal>(1, image.devicePixelRatio()) : size;
  return icon;
}

IconImage IconImage::drawn(QSizeF size, Drawer drawer, const QString& origin) {
  IconImage icon;
  icon.drawer_ = std::make_shared<Drawer>(std::move(drawer));
  icon.size_ = size;
  icon.origin_ = origin;
  return icon;
}

void IconImage::paint(QPainter& painter, const QRectF& target, bool dark) const {
  if (isNull() || target.isEmpty()) return;
  QSizeF natural = drawer_ ? size_ : QSizeF(bitmap_.size());
  if (natural.isEmpty()) natural = target.size();
  const qreal scale = std::min(target.width() / natural.width(), target.height() / natural.height());
  const QSizeF drawnSize = natural * scale;
  const QRectF rect(target.center().x() - drawnSize.width() / 2, target.center().y() - drawnSize.height() / 2,
                    drawnSize.width(), drawnSize.height());
  if (drawer_) {
    painter.save();
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / size_.width(), rect.height() / size_.height());
    (*drawer_)(painter, QRectF(QPointF(0, 0), size_), dark);
    painter.restore();
  } else {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, bitmap_);
    painter.restore();
  }
}

QImage IconImage::render(bool dark, qreal scale) const {
  const QSizeF s = size_.isEmpty() ? QSizeF(34, 34) : size_;
  QImage out(QSize(qRound(s.width() * scale), qRound(s.height() * scale)), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  out.setDevicePixelRatio(scale);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter, QRectF(QPointF(0, 0), s), dark);
  return out;
}

// ---- ResultIcons ---------------------------------------------------------------------------

namespace ResultIcons {
namespace {
constexpr qreal kTile = 34;
QHash<QString, IconImage> gCache;
QSet<QString> gMisses;
int gLookups = 0;

std::optional<IconImage> loaded(const QImage& image, const QString& origin) {
  if (image.isNull()) return std::nullopt;
  return IconImage::fromImage(image, origin);
}

// The bundle-identifier loader: the application's desktop entry, its icon.
std::optional<IconImage> appByIdentifier(const QString& id) {
  return cached(QStringLiteral("app:") + id, [&]() -> std::optional<IconImage> {
    // Only an installed application has an icon; a missing one leaves the row its symbol tile.
    const QString path = WorkspaceIcons::applicationPath(id);
    if (path.isEmpty()) return std::nullopt;
    return loaded(WorkspaceIcons::iconForDesktopEntry(path, 64), QStringLiteral("app:") + id);
  });
}

std::optional<IconImage> applicationNamed(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  if (name == u"Screenshot") return appByIdentifier(QStringLiteral("com.apple.screenshot.launcher"));
  const QString path = WorkspaceIcons::applicationNamed(name);
  if (path.isEmpty()) return std::nullopt;
  return loaded(WorkspaceIcons::iconForDesktopEntry(path, 64), QStringLiteral("named:") + name);
}

QSvgRenderer* symbolRenderer(const QString& name) {
  ensureResources();
  static QHash<QString, QSvgRenderer*> renderers;
  if (auto it = renderers.constFind(name); it != renderers.constEnd()) return *it;
  const QString path = QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
  QSvgRenderer* renderer = nullptr;
  if (QFileInfo::exists(path)) {
    renderer = new QSvgRenderer(path);
    if (!renderer->isValid()) {
      delete renderer;
      renderer = nullptr;
    }
  }
  renderers.insert(name, renderer);
  return renderer;
}

// Draws an SVG as a one-colour silhouette into a rectangle.
void drawSilhouette(QPainter& painter, QSvgRenderer& renderer, const QRectF& rect, const QColor& colour) {
  const qreal dpr = std::max<qreal>(2, painter.device() ? painter.device()->devicePixelRatioF() : 2);
  QImage layer(QSize(std::max(1, qRound(rect.width() * dpr)), std::max(1, qRound(rect.height() * dpr))),
               QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(layer.size())));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(layer.rect(), colour);
  }
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect, layer);
  painter.restore();
}

void fillTile(QPainter& painter, const QRectF& square, bool dark) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(Glass::roundedRect(square, 9), Glass::pill().resolve(dark));
}

QString artworkExtension(const QString& name) { return name.startsWith(u"mark-") ? QStringLiteral("svg") : QStringLiteral("png"); }
}  // namespace

std::function<ModelMaker()> defaultRouteMaker = [] {
  const Defaults& d = BrevaneSettings::shared().defaults();
  const auto assistant = AssistantKind::fromRaw(d.stringValue(QStringLiteral("assistant")));
  if (!assistant) return ModelMaker::anthropic;
  return ModelMakers::of(*assistant, d.stringValue(QStringLiteral("openRouterModel")));
};

int lookups() { return gLookups; }
int cachedCount() { return int(gCache.size()); }
int missCount() { return int(gMisses.size()); }

void resetForTesting() {
  gCache.clear();
  gMisses.clear();
  gLookups = 0;
}

std::optional<IconImage> cached(const QString& key, const std::function<std::optional<IconImage>()>& loader) {
  if (auto it = gCache.constFind(key); it != gCache.constEnd()) return *it;
  if (gMisses.contains(key)) return std::nullopt;
  ++gLookups;
  if (std::optional<IconImage> image = loader()) {
    if (gCache.size() > 500) gCache.clear();
    gCache.insert(key, *image);
    return image;
  }
  if (gMisses.size() > 500) gMisses.clear();
  gMisses.insert(key);
  return std::nullopt;
}

bool hasSymbol(const QString& name) { return symbolRenderer(name) != nullptr; }

QImage symbolImage(const QString& name, qreal pointSize, const QColor& colour, qreal scale) {
  QSvgRenderer* renderer = symbolRenderer(name);
  if (!renderer) return {};
  QImage out(QSize(qRound(pointSize * scale), qRound(pointSize * scale)), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  out.setDevicePixelRatio(scale);
  QPainter painter(&out);
  drawSilhouette(painter, *renderer, QRectF(0, 0, pointSize, pointSize), colour);
  return out;
}

IconImage symbol(const QString& name) {
  const QString key = QStringLiteral("symbol:") + name;
  if (auto it = gCache.constFind(key); it != gCache.constEnd()) return *it;
  IconImage tile = IconImage::drawn(
      QSizeF(kTile, kTile),
      [name](QPainter& painter, const QRectF& square, bool dark) {
        fillTile(painter, square, dark);
        QSvgRenderer* renderer = symbolRenderer(name);
        if (!renderer) return;  // an unknown symbol leaves the plain pill
        // The symbol at 20 points, scaled to 58 % of the square, at opacity 0.8.
        const qreal side = 0.58 * square.width();
        const QRectF rect(square.center().x() - side / 2, square.center().y() - side / 2, side, side);
        painter.save();
        painter.setOpacity(0.8);
        drawSilhouette(painter, *renderer, rect, Glass::labelColor().resolve(dark));
        painter.restore();
      },
      key);
  gCache.insert(key, tile);
  return tile;
}

std::optional<QString> resourcePath(const QString& folder, const QString& name, const QString& extension) {
  ensureResources();
  const QString file = name + u'.' + extension;
  const QString compiled = QStringLiteral(":/") + folder + u'/' + file;
  if (QFileInfo::exists(compiled)) return compiled;
  QString dir = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
  for (int i = 0; i < 6 && !dir.isEmpty(); ++i) {
    const QString candidate = dir + QStringLiteral("/Resources/") + folder + u'/' + file;
    if (QFileInfo::exists(candidate)) return candidate;
    const QString parent = QFileInfo(dir).path();
    if (parent == dir) break;
    dir = parent;
  }
  return std::nullopt;
}

IconImage mark(const std::optional<QString>& artwork, const QString& letters, const QString& key) {
  const QString cacheKey = QStringLiteral("mark:") + key;
  if (auto it = gCache.constFind(cacheKey); it != gCache.constEnd()) return *it;
  std::shared_ptr<QSvgRenderer> renderer;
  if (artwork) {
    renderer = std::make_shared<QSvgRenderer>(*artwork);
    if (!renderer->isValid()) renderer.reset();
  }
  IconImage icon = IconImage::drawn(
      QSizeF(kTile, kTile),
      [renderer, letters](QPainter& painter, const QRectF& square, bool dark) {
        fillTile(painter, square, dark);
        QColor colour = Glass::labelColor().resolve(dark);
        colour.setAlphaF(0.8);
        if (renderer) {
          const QSizeF natural = renderer->defaultSize().isEmpty() ? QSizeF(24, 24) : QSizeF(renderer->defaultSize());
          const qreal s = std::min(0.58 * square.width() / natural.height(), 0.58 * square.width() / natural.width());
          const QSizeF drawn = natural * s;
          drawSilhouette(painter, *renderer,
                         QRectF(square.center().x() - drawn.width() / 2, square.center().y() - drawn.height() / 2,
                                drawn.width(), drawn.height()),
                         colour);
          return;
        }
        QFont font = Glass::systemFont(12, QFont::Bold);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(square, Qt::AlignCenter, letters);
      },
      cacheKey);
  gCache.insert(cacheKey, icon);
  return icon;
}

QString logoName(ModelMaker maker) {
  switch (maker) {
    case ModelMaker::openai: return QStringLiteral("logo-chatgpt");
    case ModelMaker::anthropic: return QStringLiteral("logo-claude");
    case ModelMaker::google: return QStringLiteral("mark-gemini");
    case ModelMaker::meta: return QStringLiteral("mark-meta");
    case ModelMaker::mistral: return QStringLiteral("mark-mistral");
    case ModelMaker::xai: return QStringLiteral("lettermark-xai");
    case ModelMaker::deepseek: return QStringLiteral("mark-deepseek");
    case ModelMaker::qwen: return QStringLiteral("mark-qwen");
    case ModelMaker::openrouter: return QStringLiteral("logo-openrouter");
  }
  return {};
}

bool hasArtwork(ModelMaker maker) {
  const QString name = logoName(maker);
  if (name.startsWith(u"lettermark")) return true;
  return resourcePath(QStringLiteral("Logos"), name, artworkExtension(name)).has_value();
}

IconImage logo(ModelMaker maker) {
  const QString name = logoName(maker);
  auto png = [&](const QString& key) {
    auto image = cached(key, [&]() -> std::optional<IconImage> {
      const auto path = resourcePath(QStringLiteral("Logos"), name, QStringLiteral("png"));
      if (!path) return std::nullopt;
      return loaded(QImage(*path), key);
    });
    return image ? *image : symbol(QStringLiteral("sparkles"));
  };
  auto svg = [&](const QString& letters, const QString& key) {
    return mark(resourcePath(QStringLiteral("Logos"), name, QStringLiteral("svg")), letters, key);
  };
  switch (maker) {
    case ModelMaker::openai: return png(QStringLiteral("logo:chatgpt"));
    case ModelMaker::anthropic: return png(QStringLiteral("logo:claude"));
    case ModelMaker::openrouter: return png(QStringLiteral("logo:openrouter"));
    case ModelMaker::google: return svg(QStringLiteral("G"), QStringLiteral("google"));
    case ModelMaker::meta: return svg(QStringLiteral("M"), QStringLiteral("meta"));
    case ModelMaker::mistral: return svg(QStringLiteral("M"), QStringLiteral("mistral"));
    case ModelMaker::xai: return mark(std::nullopt, QStringLiteral("xAI"), QStringLiteral("xai"));
    case ModelMaker::deepseek: return svg(QStringLiteral("D"), QStringLiteral("deepseek"));
    case ModelMaker::qwen: return svg(QStringLiteral("Q"), QStringLiteral("qwen"));
  }
  return symbol(QStringLiteral("sparkles"));
}

IconImage programIcon() {
  ensureResources();
  auto icon = cached(QStringLiteral("brevane"), [] {
    const QIcon own(QStringLiteral(":/brevane.png"));
    return loaded(own.isNull() ? QImage() : own.pixmap(QSize(34, 34), 2.0).toImage(), QStringLiteral("brevane"));
  });
  return icon ? *icon : symbol(QStringLiteral("gearshape"));
}

IconImage image(const ResultIcon& icon) {
  return std::visit(
      [](const auto& v) -> IconImage {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ResultIcon::App>) {
          if (auto found = appByIdentifier(v.bundleIdentifier)) return *found;
          return symbol(v.orSymbol);
        } else if constexpr (std::is_same_v<T, ResultIcon::AppNamed>) {
          if (auto found = cached(QStringLiteral("named:") + v.name, [&] { return applicationNamed(v.name); })) return *found;
          return symbol(v.orSymbol);
        } else if constexpr (std::is_same_v<T, ResultIcon::File>) {
          const QString key = QStringLiteral("file:") + v.path;
          if (auto found = cached(key, [&] { return loaded(WorkspaceIcons::iconForPath(v.path, 64), key); })) return *found;
          return symbol(QStringLiteral("doc"));
        } else if constexpr (std::is_same_v<T, ResultIcon::AssistantLogo>) {
          const QString model = AssistantSettings::shared().apiModel();
          return logo(ModelMakers::of(v.assistant, model));
        } else if constexpr (std::is_same_v<T, ResultIcon::Maker>) {
          return logo(v.maker);
        } else {
          return symbol(v.name);
        }
      },
      icon.value);
}

IconImage hint(const SearchResult& row) {
  const QString& id = row.id;
  if (id == u"hint:ask" || id == u"textactions:aicommand") return logo(defaultRouteMaker());
  if (id == u"hint:contents" || id == u"hint:smart")
    return image(ResultIcon::app(QStringLiteral("com.apple.finder"), QStringLiteral("doc.text.magnifyingglass")));
  if (id == u"hint:settings") return programIcon();
  if (id == u"capture:screen")
    return image(ResultIcon::app(QStringLiteral("com.apple.screenshot.launcher"), QStringLiteral("text.viewfinder")));
  if (id == u"command:import-raycast")
    return image(ResultIcon::app(QStringLiteral("com.raycast.macos"), QStringLiteral("square.and.arrow.down")));
  if (id == u"command:import-alfred")
    return image(ResultIcon::app(QStringLiteral("com.runningwithcrayons.Alfred"), QStringLiteral("square.and.arrow.down")));
  if (id.startsWith(u"conversation:")) return symbol(QStringLiteral("bubble.left.and.bubble.right"));
  if (id.startsWith(u"meeting:")) return image(ResultIcon::app(QStringLiteral("com.apple.iCal"), QStringLiteral("calendar")));
  if (id.startsWith(u"snippet:")) return symbol(QStringLiteral("text.alignleft"));
  if (id.startsWith(u"quicklink:")) {
    if (row.payload) {
      const QUrl url(*row.payload, QUrl::StrictMode);
      if (url.isValid()) {
        const QString key = QStringLiteral("opener:") + (url.isLocalFile() ? url.toLocalFile() : url.scheme());
        // Not known yet while the desktop's folders are read: the link symbol this time, asked again next time.
        bool known = true;
        auto opener = cached(key, [&]() -> std::optional<IconImage> {
          const std::optional<QString> app = WorkspaceIcons::openerFor(url);
          known = app.has_value();
          if (!app || app->isEmpty()) return std::nullopt;
          return loaded(WorkspaceIcons::iconForDesktopEntry(*app, 64), key);
        });
        if (opener) return *opener;
        if (!known) gMisses.remove(key);
      }
    }
    return symbol(QStringLiteral("link"));
  }
  if (id.startsWith(u"import:problem")) return symbol(QStringLiteral("exclamationmark.triangle"));
  if (id.startsWith(u"import:")) return symbol(QStringLiteral("square.and.arrow.down"));
  if (id.startsWith(u"clipnew:")) return symbol(QStringLiteral("folder.badge.plus"));
  return symbol(QStringLiteral("magnifyingglass"));
}
}  // namespace ResultIcons
