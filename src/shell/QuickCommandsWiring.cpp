/*
 * Connects the quick commands to the user interface by storing callbacks: icon and label lookups,
 * a warning dialog, a colour sampler and a check whether that sampler is open.
 */
#include "shell/QuickCommandsWiring.h"

#include <QMessageBox>

#include "answers/ColourPicker.h"
#include "answers/ColourSamplerView.h"
#include "answers/EmojiPicker.h"
#include "answers/QuickCommands.h"
#include "answers/SystemCommands.h"
#include "foundation/MainThread.h"
#include "platform/dbus/ColourPickerPortal.h"
#include "shell/AppShell.h"
#include "shell/CommandIcons.h"
#include "ui/IconCache.h"
#include "ui/ResultCellView.h"

namespace QuickCommandsWiring {
void install() {
  IconCache::shared().commandIcon = CommandIcons::icon;
  ResultCellView::commandLabel = QuickCommands::label;

  // Both strings are copied into the queued call, because the references may be gone when it runs.
  SystemCommands::setAlertPresenter([](const QString& message, const QString& informative) {
    // After the panel has closed, so the alert is not hidden with it.
    MainThread::async([message, informative] {
      QMessageBox alert;
      alert.setWindowTitle(QStringLiteral("Brevane"));
      alert.setIcon(QMessageBox::Warning);
      alert.setText(message);
      alert.setInformativeText(informative);
      alert.setStandardButtons(QMessageBox::Ok);
      // Blocks this call in a nested event loop until the alert is dismissed.
      alert.exec();
    });
  });

  // The desktop portal's picker where one answers, else our own sampler on X11.
  ColourPicker::setSamplerOpener([](std::function<void(std::optional<QColor>)> done) {
    ColourPickerPortal::pick([done](ColourPickerPortal::Ending ending, std::optional<QColor> colour) {
      // Only `unavailable` falls back; any other ending reaches `done` even without a colour, so
      // no second sampler opens.
      if (ending == ColourPickerPortal::Ending::unavailable) ColourSamplerView::open(done);
      else done(colour);
    });
  });
  // Asked afresh on each call, not fixed at install time.
  AppShell::shared().setSamplerOpenCheck([] { return ColourPicker::samplerOpen(); });

  EmojiPicker::warmCatalog();
}
}  // namespace QuickCommandsWiring
