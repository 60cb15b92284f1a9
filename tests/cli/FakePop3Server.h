// A small POP3 server on 127.0.0.1 for what no real server does on request:
// refusing QUIT, or dropping the connection when QUIT arrives. It serves one
// connection after another from a maildrop kept in memory, and, as RFC 1939
// says, deletes the messages marked by DELE only when it answers QUIT "+OK".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackListener.h"

namespace clitest {

using orbel::test::OpenLoopbackListener;

// One background thread accepts connections and serves them one at a time. lock_ guards maildrop_,
// quit_, connection_ and stopping_, which the test thread and that thread share. pending_ and each
// session's marks are touched only by the serving thread.
class FakePop3Server {
 public:
  enum class Quit { kConfirm, kRefuse, kDrop };
  struct Message {
    std::string uid;
    std::string text;  // header and body, lines ending in CR LF
  };

  explicit FakePop3Server(std::vector<Message> maildrop) : maildrop_(std::move(maildrop)) {
    listener_ = OpenLoopbackListener(port_);
    // The serving thread starts only when port_ is nonzero after the listener opens. Otherwise
    // nothing is served, and the destructor finds no joinable thread.
    if (port_ == 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  // Shutting down both sockets wakes the thread wherever it is blocked, in accept4 or in recv, so
  // the join returns. The listener is closed only after the join, so the thread never uses a
  // descriptor that has already been closed.
  ~FakePop3Server() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
      if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  FakePop3Server(const FakePop3Server&) = delete;
  FakePop3Server& operator=(const FakePop3Server&) = delete;

  // 0 when the server could not listen.
  uint16_t Port() const { return port_; }

  // How the next sessions answer QUIT.
  void SetQuit(Quit quit) {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = quit;
  }
  // The unique ids of the messages the maildrop holds now.
  std::vector<std::string> Uids() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> uids;
    for (const Message& m : maildrop_) uids.push_back(m.uid);
    return uids;
  }

 private:
  void Run() {
    for (;;) {
      const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      {
        std::lock_guard<std::mutex> hold(lock_);
        // stopping_ is checked under the lock after each accept. A connection accepted while the
        // server is stopping is closed unserved.
        if (accepted < 0 || stopping_) {
          if (accepted >= 0) ::close(accepted);
          return;
        }
        // connection_ is set under the lock so the destructor can shut down the session in
        // progress.
        connection_ = accepted;
      }
      Serve();
      std::lock_guard<std::mutex> hold(lock_);
      ::close(connection_);
      connection_ = -1;
    }
  }

  // Bytes after a newline stay in pending_ for the next call. One trailing CR is stripped from the
  // line. It returns false on end of stream or error, and a partial last line is dropped.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      char buffer[4096];
      const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Message text as multi-line data: dot-stuffed, ended by ".", at most
  // lines body lines when lines >= 0.
  static std::string Data(const std::string& text, long lines) {
    std::string data = "+OK\r\n";
    bool inBody = false;
    long bodyLines = 0;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 2;
      if (inBody && lines >= 0 && bodyLines++ >= lines) break;
      if (!inBody && line.empty()) inBody = true;
      // Any line that starts with '.' gets one more '.', so the client never mistakes it for the
      // terminating line.
      data += (line.rfind('.', 0) == 0 ? "." : "") + line + "\r\n";
    }
    return data + ".\r\n";
  }

