#pragma once
// The conversation transcript of the panel: each question and its answer, newest at the bottom.
// This is the plain form; the Markdown rendering comes with the chat feature.
#include <QTextBrowser>

#include "engine/SearchEngine.h"

class ChatTranscriptView : public QTextBrowser {
  Q_OBJECT
 public:
  static ChatTranscriptView* make(QWidget* parent = nullptr);
  // Shows the turns, re-rendering only when they changed since the last call.
  void show(const QList<SearchEngine::Turn>& turns);
  int renderCount() const { return renderCount_; }

 private:
  explicit ChatTranscriptView(QWidget* parent);
  QStringList shown_;
  int renderCount_ = 0;
};
