/*
 * Gives each thread a queue of Message values, created on first use and listed by thread id in a
 * process-wide registry so other threads can post to it. Posting locks the queue, appends the
 * message and wakes one waiter. GetMessage blocks until a message arrives, while PeekMessage does
 * not wait. A thread_local owner drops the registry entry when the thread ends, and shared_ptr
 * keeps a queue alive for a poster that found it just before.
 */
#include "platform/MessageQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Message> messages;
};

// The registry of live queues by thread id: process-wide like the system's own.
struct Registry {
  std::mutex mutex;
  std::map<ThreadId, std::shared_ptr<Queue>> queues;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: threads may outlive statics
  return *registry;
}

std::shared_ptr<Queue> FindQueue(ThreadId thread) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.queues.find(thread);
  // Returns a shared reference, so the queue outlives the registry lock and any removal that
  // follows.
  return it == r.queues.end() ? nullptr : it->second;
}

// Removes the thread's queue when the thread ends.
struct QueueOwner {
  std::shared_ptr<Queue> queue;
  ~QueueOwner() {
    if (queue) DestroyThreadQueue();
  }
};

thread_local QueueOwner tlsQueue;

Queue& OwnQueue() {
  if (!tlsQueue.queue) {
    auto queue = std::make_shared<Queue>();
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    // Registered under the registry lock before first use, so a later PostThreadMessage to this id
    // finds it.
    r.queues[CurrentThreadId()] = queue;
    tlsQueue.queue = queue;
  }
  return *tlsQueue.queue;
}

void Push(Queue& q, const Message& msg) {
  {
    std::lock_guard<std::mutex> guard(q.mutex);
    q.messages.push_back(msg);
  }
  // Notified after the lock is released, so the woken thread does not block on it again.
  q.ready.notify_one();
}

}  // namespace

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<Queue> q = FindQueue(thread);
  if (!q) return false;
  Push(*q, Message{nullptr, message, wParam, lParam});
  return true;
}

bool PostWindowMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Always goes to the caller's own queue, never another thread's.
  Push(OwnQueue(), Message{window, message, wParam, lParam});
  return true;
}

bool GetMessage(Message& msg) {
  Queue& q = OwnQueue();
  std::unique_lock<std::mutex> lock(q.mutex);
  q.ready.wait(lock, [&q] { return !q.messages.empty(); });
  msg = q.messages.front();
  q.messages.pop_front();
  // The quit message is taken off the queue like any other; false only tells the loop to stop.
  return msg.message != kQuitMessage;
}

bool PeekMessage(Message& msg) {
  Queue& q = OwnQueue();
  std::lock_guard<std::mutex> guard(q.mutex);
  if (q.messages.empty()) return false;
  msg = q.messages.front();
  q.messages.pop_front();
  return true;
}

void PostQuitMessage(int exitCode) {
  Push(OwnQueue(), Message{nullptr, kQuitMessage, static_cast<uintptr_t>(exitCode), 0});
}

intptr_t DispatchMessage(const Message& msg) {
  // Thread messages have no window to go to, so they give 0.
  if (msg.window == nullptr) return 0;
  return msg.window->OnWindowMessage(msg.message, msg.wParam, msg.lParam);
}

void CreateThreadQueue() { OwnQueue(); }

void DestroyThreadQueue() {
  if (!tlsQueue.queue) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.queues.find(CurrentThreadId());
  // Erases the entry only when it holds this thread's own queue, so an entry that another queue
  // registered under the same id stays.
  if (it != r.queues.end() && it->second == tlsQueue.queue) r.queues.erase(it);
  tlsQueue.queue.reset();
}

}  // namespace platform
