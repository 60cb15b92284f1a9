// A TCP relay on 127.0.0.1 between a client and a real server that stops
// passing data at a chosen point, so a test knows exactly where the client
// waits: either from a command line of the client on (that line and what
// follows never reach the server), or a set number of bytes into the
// server's answer to a command. WaitHeld tells when the hold has begun.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace clitest {

class HoldingRelay {
 public:
  // holdCommand: the client's line (without CR LF) from which nothing goes
  // on to the server. replyCommand and replyBytes: after the client's line
  // replyCommand, only replyBytes more bytes of the server go on to the
  // client. Either may be empty.
  HoldingRelay(uint16_t serverPort, std::string holdCommand, std::string replyCommand = "", size_t replyBytes = 0)
      : serverPort_(serverPort),
        holdCommand_(std::move(holdCommand)),
        replyCommand_(std::move(replyCommand)),
        replyBytes_(replyBytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~HoldingRelay() {
    if (stop_[1] >= 0) {
      const char byte = 0;
      [[maybe_unused]] const ssize_t n = ::write(stop_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  HoldingRelay(const HoldingRelay&) = delete;
  HoldingRelay& operator=(const HoldingRelay&) = delete;

  // 0 when the relay could not listen.
  uint16_t Port() const { return port_; }

  // The server's capability list loses PIPELINING (same length, so counted
  // replies stay exact): the client then waits for each reply before its
  // next command, and a hold stops it at a known message.
  void HidePipelining() { hidePipelining_ = true; }

  // Waits until the hold has begun; false when it did not within a minute
  // (the client never got there) or the client went away first.
  bool WaitHeld() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::minutes(1), [this] { return held_ || ended_; }) && held_;
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  static bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void Held() {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = true;
    changed_.notify_all();
  }

  // The client's bytes: whole lines go on until the hold line.
  bool FromClient(int server, const char* data, size_t size) {
    if (holding_) return true;
    lineBuffer_.append(data, size);
    size_t end;
    while (!holding_ && (end = lineBuffer_.find('\n')) != std::string::npos) {
      std::string line = lineBuffer_.substr(0, end + 1);
      lineBuffer_.erase(0, end + 1);
      std::string command = line.substr(0, line.find_first_of("\r\n"));
      if (!holdCommand_.empty() && command == holdCommand_) {
        holding_ = true;
        Held();
        break;
      }
      if (!SendAll(server, line.data(), line.size())) return false;
      if (!replyCommand_.empty() && command == replyCommand_) replyLeft_ = static_cast<long>(replyBytes_);
    }
    return true;
  }

  // The server's bytes: all of them, or up to the counted part of an answer.
  bool FromServer(int client, const char* data, size_t size) {
    if (replyLeft_ == 0) return true;
    std::string edited;
    if (hidePipelining_) {
      edited.assign(data, size);
      for (size_t at = 0; (at = edited.find("PIPELINING", at)) != std::string::npos;) edited.replace(at, 10, "X-PIPELINE");
      data = edited.data();
    }
    if (replyLeft_ > 0 && static_cast<long>(size) >= replyLeft_) {
      const size_t part = static_cast<size_t>(replyLeft_);
      replyLeft_ = 0;
      if (!SendAll(client, data, part)) return false;
      Held();
      return true;
    }
    if (replyLeft_ > 0) replyLeft_ -= static_cast<long>(size);
    return SendAll(client, data, size);
  }

  void Run() {
    pollfd waitAccept[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    int client = -1;
    int server = -1;
    if (::poll(waitAccept, 2, -1) > 0 && waitAccept[0].revents != 0) {
      client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = Loopback(serverPort_);
      if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(server);
        server = -1;
      }
    }
    while (client >= 0 && server >= 0) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[2].revents != 0) break;
      char buffer[16384];
      if (fds[0].revents != 0) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || !FromClient(server, buffer, static_cast<size_t>(n))) break;
      }
      if (fds[1].revents != 0) {
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0 || !FromServer(client, buffer, static_cast<size_t>(n))) break;
      }
    }
    for (int fd : {client, server}) {
      if (fd >= 0) ::close(fd);
    }
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = true;
    changed_.notify_all();
  }

  std::atomic<bool> hidePipelining_{false};
  uint16_t serverPort_;
  std::string holdCommand_;
  std::string replyCommand_;
  size_t replyBytes_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  // Relay thread only.
  std::string lineBuffer_;
  bool holding_ = false;
  long replyLeft_ = -1;  // -1: no limit; 0: the rest is held back
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  bool ended_ = false;
};

}  // namespace clitest
