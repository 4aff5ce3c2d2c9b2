#pragma once
// The system commands' sentences in this desktop's words (the Mac is this computer, Finder is
// the file manager). Until the platform layer's word table arrives, the few words these
// sentences use are mapped here.
#include <QString>

namespace SystemWords {
inline QString text(QString sentence) {
  static const std::pair<const char*, const char*> words[] = {
      {"macOS refused the request: ", "The system refused the request: "},
      {"macOS asks once to let Brevane control Finder", "The file manager is not involved"},
      {"macOS asks once to let Brevane control System Events", "Changes the desktop's colour scheme"},
      {"Lock Screen settings", "the desktop's screen lock settings"},
      {"the Mac", "the computer"},
      {"The Mac", "The computer"},
      {"Asks Finder to empty it", "Empties it"},
      {"except Finder", "except the file manager"},
      {"the Finder setting, then restarts Finder", "the file manager's setting"},
  };
  for (const auto& [from, to] : words) sentence.replace(QLatin1String(from), QLatin1String(to));
  return sentence;
}
}  // namespace SystemWords
