/*
 * Routes message boxes to a handler that a front end installs; the handler is held in an atomic so
 * any thread can swap or read it.
 */
#include "platform/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {
std::atomic<MessageBoxHandler> currentHandler{nullptr};
}

MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon,
                                MessageBoxButtons buttons) {
  MessageBoxHandler handler = currentHandler.load();
  if (handler != nullptr) return handler(text, caption, icon, buttons);
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  // Without a handler nobody can answer, so the first button is taken: Yes for YesNo, Ok
  // otherwise.
  return buttons == MessageBoxButtons::YesNo ? MessageBoxResult::Yes : MessageBoxResult::Ok;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return currentHandler.exchange(handler);
}

}  // namespace platform
