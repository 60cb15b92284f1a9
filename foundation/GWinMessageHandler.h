// GWinMessageHandler: receives the messages of a message loop. Registered
// windows get the first look at each message (PreTranslate); thread messages
// then reach OnMessage through DispatchThreadMessage.
#pragma once

#include <cstdint>

#include "foundation/GVector.h"
#include "platform/MessageQueue.h"

class GWinMessageHandler {
 public:
  GWinMessageHandler() = default;
  virtual ~GWinMessageHandler() = default;

  // Posts a message to the handler's thread; false when it could not be
  // posted. A handler without a thread of its own has nowhere to post to.
  virtual bool PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Hands the message to each registered window in order and stops at the
  // first whose PreTranslateMessage returns false (it consumed the message);
  // returns false then, true when every window let it through. The window
  // list stays locked meanwhile, so a window cannot be removed from another
  // thread while it is being asked.
  virtual bool PreTranslate(platform::Message& msg);
  // A thread message; nothing by default.
  virtual void OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Calls OnMessage with the record's message, wParam and lParam.
  virtual void DispatchThreadMessage(const platform::Message& msg);

  // Registers a window for PreTranslate (once); false when out of memory.
  bool AddWindow(platform::Window* window);
  // Unregisters a window; false when it was not registered.
  bool RemoveWindow(platform::Window* window);

 protected:
  // Runs the calling thread's message loop until the quit message and
  // returns its exit code (the quit message's wParam).
  int32_t RunMessageLoop();

  GVector<platform::Window*> windows_;
};
