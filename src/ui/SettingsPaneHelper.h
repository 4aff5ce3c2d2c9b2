#pragma once
// How a pane or a group of controls from another feature joins the settings window.
//
// A pane object (the shortcuts, import and updates sections) hands the window its view and the
// control that takes the keyboard first; it lives as long as its section is shown. A group (the
// clipboard's settings in General, the AI command and conversation settings in Assistant, typing
// expansion in Snippets) is one view placed as the content of a labelled row. The OpenRouter key
// section supplies several rows and a report of its own. Each feature installs its factory once
// at launch; a section or row whose feature has installed nothing shows what the window can say
// without it.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "foundation/BrevaneSettings.h"

class SettingsWindowController;

class SettingsPaneHelper {
 public:
  virtual ~SettingsPaneHelper() = default;
  // The pane's whole content; never null.
  virtual QWidget* view() const = 0;
  // The control that takes the keyboard when the pane is shown, or null.
  virtual QWidget* firstControl() const = 0;
};

// The OpenRouter key section of the Assistant pane, shown while the OpenRouter assistant is
// chosen.
class SettingsKeySection {
 public:
  virtual ~SettingsKeySection() = default;
  // Shown under the assistant pop-up: the introduction and the link to where keys are made.
  virtual QWidget* intro() const = 0;
  virtual QWidget* link() const = 0;
  // The section's own labelled rows ("OpenRouter key:", "Model:").
  virtual QList<QPair<QString, QWidget*>> rows() = 0;
  virtual QWidget* keyField() const = 0;
  virtual QWidget* modelBox() const = 0;
  virtual QStringList report() const = 0;
};

namespace SettingsPlugins {

using PaneFactory = std::function<std::unique_ptr<SettingsPaneHelper>(SettingsWindowController& owner)>;
using KeySectionFactory = std::function<std::unique_ptr<SettingsKeySection>(SettingsWindowController& owner)>;
using GroupFactory = std::function<QWidget*()>;

enum class Group {
  clipboard,        // General, "Clipboard:"
  aiCommands,       // Assistant, "AI commands:"
  conversations,    // Assistant, "Conversations:"
  typingExpansion,  // Snippets, "While typing:"
};

// A section built by a pane object of its own feature (snippets, shortcuts, imports, updates).
void installPane(BrevaneSettings::Section section, PaneFactory factory);
PaneFactory pane(BrevaneSettings::Section section);

void installGroup(Group group, GroupFactory factory);
GroupFactory group(Group group);

void installKeySection(KeySectionFactory factory);
KeySectionFactory keySection();

}  // namespace SettingsPlugins
