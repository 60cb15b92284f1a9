// Message boxes, routed to whichever front end is running: the command line
// writes them to stderr, a windowed front end installs its own dialog.
#pragma once

namespace platform {

enum class MessageBoxIcon { None, Error, Warning, Information, Question };

// Buttons the box offers; the result names the button chosen.
enum class MessageBoxButtons { Ok, OkCancel, YesNo };
enum class MessageBoxResult { Ok, Cancel, Yes, No };

using MessageBoxHandler = MessageBoxResult (*)(const char* text, const char* caption,
                                                MessageBoxIcon icon, MessageBoxButtons buttons);

// Shows a message box through the installed handler. Without one, the text goes
// to stderr as "caption: text" and the result is the first button.
MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon,
                                MessageBoxButtons buttons = MessageBoxButtons::Ok);

// Installs the front end's handler (null restores stderr); returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace platform
