#include "shell/ImporterWiring.h"

#include <QPointer>

#include "engine/SearchEngine.h"
#include "importer/ImportSession.h"
#include "settings/ImportPane.h"
#include "shell/AppDelegate.h"
#include "ui/ResultCellView.h"

namespace ImporterWiring {
void install(AppDelegate& delegate) {
  ImportSession& session = ImportSession::shared();
  QPointer<AppDelegate> weak(&delegate);
  session.showPanel = [weak] {
    if (weak && !weak->panelIsVisible()) weak->show();
  };
  session.present = [](const QList<SearchResult>& rows, const QString& status) {
    if (SearchEngine* engine = SearchEngine::current()) engine->present(rows, status);
  };
  ImportPane::chooser() = [](const QString& raw) {
    if (const auto source = ImportSources::fromRaw(raw)) ImportSession::shared().choose(*source);
  };
  ResultCellView::isImportCommand = [](const QString& id) { return ImportSession::source(id).has_value(); };
  // An item's row says what will become of it and why, a sentence read whole.
  ResultCellView::wrapsSubtitle = [](const QString& id) { return id.startsWith(u"import:"); };
}
}  // namespace ImporterWiring
