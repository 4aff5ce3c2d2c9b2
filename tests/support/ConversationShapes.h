#pragma once
// Saved conversations of many shapes, made from a seed: prose, code, hashes, base64, CJK text,
// Markdown tables, text that lower-cases in unusual ways (the dotted capital I, the Kelvin sign,
// a final sigma, a sharp s), quotes, backslashes, control characters, emoji and half surrogate
// pairs, with attachments now and then. Each shape stands for a kind of text a conversation
// holds; none is one named case.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <random>

#include "chat/ConversationStore.h"

namespace ConversationShapes {
enum class Shape { prose, code, hashes, base64, cjk, table, unusual };
inline const QList<Shape> kShapes{Shape::prose,  Shape::code,  Shape::hashes, Shape::base64,
                                  Shape::cjk,    Shape::table, Shape::unusual};

inline QString word(std::mt19937& random) {
  static const QStringList words{
      "the",  "of",    "and",      "answer", "build",   "queue",   "memory",   "thread", "Rust",  "Python",
      "Linux", "Qt",   "invoice",  "budget", "kitchen", "garden",  "Firefox",  "Docker", "caf\u00e9", "Z\u00fcrich",
      "na\u00efve", "r\u00e9sum\u00e9", "table", "index", "server", "request", "meeting", "notes", "draft", "branch"};
  return words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(random)];
}

inline QString hex(std::mt19937& random, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  QString out;
  for (int i = 0; i < digits; ++i) out += QLatin1Char(kDigits[random() % 16]);
  return out;
}

// About `length` characters of one shape.
inline QString text(std::mt19937& random, Shape shape, qsizetype length) {
  static const QString kCjk = QStringLiteral(
      "\u7684\u4e00\u662f\u4e0d\u4e86\u4eba\u6211\u5728\u6709\u4ed6\u8fd9\u4e2d\u5927\u6765\u4e0a\u4e2a\u56fd\u5230"
      "\u8bf4\u4eec\u4e3a\u5b50\u548c\u4f60\u5730\u51fa\u9053\u4e5f\u65f6\u5e74\u3042\u3044\u3046\u30ab\u30ad\ud55c\uad6d");
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const QStringList kUnusual{QStringLiteral("\u0130stanbul"), QStringLiteral("\u212Aelvin"),
                                    QStringLiteral("\u03A3\u039F\u03A6\u039F\u03A3"), QStringLiteral("STRA\u1E9EE"),
                                    QStringLiteral("say \"hi\""), QStringLiteral("C:\\path\\to"),
                                    QStringLiteral("bell\u0007tab\tend"), QStringLiteral("\U0001F600\U0001F680"),
                                    QString(QChar(0xD800)) + QStringLiteral("half"), QStringLiteral("\u00C9COLE")};
  QString out;
  while (out.size() < length) {
    switch (shape) {
      case Shape::prose:
        for (int i = 0; i < 12; ++i) out += word(random) + u' ';
        out += QStringLiteral(".\n\n");
        break;
      case Shape::code:
        out += QStringLiteral("```\nfor (int i = 0; i < %1; ++i) { total += table[i] * weight; }\n"
                              "if value == \"%2\":\n    return {'status': %1}\n```\n")
                   .arg(random() % 1000)
                   .arg(word(random));
        break;
      case Shape::hashes:
        out += hex(random, random() % 2 ? 64 : 40) + u' ';
        break;
      case Shape::base64:
        for (int i = 0; i < 76; ++i) out += QLatin1Char(kBase64[random() % 64]);
        out += u'\n';
        break;
      case Shape::cjk:
        for (int i = 0; i < 40; ++i) out += kCjk[random() % kCjk.size()];
        out += QStringLiteral("\u3002\n");
        break;
      case Shape::table:
        out += QStringLiteral("| %1 | %2 | *%3* |\n").arg(word(random)).arg(random() % 100000).arg(word(random));
        break;
      case Shape::unusual:
        out += kUnusual[random() % kUnusual.size()] + u' ' + word(random) + u' ';
        break;
    }
  }
  return out.left(length);
}

// `count` conversations whose answers take about `answerLength` characters each, of shapes drawn
// in turn; a tenth of the turns carry a text attachment.
inline QList<SavedConversation> make(int count, int turns, qsizetype answerLength, quint32 seed) {
  std::mt19937 random(seed);
  QList<SavedConversation> out;
  const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  for (int i = 0; i < count; ++i) {
    SavedConversation c;
    c.id = QStringLiteral("SHAPE-%1-%2").arg(seed).arg(i);
    c.assistant = QStringLiteral("claude");
    c.created = c.updated = start.addSecs(3600LL * i);
    for (int t = 0; t < turns; ++t) {
      SavedTurn turn;
      turn.question = text(random, kShapes[random() % kShapes.size()], 60 + random() % 60) + u'?';
      turn.answer = text(random, kShapes[random() % kShapes.size()], answerLength);
      if (random() % 10 == 0)
        turn.attachments << SavedAttachment{QStringLiteral("text"), QStringLiteral("file"), QStringLiteral("notes.txt"),
                                            text(random, kShapes[random() % kShapes.size()], answerLength), false};
      c.turns << turn;
    }
    c.title = ConversationStore::titleFrom(c.turns.first().question);
    out << c;
  }
  return out;
}
}  // namespace ConversationShapes
