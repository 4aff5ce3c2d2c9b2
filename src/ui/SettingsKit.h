#pragma once
// The building blocks every settings pane is made of, whichever feature the pane belongs to: a
// caption, a grid of titled rows, stacks and rows of controls and a push button, all in the
// settings window's look. A pane whose content changes height asks the window showing it to fit
// the pane again; the settings window installs how.
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

class KeyboardButton;
class QWidget;
class SettingsLabel;

namespace SettingsKit {
// Marks the grids, so the window can line their title columns up across a pane.
inline constexpr char kGridProperty[] = "settingsGrid";

SettingsLabel* caption(const QString& text);
// Titled rows: the titles right-aligned in one column, each level with the first line of its row.
QWidget* grid(const QList<QPair<QString, QWidget*>>& rows);
// A vertical stack (leading, 6 points apart) and a row (centred, 8 points apart).
QWidget* stack(const QList<QWidget*>& views, int spacing = 6);
QWidget* row(const QList<QWidget*>& views, int spacing = 8);
KeyboardButton* pushButton(const QString& title, std::function<void()> action);

// Fits the settings window that shows a pane to that pane again; nothing while none shows.
void fitCurrentPane();
void setFitCurrentPane(std::function<void()> fit);
}  // namespace SettingsKit