  void Serve() {
    pending_.clear();
    std::vector<bool> deleted;
    Quit quit;
    {
      std::lock_guard<std::mutex> hold(lock_);
      deleted.assign(maildrop_.size(), false);
      quit = quit_;
    }
    // A copy: the session sees the maildrop as it was when it began.
    const std::vector<Message> drop = [this] {
      std::lock_guard<std::mutex> hold(lock_);
      return maildrop_;
    }();
    // Non-numeric arguments give 0 from strtol, just as out-of-range or already-marked numbers do.
    // Every command that uses this lambda answers those with -ERR.
    auto number = [&](const std::string& arg) -> long {
      const long n = std::strtol(arg.c_str(), nullptr, 10);
      return n >= 1 && n <= static_cast<long>(drop.size()) && !deleted[static_cast<size_t>(n - 1)] ? n : 0;
    };
    if (!Send("+OK fake POP3 server ready\r\n")) return;
    std::string line;
    while (ReadLine(line)) {
      const std::string verb = line.substr(0, line.find(' '));
      const std::string rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
      std::string reply;
      if (verb == "USER" || verb == "PASS" || verb == "NOOP") {
        reply = "+OK\r\n";
      } else if (verb == "STAT") {
        size_t count = 0;
        size_t octets = 0;
        for (size_t i = 0; i < drop.size(); ++i) {
          if (!deleted[i]) {
            ++count;
            octets += drop[i].text.size();
          }
        }
        reply = "+OK " + std::to_string(count) + " " + std::to_string(octets) + "\r\n";
      } else if ((verb == "LIST" || verb == "UIDL") && rest.empty()) {
        reply = "+OK\r\n";
        for (size_t i = 0; i < drop.size(); ++i) {
          if (deleted[i]) continue;
          reply += std::to_string(i + 1) + " " +
                   (verb == "LIST" ? std::to_string(drop[i].text.size()) : drop[i].uid) + "\r\n";
        }
        reply += ".\r\n";
      } else if (verb == "LIST" || verb == "UIDL") {
        const long n = number(rest);
        const Message* m = n > 0 ? &drop[static_cast<size_t>(n - 1)] : nullptr;
        reply = m == nullptr ? "-ERR no such message\r\n"
                             : "+OK " + std::to_string(n) + " " +
                                   (verb == "LIST" ? std::to_string(m->text.size()) : m->uid) + "\r\n";
      } else if (verb == "TOP" || verb == "RETR") {
        const long n = number(rest);
        // When rest has no space, find returns npos, and npos + 1 wraps to 0. The count is then
        // read from the start of rest.
        const long lines = verb == "TOP" ? std::strtol(rest.c_str() + rest.find(' ') + 1, nullptr, 10) : -1;
        reply = n > 0 ? Data(drop[static_cast<size_t>(n - 1)].text, lines) : "-ERR no such message\r\n";
      } else if (verb == "DELE") {
        const long n = number(rest);
        if (n > 0) deleted[static_cast<size_t>(n - 1)] = true;
        reply = n > 0 ? "+OK deleted\r\n" : "-ERR no such message\r\n";
      } else if (verb == "RSET") {
        deleted.assign(drop.size(), false);
        reply = "+OK\r\n";
      } else if (verb == "QUIT") {
        // With kDrop and kRefuse, maildrop_ is left untouched, so the DELE marks of this session
        // are lost. Run then closes the connection, and the client sees end of stream.
        if (quit == Quit::kDrop) return;
        if (quit == Quit::kRefuse) {
          Send("-ERR cannot remove the deleted messages\r\n");
          return;
        }
        {
          // Only a confirmed QUIT rebuilds maildrop_, and it does so from the session's copy
          // without the marked messages.
          std::lock_guard<std::mutex> hold(lock_);
          std::vector<Message> kept;
          for (size_t i = 0; i < drop.size(); ++i) {
            if (!deleted[i]) kept.push_back(drop[i]);
          }
          maildrop_ = kept;
        }
        Send("+OK bye\r\n");
        return;
      } else {
        reply = "-ERR unknown command\r\n";
      }
      // A failed send ends the session, and the next connection is accepted.
      if (!Send(reply)) return;
    }
  }

  // mutable so the const Uids can lock it.
  mutable std::mutex lock_;
  std::vector<Message> maildrop_;
  Quit quit_ = Quit::kConfirm;
  int listener_ = -1;
  uint16_t port_ = 0;
  int connection_ = -1;
  bool stopping_ = false;
  std::thread thread_;
  // Cleared at the start of each Serve, so bytes left over from one connection never reach the
  // next.
  std::string pending_;
};

}  // namespace clitest
