// Per-thread message queues: the substitute for thread messages and the
// message loop. A thread's queue exists only once the thread has asked for a
// message (GetMessage or PeekMessage), so a post to a thread that has just
// started can fail and must be retried by the poster.
#pragma once

#include <cstdint>

#include "platform/Thread.h"

namespace platform {

class Window;

struct Message {
  Window* window = nullptr;  // null for a thread message
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// The quit message ends a message loop; its wParam is the exit code.
constexpr uint32_t kQuitMessage = 0x0012;
// First number free for the program's own messages.
constexpr uint32_t kUserMessage = 0x0400;

// A window of the front end that a message loop can hand messages to.
class Window {
 public:
  virtual ~Window() = default;
  // Called before dispatch; returns false when the window consumed the message.
  virtual bool PreTranslateMessage(Message& msg) = 0;
  virtual intptr_t OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

// Posts to the queue of thread `thread`. Fails when that thread has no queue
// (it has not waited for a message yet, or it has ended).
bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Posts a message for a window to the calling thread's queue (creating it).
bool PostWindowMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Waits for the next message of the calling thread, creating its queue first.
// Returns false when the message is the quit message (which is still stored).
bool GetMessage(Message& msg);

// Takes the next message without waiting; false when the queue is empty.
bool PeekMessage(Message& msg);

// Posts the quit message to the calling thread.
void PostQuitMessage(int exitCode);

// Hands a window message to its window.
intptr_t DispatchMessage(const Message& msg);

// Creates the calling thread's queue now, as its first wait would. A thread
// that others post to at once calls this before making its id known.
void CreateThreadQueue();

// Drops the calling thread's queue; later posts to it fail. Also done
// automatically when the thread ends.
void DestroyThreadQueue();

}  // namespace platform
