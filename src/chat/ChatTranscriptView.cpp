/*
 * Renders the turns as simple HTML in a text browser, skipping the work when no question or answer
 * has changed.
 */
#include "chat/ChatTranscriptView.h"

#include <QScrollBar>

#include "ui/Glass.h"

ChatTranscriptView* ChatTranscriptView::make(QWidget* parent) { return new ChatTranscriptView(parent); }

ChatTranscriptView::ChatTranscriptView(QWidget* parent) : QTextBrowser(parent) {
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setAutoFillBackground(false);
  setOpenExternalLinks(false);
  setFont(Glass::systemFont(14));
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ChatTranscriptView::show(const QList<SearchEngine::Turn>& turns) {
  QStringList flat;
  for (const auto& turn : turns) flat << turn.question << turn.answer;
  // With no turns at the first call both lists are empty, so nothing is rendered and the count
  // stays 0.
  if (flat == shown_) return;
  shown_ = flat;
  ++renderCount_;
  const QString secondary = Glass::secondaryLabelColor().in(this).name(QColor::HexArgb);
  QString html;
  for (const auto& turn : turns) {
    html += QStringLiteral("<p style=\"margin-top:14px\"><b>") + turn.question.toHtmlEscaped() + QStringLiteral("</b></p>");
    // An empty answer shows as an ellipsis. Escaping comes before the line breaks are put in, or
    // the br tags would be escaped too.
    html += turn.answer.isEmpty()
                ? QStringLiteral("<p style=\"color:%1\">\u2026</p>").arg(secondary)
                : QStringLiteral("<p>") + turn.answer.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) + QStringLiteral("</p>");
  }
  setHtml(html);
  // Setting the HTML returns the view to the top, so each rendering scrolls down to the newest
  // turn again.
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
