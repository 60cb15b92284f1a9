/*
 * Provides the default handler behaviour and the loop that drives it. RunMessageLoop takes each
 * message and lets the registered windows veto it through PreTranslate. It then hands window
 * messages to the platform's dispatch and thread messages to OnMessage.
 */
#include "foundation/GWinMessageHandler.h"

bool GWinMessageHandler::PostMessage(uint32_t, uintptr_t, intptr_t) { return false; }

bool GWinMessageHandler::PreTranslate(platform::Message& msg) {
  GLockGuard hold(windows_);
  // Count is read each time: a window may unregister itself from here.
  for (int32_t i = 0; i < windows_.Count(); ++i) {
    if (!windows_[i]->PreTranslateMessage(msg)) return false;
  }
  return true;
}

void GWinMessageHandler::OnMessage(uint32_t, uintptr_t, intptr_t) {}

void GWinMessageHandler::DispatchThreadMessage(const platform::Message& msg) {
  OnMessage(msg.message, msg.wParam, msg.lParam);
}

bool GWinMessageHandler::AddWindow(platform::Window* window) {
  GLockGuard hold(windows_);
  // Registering a window twice succeeds without adding it again.
  if (windows_.IndexOf(window) >= 0) return true;
  return windows_.Add(window) >= 0;
}

bool GWinMessageHandler::RemoveWindow(platform::Window* window) {
  GLockGuard hold(windows_);
  // An unregistered window gives IndexOf -1, which RemoveAt refuses, hence false.
  return windows_.RemoveAt(windows_.IndexOf(window));
}

int32_t GWinMessageHandler::RunMessageLoop() {
  platform::Message msg;
  while (platform::GetMessage(msg)) {
    if (!PreTranslate(msg)) continue;
    if (msg.window != nullptr) {
      platform::DispatchMessage(msg);
    } else {
      DispatchThreadMessage(msg);
    }
  }
  return static_cast<int32_t>(msg.wParam);
}
