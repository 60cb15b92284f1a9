// One running Orbel per configuration folder. The running instance listens on
// a Unix-domain socket inside the configuration folder (a folder only its
// owner can enter; the socket itself owner-only) and accepts connections from
// its own user id only. A second start connects, reads the instance's answer
// (0x01020304 and its process id) and hands over its arguments, or a
// one-shot `orbel check`, which the instance runs and answers.
//
// Every message is a frame: one type byte, a 32-bit little-endian length and
// that many bytes. Each side bounds the lengths it accepts and drops a peer
// that sends anything else.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/GString.h"

namespace instance {

constexpr const char* kSocketName = "Orbel.socket";
// Serialises start-ups on one configuration folder.
constexpr const char* kStartupLockName = "Orbel.starting";
constexpr uint32_t kAnswer = 0x01020304;
constexpr uint32_t kStartupWaitMs = 500;

// Frame types.
constexpr uint8_t kIdentity = 'I';   // instance -> caller: kAnswer, pid (two uint32)
constexpr uint8_t kArguments = 'A';  // caller -> instance: quoted arguments + NUL
constexpr uint8_t kDone = 'K';       // instance -> caller: arguments handled
constexpr uint8_t kCheck = 'C';      // caller -> instance: quoted mailbox names + NUL
constexpr uint8_t kCheckResult = 'R';  // instance -> caller: int32 status, report text
constexpr uint8_t kRefused = 'E';    // instance -> caller: why a request was refused

constexpr uint32_t kMaxRequest = 32 * 1024;
constexpr uint32_t kMaxReport = 16 * 1024 * 1024;
constexpr uint32_t kMaxRefusal = 4096;

// The arguments, each wrapped in double quotes, joined by single spaces. A
// double quote or a backslash inside an argument is written with a backslash
// before it, so no argument can end early or add one.
std::string JoinQuotedArguments(const std::vector<std::string>& arguments);
// The reverse; false (arguments unchanged) for any text JoinQuotedArguments
// does not make, or for more than maxCount arguments.
bool SplitQuotedArguments(const std::string& text, std::vector<std::string>& arguments, size_t maxCount = 4096);

std::string EncodeFrame(uint8_t type, const std::string& payload);

// Collects bytes until a whole frame is there.
class FrameReader {
 public:
  enum Result { kMore, kFrame, kBad };
  // maxPayload(type) gives the longest payload allowed for a type, or -1 for
  // a type that is not allowed at all.
  explicit FrameReader(std::function<int64_t(uint8_t type)> maxPayload) : maxPayload_(std::move(maxPayload)) {}
  void Append(const char* bytes, size_t count) { buffer_.append(bytes, count); }
  // kFrame fills type and payload and drops the frame from the buffer.
  Result Next(uint8_t& type, std::string& payload);
  size_t Buffered() const { return buffer_.size(); }

 private:
  std::function<int64_t(uint8_t)> maxPayload_;
  std::string buffer_;
  bool bad_ = false;
};

// Whether a peer with these credentials may talk to an instance run by self.
bool CredentialAllowed(const struct ucred& peer, uid_t self);
// The same for a connected socket (SO_PEERCRED).
bool PeerAllowed(int fd, uid_t self, uid_t* peerUid = nullptr);

// The socket's address. A folder path too long for sun_path is reached
// through a descriptor of the folder (/proc/self/fd/N), which the object keeps
// open while it lives.
class SocketAddress {
 public:
  SocketAddress() = default;
  ~SocketAddress();
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  // folder ends with "/". False when the folder cannot be reached.
  bool Set(const char* folder);
  const char* Path() const { return path_.c_str(); }
  const struct sockaddr* Address() const { return reinterpret_cast<const struct sockaddr*>(&storage_); }
  socklen_t Length() const { return length_; }

 private:
  int folderFd_ = -1;
  std::string path_;
  struct sockaddr_storage storage_ {};
  socklen_t length_ = 0;
};

// The caller's side, with blocking calls bounded by time-outs.
class InstanceClient {
 public:
  enum class Probe {
    kNone,      // no socket, or nobody listening on it (left by a run that ended)
    kFound,     // an instance answered
    kNoAnswer,  // something listens but did not answer as an instance
  };
  InstanceClient() = default;
  ~InstanceClient() { Close(); }
  InstanceClient(const InstanceClient&) = delete;
  InstanceClient& operator=(const InstanceClient&) = delete;

  // Connects to the instance of folder (ending with "/") and reads its answer.
  Probe Connect(const char* folder, int timeoutMs);
  pid_t InstancePid() const { return pid_; }

  // Hands the arguments over and waits until the instance handled them.
  bool SendArguments(const std::vector<std::string>& arguments, int timeoutMs, GString& error);
  // Asks the instance to check the named mailboxes (all when empty) and
  // waits for the outcome without a time-out: a check takes what it takes.
  bool RunCheck(const std::vector<std::string>& names, int& status, std::string& report, GString& error);
  void Close();

 private:
  bool Send(uint8_t type, const std::string& payload, int timeoutMs, GString& error);
  // Waits for one frame; timeoutMs < 0 waits as long as the peer is there.
  bool Receive(uint8_t& type, std::string& payload, int timeoutMs, GString& error);

  int fd_ = -1;
  pid_t pid_ = 0;
  std::unique_ptr<FrameReader> reader_;
};

// The running instance's side, on the main thread's Qt event loop. A request
// is handled when the loop runs; one request per connection.
class InstanceServer {
 public:
  using Reply = std::function<void(int status, const std::string& report)>;
  struct Handlers {
    std::function<void(const std::vector<std::string>& arguments)> arguments;
    // reply may be called at once or later, on the main thread, once.
    std::function<void(const std::vector<std::string>& names, Reply reply)> check;
  };

  explicit InstanceServer(Handlers handlers);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Listens in folder (ending with "/"). Whatever is at the socket's path is
  // replaced: the caller holds the folder's lock, so no live instance owns it.
  bool Listen(const char* folder, GString& error);
  // Stops listening, drops the connections and removes the socket file.
  void Close();
  bool IsListening() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace instance
