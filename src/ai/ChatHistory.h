#pragma once
// The earlier turns of a conversation as the assistants receive them: (question, answer) pairs,
// oldest first.
#include <QList>
#include <QString>
#include <utility>

using ChatHistory = QList<std::pair<QString, QString>>;
