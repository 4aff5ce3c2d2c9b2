#pragma once
// Property lists as other programs' preference files hold them, in either of their two forms:
// XML ("<plist>") and binary ("bplist00"). Values come back as QVariant: QVariantMap for a
// dictionary, QVariantList for an array (and a set), QString, bool, qint64, double, QByteArray
// for data and QDateTime (UTC) for a date.
//
// The input is untrusted: the bytes, the nesting depth and the number of values made are capped,
// every offset of the binary form is checked before it is read, and a binary list whose objects
// refer back to themselves is refused rather than followed. The binary form may name one object
// from many places, and every reference is decoded into a copy of its own: each object reached is
// counted again at its full size, so a list that repeats one large string a hundred thousand times
// is refused after a few megabytes instead of growing to gigabytes.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace PropertyList {
inline constexpr qint64 maxBytes = 8 * 1024 * 1024;
inline constexpr int maxDepth = 64;
inline constexpr qint64 maxValues = 200000;
// The bytes of every object reached, counted once per reference. A list that shares nothing
// reaches each byte of its file at most once, so no file within `maxBytes` is refused by this.
inline constexpr qint64 maxDecodedBytes = maxBytes;

// The top value, or nothing with `error` (when given) saying why.
std::optional<QVariant> parse(const QByteArray& bytes, QString* error = nullptr);
// A regular file of at most `maxBytes`, parsed.
std::optional<QVariant> read(const QString& path, QString* error = nullptr);
}  // namespace PropertyList
