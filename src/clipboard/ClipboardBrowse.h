#pragma once
// The clipboard browser's state inside the panel, as the engine holds it.
#include <QString>
#include <optional>
#include <variant>

// Which part of the clipboard history the browser lists.
struct ClipboardScope {
  struct All { bool operator==(const All&) const = default; };
  struct Pinned { bool operator==(const Pinned&) const = default; };
  struct Collection { QString id; bool operator==(const Collection&) const = default; };
  std::variant<All, Pinned, Collection> value;

  static ClipboardScope all() { return {All{}}; }
  static ClipboardScope pinned() { return {Pinned{}}; }
  static ClipboardScope collection(QString id) { return {Collection{std::move(id)}}; }
  bool operator==(const ClipboardScope&) const = default;
};

struct ClipboardBrowse {
  bool isExplicit = false;  // opened by the clipboard shortcut or the mode toggle, not by typed text
  ClipboardScope scope = ClipboardScope::all();
  QString filter;
  std::optional<QString> namingFor;  // present while a new collection's name is typed

  bool operator==(const ClipboardBrowse&) const = default;
};
