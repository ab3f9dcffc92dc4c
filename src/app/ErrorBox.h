// The program's standard error box: the one way an error reaches the user.
#pragma once

#include <QString>

namespace quorvel {

// The application title, also the caption of the main window and of the standard error box.
inline constexpr char16_t kApplicationTitle[] = u"Quorvel";

// The message as the box shows it: a final "." added when it does not end in one.
QString standardErrorText(const QString &message);

// Modal box: the message, the application title as caption, an error icon and OK.
void showStandardError(const QString &message);

// Text of an exception of any kind that may leave a handler.
QString describeCurrentException();

} // namespace quorvel
