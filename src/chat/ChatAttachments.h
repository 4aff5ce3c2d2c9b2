#pragma once
// Making attachments for a question: text or a picture from the clipboard, a file, or the screen
// beneath the panel. Pictures are prepared as small JPEG files in a private folder of this run
// (owner-only, under the user's runtime folder, removed at exit); the question sent to the
// assistant has the attached texts folded in.
#include <QImage>
#include <QList>
#include <QString>
#include <functional>
#include <variant>

#include "chat/ChatAttachment.h"

class QWidget;

struct AttachmentError {
  QString message;
  bool operator==(const AttachmentError&) const = default;
};
using AttachmentOutcome = std::variant<ChatAttachment, AttachmentError>;

namespace ChatAttachments {

inline constexpr qsizetype kTextCap = 60000;

bool isImageExtension(const QString& lowerExtension);
// Text, else a picture, else a file from the clipboard. The completion runs once on the main
// thread: at once for content in memory (this program's own copy), otherwise once the program
// holding the clipboard has answered, or has let its short time pass ("The program holding the
// clipboard does not answer.").
void fromClipboard(std::function<void(AttachmentOutcome)> completion);
AttachmentOutcome fromFile(const QString& path);
// The screen beneath the window (the window and the program's other windows are left out). The
// completion runs once on the main thread; at once for the failures that need no capture.
void captureScreen(QWidget* beneath, std::function<void(AttachmentOutcome)> completion);
// Under the control channel, an image file stands in for a capture.
AttachmentOutcome fixtureScreenshot(const QString& path);
AttachmentOutcome prepareImage(const QImage& image, const QString& name, ChatAttachment::Source source);
// The image with its longer side at most 2048 pixels (the image itself when it is smaller).
QImage resized(const QImage& image, qreal scale);
// The question with the attachments folded in; the question alone without attachments.
QString compose(const QString& question, const QList<ChatAttachment>& attachments);
// Removes the prepared image files of the attachments.
void discard(const QList<ChatAttachment>& attachments);
// The folder of this run's prepared images (made at the first preparation).
QString folder();

}  // namespace ChatAttachments

namespace ChatAttachmentText {
QString sourceName(ChatAttachment::Source source);
// "Clipboard (clipboard, 12 characters)", "Screenshot (screenshot, image)".
QString summary(const ChatAttachment& attachment);
}  // namespace ChatAttachmentText
