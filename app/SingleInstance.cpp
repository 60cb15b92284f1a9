/*
 * Implements the single-instance channel between a second start and the running instance. Quoting
 * helpers turn an argument list into one text and back, and frames wrap each message in a type
 * byte and a little-endian length. FrameReader rebuilds frames from a byte stream and checks each
 * type's length limit as early as it can. InstanceClient uses a non-blocking socket whose waits go
 * through poll with deadlines: it checks the peer's user id, reads the identity frame, then sends
 * one request and reads one answer. InstanceServer runs on Qt notifiers and keeps each connection
 * under an id: it sends the identity at once, accepts one request within a time-out, and closes
 * the connection once its answer is written.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/File.h"

namespace instance {

namespace {

// Writes the least significant byte first: 258 (0x102) appends the bytes 2, 1, 0, 0.
void PutUint32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The inverse of PutUint32: bytes 2, 1, 0, 0 read back as 258. The caller must make sure in holds
// at least at + 4 bytes.
uint32_t GetUint32(const std::string& in, size_t at) {
  uint32_t value = 0;
  // Going through unsigned char keeps a byte such as 0xFF from sign-extending into the upper bits.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

GString SystemText(const char* what, int code) {
  char buffer[256];
  return GString(what) + ": " + platform::ErrorText(static_cast<uint32_t>(code), buffer, sizeof buffer);
}

// What a caller accepts from an instance.
int64_t CallerLimit(uint8_t type) {
  // A limit of -1 marks each frame type an instance never sends, so FrameReader returns kBad on
  // that frame's first byte. kIdentity is fixed at 8 bytes (two uint32), and kDone carries
  // nothing.
  switch (type) {
    case kIdentity: return 8;
    case kDone: return 0;
    case kCheckResult: return kMaxReport;
    case kRefused: return kMaxRefusal;
    default: return -1;
  }
}

// What an instance accepts from a caller.
int64_t InstanceLimit(uint8_t type) {
  // Only the two request types are accepted, each bounded by kMaxRequest; every other type,
  // including the instance's own answer types, is refused.
  return type == kArguments || type == kCheck ? static_cast<int64_t>(kMaxRequest) : -1;
}

// A request's payload: the quoted words and the terminating zero, nothing else.
bool ParseRequest(const std::string& payload, std::vector<std::string>& words) {
  // The payload must end with one zero byte and hold no other. A payload that is only that zero
  // gives zero words and true, so a check then receives an empty name list.
  if (payload.empty() || payload.back() != 0) return false;
  const std::string text = payload.substr(0, payload.size() - 1);
  if (text.find('\0') != std::string::npos) return false;
  return SplitQuotedArguments(text, words);
}

// Uses the steady clock, which wall-clock changes do not move, so the deadlines built from it only
// count forward.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// {ab, x"y} gives "ab" "x\"y". An empty list gives an empty string, and an empty argument gives
// "".
std::string JoinQuotedArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ' ';
    text += '"';
    for (char c : arguments[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

// Accepts only what JoinQuotedArguments writes: a quoted word, then one space and a quoted word
// for each further word. A backslash escapes only '"' and '\'; anything else after it, a zero
// byte, an unclosed quote, a doubled or trailing space all fail. Words collect in a local vector
// that is moved into arguments only on success. Empty text gives zero words and true.
bool SplitQuotedArguments(const std::string& text, std::vector<std::string>& arguments, size_t maxCount) {
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (!words.empty()) {
      if (text[i] != ' ') return false;
      ++i;
    }
    if (i >= n || text[i] != '"') return false;
    ++i;
    std::string word;
    bool closed = false;
    while (i < n) {
      const char c = text[i++];
      if (c == '\0') return false;
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\') {
        if (i >= n || (text[i] != '"' && text[i] != '\\')) return false;
        word += text[i++];
      } else {
        word += c;
      }
    }
    // The count is checked before each push, so with maxCount 2 a third closed word fails.
    if (!closed || words.size() >= maxCount) return false;
    words.push_back(std::move(word));
  }
  arguments = std::move(words);
  return true;
}

// The type 'K' with an empty payload gives the five bytes 'K', 0, 0, 0, 0.
std::string EncodeFrame(uint8_t type, const std::string& payload) {
  std::string frame;
  frame.reserve(5 + payload.size());
  frame += static_cast<char>(type);
  PutUint32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  return frame;
}

// The type is checked once one byte has arrived and the length once five have, so a refused frame
// fails before its payload is buffered. kBad sticks: after it, bad_ makes every later call return
// kBad. Example with a limit of 8 for 'I': the bytes 'I', 8, 0, 0, 0 and three payload bytes give
// kMore; five more bytes give kFrame, and any bytes behind that frame stay buffered.
FrameReader::Result FrameReader::Next(uint8_t& type, std::string& payload) {
  if (bad_) return kBad;
  if (buffer_.empty()) return kMore;
  const auto t = static_cast<uint8_t>(buffer_[0]);
  const int64_t limit = maxPayload_(t);
  if (limit < 0) {
    bad_ = true;
    return kBad;
  }
  if (buffer_.size() < 5) return kMore;
  const uint32_t length = GetUint32(buffer_, 1);
  if (static_cast<int64_t>(length) > limit) {
    bad_ = true;
    return kBad;
  }
  // buffer_ holds at least 5 bytes here, so the subtraction cannot wrap.
  if (buffer_.size() - 5 < length) return kMore;
  type = t;
  payload = buffer_.substr(5, length);
  buffer_.erase(0, 5 + static_cast<size_t>(length));
  return kFrame;
}

// Only the user id is compared; process and group ids play no part.
bool CredentialAllowed(const struct ucred& peer, uid_t self) { return peer.uid == self; }

bool PeerAllowed(int fd, uid_t self, uid_t* peerUid) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  // Fails when the credentials cannot be read or come back with an unexpected size.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  // Filled before the uid comparison, so it holds the peer's uid even when the peer is refused.
  if (peerUid != nullptr) *peerUid = cred.uid;
  return CredentialAllowed(cred, self);
}

// ---------------------------------------------------------------------------
// SocketAddress

SocketAddress::~SocketAddress() {
  // The descriptor stays open as long as the object because the /proc/self/fd alias in storage_
  // goes through it.
  if (folderFd_ >= 0) ::close(folderFd_);
}

// path_ always holds the real folder plus socket name, for stat and unlink, while the address may
// use a shorter alias. When the name and its terminating zero do not fit sun_path, the folder is
// opened with O_PATH and named as /proc/self/fd/N/ plus the socket name; if even that does not
// fit, Set fails. A second Set first closes the previous descriptor.
bool SocketAddress::Set(const char* folder) {
  if (folderFd_ >= 0) {
    ::close(folderFd_);
    folderFd_ = -1;
  }
  path_ = std::string(folder) + kSocketName;
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::string name = path_;
  if (name.size() >= sizeof address.sun_path) {
    folderFd_ = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) return false;
    name = "/proc/self/fd/" + std::to_string(folderFd_) + "/" + kSocketName;
    if (name.size() >= sizeof address.sun_path) return false;
  }
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  std::memset(&storage_, 0, sizeof storage_);
  std::memcpy(&storage_, &address, sizeof address);
  // Counts the family field, the name and its zero, not the whole of sun_path.
  length_ = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + name.size() + 1);
  return true;
}

// ---------------------------------------------------------------------------
// InstanceClient

void InstanceClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  reader_.reset();
}

// Always resets the connection and pid_ first, so pid_ is nonzero only after kFound. kNone covers
// an unreachable folder, a missing socket file and a refused connection. Any other failure is
// kNoAnswer, including a peer of another user or a wrong identity frame.
InstanceClient::Probe InstanceClient::Connect(const char* folder, int timeoutMs) {
  Close();
  pid_ = 0;
  SocketAddress address;
  if (!address.Set(folder)) return Probe::kNone;
  struct stat st;
  if (::stat(address.Path(), &st) != 0) return Probe::kNone;
  // Non-blocking: a peer that accepts but never writes cannot stall the caller, because each wait
  // is a poll bounded by the deadline.
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return Probe::kNoAnswer;
  if (::connect(fd_, address.Address(), address.Length()) != 0) {
    const int code = errno;
    Close();
    // Refused: a socket nobody listens on any more, or not a socket at all.
    if (code == ECONNREFUSED || code == ENOENT || code == ENOTSOCK) return Probe::kNone;
    return Probe::kNoAnswer;
  }
  // The other end must be our own user's too: a socket planted by someone
  // else would otherwise receive what we hand over.
  if (!PeerAllowed(fd_, ::geteuid())) {
    Close();
    return Probe::kNoAnswer;
  }
  // Created only after the peer check. With CallerLimit, an identity longer than 8 bytes fails
  // before it is buffered.
  reader_ = std::make_unique<FrameReader>(&CallerLimit);
  uint8_t type = 0;
  std::string payload;
  GString error;
  if (!Receive(type, payload, timeoutMs, error) || type != kIdentity || payload.size() != 8 ||
      GetUint32(payload, 0) != kAnswer) {
    Close();
    return Probe::kNoAnswer;
  }
  pid_ = static_cast<pid_t>(GetUint32(payload, 4));
  return Probe::kFound;
}

// Loops until the whole frame is out. On EAGAIN it polls for writability against a deadline fixed
// at entry, so timeoutMs covers the whole frame, not each chunk. MSG_NOSIGNAL makes a closed peer
// an EPIPE error instead of a SIGPIPE.
bool InstanceClient::Send(uint8_t type, const std::string& payload, int timeoutMs, GString& error) {
  if (fd_ < 0) {
    error = "not connected";
    return false;
  }
  const std::string frame = EncodeFrame(type, payload);
  size_t sent = 0;
  const int64_t deadline = MonotonicMs() + timeoutMs;
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      error = SystemText("send", errno);
      return false;
    }
    const int64_t left = deadline - MonotonicMs();
    struct pollfd p = {fd_, POLLOUT, 0};
    if (left <= 0 || (::poll(&p, 1, static_cast<int>(left)) == 0)) {
      error = "timed out";
      return false;
    }
  }
  return true;
}

// Frames already buffered are handed out before anything more is read, so a frame that arrived
// together with an earlier one is not lost. With timeoutMs < 0 poll waits without limit. Otherwise
// each poll waits only what is left of the deadline, and a poll that returns 0 loops back to the
// deadline check.
bool InstanceClient::Receive(uint8_t& type, std::string& payload, int timeoutMs, GString& error) {
  if (fd_ < 0 || reader_ == nullptr) {
    error = "not connected";
    return false;
  }
  const int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    switch (reader_->Next(type, payload)) {
      case FrameReader::kFrame: return true;
      case FrameReader::kBad: error = "a malformed answer"; return false;
      case FrameReader::kMore: break;
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0) {
        error = "timed out";
        return false;
      }
      wait = static_cast<int>(left);
    }
    struct pollfd p = {fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      error = SystemText("poll", errno);
      return false;
    }
    if (ready == 0) continue;
    // A frame larger than one recv is assembled by the reader over several reads.
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      reader_->Append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      error = "the connection was closed";
      return false;
    } else if (errno != EINTR && errno != EAGAIN) {
      error = SystemText("recv", errno);
      return false;
    }
  }
}

bool InstanceClient::SendArguments(const std::vector<std::string>& arguments, int timeoutMs, GString& error) {
  std::string payload = JoinQuotedArguments(arguments);
  payload += '\0';
  // Counts the same bytes the instance bounds with kMaxRequest, so an oversized request fails here
  // and is never sent.
  if (payload.size() > kMaxRequest) {
    error = "the arguments are too long";
    return false;
  }
  // The same timeoutMs applies separately to sending and to waiting for kDone.
  if (!Send(kArguments, payload, timeoutMs, error)) return false;
  uint8_t type = 0;
  std::string answer;
  if (!Receive(type, answer, timeoutMs, error)) return false;
  if (type == kDone) return true;
  // A refusal's payload is the instance's reason, used as the error up to its first zero byte.
  error = type == kRefused ? GString(answer.c_str()) : GString("an unexpected answer");
  return false;
}

bool InstanceClient::RunCheck(const std::vector<std::string>& names, int& status, std::string& report,
                              GString& error) {
  std::string payload = JoinQuotedArguments(names);
  payload += '\0';
  if (payload.size() > kMaxRequest) {
    error = "the mailbox names are too long";
    return false;
  }
  // Sending is bounded by 3 seconds, but the answer is awaited without a time-out.
  if (!Send(kCheck, payload, 3000, error)) return false;
  uint8_t type = 0;
  std::string answer;
  if (!Receive(type, answer, -1, error)) return false;
  if (type == kRefused) {
    error = answer.c_str();
    return false;
  }
  if (type != kCheckResult || answer.size() < 4) {
    error = "an unexpected answer";
    return false;
  }
  // The first four bytes are the status as a little-endian int32; the rest of the payload is the
  // report.
  status = static_cast<int32_t>(GetUint32(answer, 0));
  report = answer.substr(4);
  return true;
}

// ---------------------------------------------------------------------------
// InstanceServer

namespace {

// Both the listen backlog and the most connections kept open at once; connections beyond it are
// closed right after accept.
constexpr int kMaxConnections = 16;
// A caller has this long to send its request, and then to read the answer.
constexpr int kRequestTimeoutMs = 10000;
// Runs from the moment the answer is queued. While a check is running, no timer is active on the
// connection.
constexpr int kAnswerTimeoutMs = 60000;

}  // namespace

// Callbacks never hold a Connection pointer: they look the connection up by id each time, and all
// Qt objects hang off context.
struct InstanceServer::Impl {
  // The notifiers and the timer belong to context, not to this struct, and Drop deletes them
  // later. out holds the encoded bytes not yet sent.
  struct Connection {
    int fd = -1;
    QSocketNotifier* readable = nullptr;
    QSocketNotifier* writable = nullptr;
    QTimer* deadline = nullptr;
    FrameReader reader{&InstanceLimit};
    std::string out;
    bool requested = false;   // one request per connection
    // Set when the answer is queued; Write drops the connection once out is empty.
    bool closeAfterWrite = false;
  };

  Handlers handlers;
  int listenFd = -1;
  QSocketNotifier* listenNotifier = nullptr;
  std::string socketPath;  // as the file system names it
  // Device and inode of the file this run bound; Close compares them before unlinking.
  dev_t socketDevice = 0;
  ino_t socketInode = 0;
  SocketAddress address;
  // nextId only grows, so ids are never reused and a late callback with a stale id finds nothing.
  std::map<uint64_t, std::unique_ptr<Connection>> connections;
  uint64_t nextId = 1;
  // Parent of the notifiers and timers; queued calls die with it.
  QObject context;

  void Accept();
  void Read(uint64_t id);
  void Write(uint64_t id);
  void Queue(uint64_t id, uint8_t type, const std::string& payload, bool thenClose);
  void Drop(uint64_t id);
  void Handle(uint64_t id, uint8_t type, const std::string& payload);
};

InstanceServer::InstanceServer(Handlers handlers) : impl_(std::make_unique<Impl>()) {
  impl_->handlers = std::move(handlers);
}

InstanceServer::~InstanceServer() { Close(); }

bool InstanceServer::IsListening() const { return impl_->listenFd >= 0; }

// The steps run in order: resolve the address, remove whatever is at the path, then create the
// socket, bind and listen. It then records the file's identity and starts watching for
// connections. Each failure reports the step that failed and its errno.
bool InstanceServer::Listen(const char* folder, GString& error) {
  Close();
  Impl& d = *impl_;
  if (!d.address.Set(folder)) {
    error = SystemText("configuration folder", errno);
    return false;
  }
  d.socketPath = std::string(folder) + kSocketName;
  // Left by a run that ended without removing it: nobody answers on it.
  ::unlink(d.socketPath.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = SystemText("socket", errno);
    return false;
  }
  // The socket is its owner's only from the start; the folder is too.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(fd, d.address.Address(), d.address.Length());
  // errno is captured before the umask call that follows.
  const int bindError = errno;
  ::umask(previous);
  if (bound != 0 || ::listen(fd, kMaxConnections) != 0) {
    error = SystemText(bound != 0 ? "bind" : "listen", bound != 0 ? bindError : errno);
    ::close(fd);
    return false;
  }
  struct stat st;
  if (::stat(d.socketPath.c_str(), &st) == 0) {
    d.socketDevice = st.st_dev;
    d.socketInode = st.st_ino;
  }
  ::chmod(d.socketPath.c_str(), 0600);
  d.listenFd = fd;
  d.listenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, &d.context);
  // The connection is bound to context, so it ends when context is destroyed with Impl.
  QObject::connect(d.listenNotifier, &QSocketNotifier::activated, &d.context, [&d]() { d.Accept(); });
  return true;
}

// Calling Close again does nothing more, since each step first checks that its resource is still
// there.
void InstanceServer::Close() {
  Impl& d = *impl_;
  while (!d.connections.empty()) d.Drop(d.connections.begin()->first);
  // Disabled at once so no further Accept runs, then deleted when the event loop next gets to it.
  if (d.listenNotifier != nullptr) {
    d.listenNotifier->setEnabled(false);
    d.listenNotifier->deleteLater();
    d.listenNotifier = nullptr;
  }
  if (d.listenFd >= 0) {
    ::close(d.listenFd);
    d.listenFd = -1;
    // Only the file this run made: the folder lock keeps anyone else from
    // having replaced it, but a check costs nothing.
    struct stat st;
    if (::stat(d.socketPath.c_str(), &st) == 0 && st.st_dev == d.socketDevice && st.st_ino == d.socketInode) {
      ::unlink(d.socketPath.c_str());
    }
  }
}

// Accepts until accept4 fails, since one activation may stand for several waiting connections.
// Each kept connection gets a read notifier, a write notifier that stays off until a send would
// block, and a single-shot timer.
void InstanceServer::Impl::Accept() {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // EAGAIN: no more waiting; other errors: try at the next wake-up
    uid_t peer = 0;
    if (!PeerAllowed(fd, ::geteuid(), &peer) || connections.size() >= static_cast<size_t>(kMaxConnections)) {
      ::close(fd);
      continue;
    }
    const uint64_t id = nextId++;
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->readable = new QSocketNotifier(fd, QSocketNotifier::Read, &context);
    c->writable = new QSocketNotifier(fd, QSocketNotifier::Write, &context);
    c->writable->setEnabled(false);
    c->deadline = new QTimer(&context);
    c->deadline->setSingleShot(true);
    // The lambdas capture the id, and the notifier or timer itself is the connection's context, so
    // a signal after Drop finds no entry and does nothing.
    QObject::connect(c->readable, &QSocketNotifier::activated, c->readable, [this, id]() { Read(id); });
    QObject::connect(c->writable, &QSocketNotifier::activated, c->writable, [this, id]() { Write(id); });
    QObject::connect(c->deadline, &QTimer::timeout, c->deadline, [this, id]() { Drop(id); });
    // This limit also covers the identity going out; Read stops the timer when a whole request has
    // arrived.
    c->deadline->start(kRequestTimeoutMs);
    connections[id] = std::move(c);
    std::string identity;
    PutUint32(identity, kAnswer);
    PutUint32(identity, static_cast<uint32_t>(::getpid()));
    // The identity is sent before any request: kAnswer, then this process's id, 8 bytes in all.
    Queue(id, kIdentity, identity, false);
  }
}

// Unknown ids are ignored, so a second Drop or a late timer does no harm. The descriptor is closed
// now, while the notifiers are only disabled and deleted later.
void InstanceServer::Impl::Drop(uint64_t id) {
  auto it = connections.find(id);
  if (it == connections.end()) return;
  Connection& c = *it->second;
  // Deleted later: this may run inside one of their own signals.
  for (QObject* o : {static_cast<QObject*>(c.readable), static_cast<QObject*>(c.writable),
                     static_cast<QObject*>(c.deadline)}) {
    if (auto* n = qobject_cast<QSocketNotifier*>(o)) n->setEnabled(false);
    if (auto* t = qobject_cast<QTimer*>(o)) t->stop();
    o->deleteLater();
  }
  ::close(c.fd);
  connections.erase(it);
}

// Appends a frame and tries to send it at once. With thenClose, reading stops and the answer timer
// starts, so the connection ends when out drains or after kAnswerTimeoutMs, whichever comes first.
void InstanceServer::Impl::Queue(uint64_t id, uint8_t type, const std::string& payload, bool thenClose) {
  auto it = connections.find(id);
  if (it == connections.end()) return;
  Connection& c = *it->second;
  c.out += EncodeFrame(type, payload);
  if (thenClose) {
    c.closeAfterWrite = true;
    c.readable->setEnabled(false);
    c.deadline->start(kAnswerTimeoutMs);
  }
  Write(id);
}

// Sends as much of out as the socket takes. On EAGAIN it enables the write notifier so that this
// runs again later; a zero return or any other error drops the connection.
void InstanceServer::Impl::Write(uint64_t id) {
  auto it = connections.find(id);
  if (it == connections.end()) return;
  Connection& c = *it->second;
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.writable->setEnabled(true);
      return;
    }
    Drop(id);
    return;
  }
  c.writable->setEnabled(false);
  if (c.closeAfterWrite) Drop(id);
}

void InstanceServer::Impl::Read(uint64_t id) {
  auto it = connections.find(id);
  if (it == connections.end()) return;
  Connection& c = *it->second;
  char buffer[4096];
  const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
  // End of stream or a real error drops the connection; EINTR and EAGAIN wait for the next
  // activation.
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    Drop(id);
    return;
  }
  if (n < 0) return;
  if (c.requested) {
    // Nothing more is expected; a peer that goes on talking is dropped.
    Drop(id);
    return;
  }
  c.reader.Append(buffer, static_cast<size_t>(n));
  uint8_t type = 0;
  std::string payload;
  switch (c.reader.Next(type, payload)) {
    case FrameReader::kMore: return;
    case FrameReader::kBad: Drop(id); return;
    case FrameReader::kFrame: break;
  }
  // The request must be the only thing the caller sent; bytes behind the first frame drop the
  // connection and it is not answered.
  if (c.reader.Buffered() != 0) {
    Drop(id);
    return;
  }
  // Set before Handle, which may queue the answer, write it and erase the connection at once.
  c.requested = true;
  c.deadline->stop();
  Handle(id, type, payload);
}

// Each request leads to exactly one queued answer that closes the connection afterwards. A
// malformed payload and a missing check handler get kRefused, arguments get kDone, and a check
// gets kCheckResult once reply runs.
void InstanceServer::Impl::Handle(uint64_t id, uint8_t type, const std::string& payload) {
  std::vector<std::string> words;
  if (!ParseRequest(payload, words)) {
    Queue(id, kRefused, "malformed request", true);
    return;
  }
  if (type == kArguments) {
    // kDone is queued only after the handler returns, so the caller's SendArguments returns once
    // its arguments have been handled.
    if (handlers.arguments) handlers.arguments(words);
    Queue(id, kDone, std::string(), true);
    return;
  }
  if (!handlers.check) {
    Queue(id, kRefused, "checking is not available", true);
    return;
  }
  // The reply may come after this connection is gone, or after the server:
  // it finds the connection by id through a guard that dies with the server.
  QPointer<QObject> alive(&context);
  // A reply after the server is gone finds alive null and does nothing; a reply after only the
  // connection is gone reaches Queue, which finds no id.
  handlers.check(words, [this, id, alive](int status, const std::string& report) {
    if (alive.isNull()) return;
    std::string answer;
    // The status travels as its 32-bit two's-complement bits: -1 becomes FF FF FF FF, which
    // RunCheck reads back as -1.
    PutUint32(answer, static_cast<uint32_t>(status));
    // The report is cut to kMaxReport − 4 bytes, so status plus report stays within the caller's
    // 16 MiB limit for kCheckResult.
    answer += report.substr(0, kMaxReport - 4);
    Queue(id, kCheckResult, answer, true);
  });
}

}  // namespace instance
