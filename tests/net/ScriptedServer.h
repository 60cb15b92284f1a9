#pragma once

// A tiny TCP server on 127.0.0.1 for what no real server does on request:
// malformed replies, dropped connections, odd SOCKS replies. It accepts one
// connection and plays a script of steps; after the last step it reads until
// the client closes (unless the script closed first). Everything the client
// sent is recorded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackListener.h"

namespace orbel::test {

class ScriptedServer {
 public:
  ScriptedServer() {
    listener_ = OpenLoopbackListener(port_);
  }

  ~ScriptedServer() { Stop(); }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // 0 when the server could not listen.
  uint16_t Port() const { return port_; }

  // Script steps.
  ScriptedServer& Send(std::string bytes) { return Add(Step::kSend, std::move(bytes), 0); }
  // Sends the bytes one write per byte, so line ends fall between reads.
  ScriptedServer& Drip(std::string bytes) { return Add(Step::kDrip, std::move(bytes), 0); }
  // Reads one line (up to LF) and records it without its CR LF.
  ScriptedServer& Expect() { return Add(Step::kLine, {}, 0); }
  // Expect(), and counts in EarlyLines() when more bytes had already come
  // with or right after that line (a command sent before this one's reply).
  ScriptedServer& ExpectAlone() { return Add(Step::kLineAlone, {}, 0); }
  ScriptedServer& ExpectLines(size_t count) {
    for (size_t i = 0; i < count; ++i) Expect();
    return *this;
  }
  // Reads exactly count bytes.
  ScriptedServer& ExpectBytes(size_t count) { return Add(Step::kBytes, {}, count); }
  // Closes the connection; later steps are not played.
  ScriptedServer& Close() { return Add(Step::kClose, {}, 0); }

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }

  // Waits for the script to end (the client must close, or the script).
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // Ends a conversation the client left open, then waits.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
      if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    }
    Join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

  // What the client sent (read these after Join or Stop).
  std::string Received() const {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  size_t EarlyLines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return earlyLines_;
  }

 private:
  struct Step {
    enum Kind { kSend, kDrip, kLine, kLineAlone, kBytes, kClose } kind;
    std::string data;
    size_t count;
  };

  ScriptedServer& Add(Step::Kind kind, std::string data, size_t count) {
    steps_.push_back(Step{kind, std::move(data), count});
    return *this;
  }

  bool ReadByte(char& byte) {
    if (pendingAt_ < pending_.size()) {
      byte = pending_[pendingAt_++];
      return true;
    }
    char buffer[4096];
    ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.assign(buffer, static_cast<size_t>(n));
    pendingAt_ = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      received_.append(buffer, static_cast<size_t>(n));
    }
    byte = pending_[pendingAt_++];
    return true;
  }

  bool SendAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void Run() {
    int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (accepted < 0) return;
      connection_ = accepted;
      if (stopping_) ::shutdown(connection_, SHUT_RDWR);
    }
    bool open = true;
    for (const Step& step : steps_) {
      if (step.kind == Step::kClose) {
        open = false;
        break;
      }
      if (step.kind == Step::kSend) {
        if (!SendAll(step.data)) break;
      } else if (step.kind == Step::kDrip) {
        int on = 1;
        ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        bool sent = true;
        for (char byte : step.data) sent = sent && SendAll(std::string(1, byte));
        if (!sent) break;
      } else if (step.kind == Step::kLine || step.kind == Step::kLineAlone) {
        std::string line;
        char byte = 0;
        bool ok = false;
        while (ReadByte(byte)) {
          if (byte == '\n') {
            ok = true;
            break;
          }
          line += byte;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!ok) break;
        char more = 0;
        const bool early = step.kind == Step::kLineAlone &&
                           (pendingAt_ < pending_.size() || ::recv(connection_, &more, 1, MSG_PEEK | MSG_DONTWAIT) > 0);
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(line);
        if (early) ++earlyLines_;
      } else {
        char byte = 0;
        size_t got = 0;
        while (got < step.count && ReadByte(byte)) ++got;
        if (got < step.count) break;
      }
    }
    if (open) {
      char byte = 0;
      while (ReadByte(byte)) {
      }
    }
    std::lock_guard<std::mutex> hold(lock_);
    ::close(connection_);
    connection_ = -1;
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<Step> steps_;
  std::thread thread_;
  mutable std::mutex lock_;
  bool stopping_ = false;
  int connection_ = -1;
  std::string received_;
  std::vector<std::string> lines_;
  size_t earlyLines_ = 0;
  std::string pending_;
  size_t pendingAt_ = 0;
};

// Waits until thread `tid` of this process sleeps in the kernel (blocked in a
// call), for at most about five seconds. Used to abort a read while it is
// really blocked; a test must hold whether or not that state was reached.
inline bool WaitUntilBlocked(int tid) {
  for (int i = 0; i < 5000; ++i) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Starts socket.Receive on a thread, aborts the socket once that read is
// blocked, and returns what the read returned.
template <typename Socket>
uint32_t ReceiveAbortedWhileBlocked(Socket& socket) {
  std::atomic<int> readerTid{0};
  uint32_t code = 0;
  std::thread reader([&] {
    readerTid = static_cast<int>(::gettid());
    char buffer[64];
    uint32_t received = 0;
    code = socket.Receive(buffer, sizeof buffer, received);
  });
  while (readerTid == 0) std::this_thread::yield();
  WaitUntilBlocked(readerTid);
  socket.Abort();
  reader.join();
  return code;
}

}  // namespace orbel::test
