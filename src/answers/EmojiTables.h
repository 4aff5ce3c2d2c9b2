#pragma once
// The emoji picker's built-in tables.
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace EmojiTables {
// 99 symbols in their order: the character and its name as written (lower case).
const std::vector<std::pair<QString, QString>>& symbols();
// 79 colloquial words, each with the emoji it names.
const std::vector<std::pair<QString, QStringList>>& aliases();
// The 30 emoji listed first when the user asks for emoji without a word, in order.
const QStringList& popular();
}  // namespace EmojiTables
