#include "ui/SettingsPaneHelper.h"

#include <map>

namespace SettingsPlugins {
namespace {
// Installed once at launch on the main thread and read there; no lock is needed.
std::map<BrevaneSettings::Section, PaneFactory>& panes() {
  static std::map<BrevaneSettings::Section, PaneFactory> table;
  return table;
}
std::map<Group, GroupFactory>& groups() {
  static std::map<Group, GroupFactory> table;
  return table;
}
KeySectionFactory& keySectionFactory() {
  static KeySectionFactory factory;
  return factory;
}
}  // namespace

void installPane(BrevaneSettings::Section section, PaneFactory factory) { panes()[section] = std::move(factory); }

PaneFactory pane(BrevaneSettings::Section section) {
  const auto it = panes().find(section);
  return it == panes().end() ? PaneFactory() : it->second;
}

void installGroup(Group group, GroupFactory factory) { groups()[group] = std::move(factory); }

GroupFactory group(Group group) {
  const auto it = groups().find(group);
  return it == groups().end() ? GroupFactory() : it->second;
}

void installKeySection(KeySectionFactory factory) { keySectionFactory() = std::move(factory); }

KeySectionFactory keySection() { return keySectionFactory(); }

}  // namespace SettingsPlugins
