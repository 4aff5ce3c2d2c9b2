#pragma once
// Pictures the control channel draws for its tests: a plain coloured rectangle chosen by a seed,
// and a card with a line of large text for text recognition. The same arguments always give the
// same PNG bytes.
#include <QByteArray>
#include <QString>
#include <optional>

namespace TestImages {
// Width by height pixels of one colour: red (seed remainder 256) / 255, green 0.35, blue 0.75.
std::optional<QByteArray> seededPNG(qint64 seed, qint64 width, qint64 height);
// 900 by 260 pixels: light grey, a blue band along the top, the text in 54-pixel semibold.
std::optional<QByteArray> textPNG(const QString& text);
}  // namespace TestImages
