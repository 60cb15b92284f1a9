/*
 * Wraps BSD socket calls for IPv4 TCP clients so that each returns 0 or a code in the Windows
 * Sockets numbering. Every errno goes through TranslateSocketError, a linear scan of kErrorTable,
 * and SocketErrorText finds the matching sentence in kTextTable. Connecting takes two calls:
 * StartConnect makes the descriptor non-blocking and starts connect, and FinishConnect polls for
 * writability, reads SO_ERROR and puts the descriptor back in blocking mode. Receive and send
 * retry on EINTR and report the EAGAIN of an expired socket time-out as a time-out.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

struct ErrorEntry {
  int systemError;
  uint32_t code;
};

// errno -> Windows Sockets code. Where Linux has several numbers for one
// Windows code, all are listed.
constexpr ErrorEntry kErrorTable[] = {
    {EINTR, wsa::kInterrupted},
    {EBADF, wsa::kBadHandle},
    {EACCES, wsa::kAccessDenied},
    {EPERM, wsa::kAccessDenied},
    {EFAULT, 10014},
    {EINVAL, wsa::kInvalidArgument},
    {EMFILE, wsa::kTooManyHandles},
    {ENFILE, wsa::kTooManyHandles},
    {EAGAIN, wsa::kWouldBlock},
    {EINPROGRESS, wsa::kInProgress},
    {EALREADY, 10037},
    {ENOTSOCK, wsa::kNotASocket},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, wsa::kConnectionAborted},
    {ECONNRESET, wsa::kConnectionReset},
    // Writing after the peer has gone: Windows reports the reset.
    {EPIPE, wsa::kConnectionReset},
    {ENOBUFS, wsa::kNoBuffers},
    {ENOMEM, wsa::kNoBuffers},
    {EISCONN, 10056},
    {ENOTCONN, wsa::kNotConnected},
    {ESHUTDOWN, wsa::kShutDown},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, wsa::kTimedOut},
    {ECONNREFUSED, wsa::kConnectionRefused},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, wsa::kHostUnreachable},
};

struct TextEntry {
  uint32_t code;
  const char* text;
};

// Holds a sentence for each code kErrorTable can produce, plus kDisconnected and
// kSystemCallFailed, which no errno row yields; the second is the fallback of
// TranslateSocketError.
constexpr TextEntry kTextTable[] = {
    {wsa::kInterrupted, "The operation was interrupted."},
    {wsa::kBadHandle, "The socket handle is not valid."},
    {wsa::kAccessDenied, "Access to the socket was denied."},
    {10014, "A bad address was passed to the socket call."},
    {wsa::kInvalidArgument, "Invalid argument, or the host name could not be resolved."},
    {wsa::kTooManyHandles, "Too many open sockets."},
    {wsa::kWouldBlock, "The operation would block."},
    {wsa::kInProgress, "A blocking operation is in progress."},
    {10037, "An operation is already in progress on the socket."},
    {wsa::kNotASocket, "The handle is not a socket."},
    {10039, "A destination address is required."},
    {10040, "The message is too long."},
    {10041, "Wrong protocol type for the socket."},
    {10042, "Protocol option not available."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on the socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported."},
    {10048, "The address is already in use."},
    {10049, "The requested address is not available."},
    {10050, "The network is down."},
    {10051, "The network is unreachable."},
    {10052, "The connection was dropped by a network reset."},
    {wsa::kConnectionAborted, "The connection was aborted on this computer."},
    {wsa::kConnectionReset, "The connection was reset by the remote host."},
    {wsa::kNoBuffers, "No buffer space available."},
    {10056, "The socket is already connected."},
    {wsa::kNotConnected, "The socket is not connected."},
    {wsa::kShutDown, "Cannot send after the socket was shut down."},
    {10059, "Too many references."},
    {wsa::kTimedOut, "The connection timed out."},
    {wsa::kConnectionRefused, "The connection was refused by the remote host."},
    {10062, "Too many levels of symbolic links."},
    {10063, "The name is too long."},
    {10064, "The remote host is down."},
    {wsa::kHostUnreachable, "No route to the remote host."},
    {wsa::kDisconnected, "The remote host closed the connection."},
    {wsa::kSystemCallFailed, "A system call failed."},
};

uint32_t LastCode() { return TranslateSocketError(errno); }

// A blocking call that gives EAGAIN ran into the time-out set on its socket.
uint32_t LastTransferCode() {
  // A blocking recv or send whose SO_RCVTIMEO or SO_SNDTIMEO expires fails with EAGAIN, so here it
  // becomes kTimedOut (10060) rather than kWouldBlock (10035).
  if (errno == EAGAIN || errno == EWOULDBLOCK) return wsa::kTimedOut;
  return LastCode();
}

}  // namespace

void StartSockets() {
  static std::once_flag once;
  // std::call_once runs the handler change only on the first call, even when several threads make
  // that first call at once.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

uint32_t TranslateSocketError(int systemError) {
  // EWOULDBLOCK is tested apart from the table, which lists only EAGAIN; where the two share a
  // value, as on Linux, both give kWouldBlock. An errno with no row, e.g. EIO, gives
  // kSystemCallFailed.
  if (systemError == EWOULDBLOCK) return wsa::kWouldBlock;
  for (const ErrorEntry& entry : kErrorTable) {
    if (entry.systemError == systemError) return entry.code;
  }
  return wsa::kSystemCallFailed;
}

const char* SocketErrorText(uint32_t code) {
  // Linear scan; a code without a row yields nullptr, which callers must handle.
  for (const TextEntry& entry : kTextTable) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

uint32_t CreateStreamSocket(SocketHandle& handle) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited across exec; on failure handle is set
  // to kInvalidSocket.
  handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle < 0) {
    handle = kInvalidSocket;
    return LastCode();
  }
  return 0;
}

uint32_t ResolveIPv4(const char* host, uint32_t& address) {
  if (host == nullptr || host[0] == 0) return wsa::kInvalidArgument;
  in_addr parsed{};
  // inet_pton succeeds only on a full four-part dotted address; such a host never reaches the
  // resolver.
  if (::inet_pton(AF_INET, host, &parsed) == 1) {
    address = parsed.s_addr;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Every resolver failure, whatever getaddrinfo's error, is reported as kInvalidArgument, whose
  // text says the name could not be resolved.
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return wsa::kInvalidArgument;
  uint32_t code = wsa::kInvalidArgument;
  // Takes the first IPv4 entry in the resolver's order; found is freed after the loop whether or
  // not one was found.
  for (addrinfo* item = found; item != nullptr; item = item->ai_next) {
    if (item->ai_family == AF_INET && item->ai_addr != nullptr) {
      address = reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr.s_addr;
      code = 0;
      break;
    }
  }
  ::freeaddrinfo(found);
  return code;
}

bool FormatIPv4(uint32_t address, char* buffer, size_t size) {
  in_addr value{};
  value.s_addr = address;
  // inet_ntop fails when size is too small for the text plus its terminator; 16 bytes
  // (INET_ADDRSTRLEN) hold any IPv4 address.
  return ::inet_ntop(AF_INET, &value, buffer, static_cast<socklen_t>(size)) != nullptr;
}

uint32_t SetSocketBlocking(SocketHandle handle, bool blocking) {
  int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0) return LastCode();
  // Only O_NONBLOCK changes; the other status flags are written back as read, and F_SETFL is
  // skipped when the mode is already the wanted one.
  int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && ::fcntl(handle, F_SETFL, wanted) < 0) return LastCode();
  return 0;
}

uint32_t StartConnect(SocketHandle handle, uint32_t address, uint16_t port) {
  // Non-blocking first, so connect returns at once with EINPROGRESS and the wait happens in
  // FinishConnect, where it is bounded.
  uint32_t code = SetSocketBlocking(handle, false);
  if (code != 0) return code;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = address;
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    return SetSocketBlocking(handle, true);
  }
  code = LastCode();
  // The descriptor stays non-blocking here; FinishConnect restores blocking mode itself.
  if (code == wsa::kInProgress) return code;
  // The restore's own result is ignored, so the caller sees the connect error, e.g. ECONNREFUSED
  // as 10061.
  SetSocketBlocking(handle, true);
  return code;
}

uint32_t FinishConnect(SocketHandle handle, uint32_t timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so polls repeated after EINTR do not extend the overall wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd waiting{};
  waiting.fd = handle;
  waiting.events = POLLOUT;
  for (;;) {
    int waitMs = -1;
    if (timeoutSeconds != 0) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of polling with 0 and looping without
      // sleeping; left reaches 0 only once the deadline has passed.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        SetSocketBlocking(handle, true);
        return wsa::kTimedOut;
      }
      // poll takes an int: a limit of 30 days (2,592,000,000 ms) exceeds INT_MAX and is clamped,
      // and the loop then polls again.
      waitMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    int ready = ::poll(&waiting, 1, waitMs);
    // A failed attempt also wakes poll; whether the connection succeeded is read from SO_ERROR
    // below, not from revents.
    if (ready > 0) break;
    // Interrupted polls and polls that time out both loop; a timed-out poll then meets left <= 0
    // on the next pass.
    if (ready < 0 && errno != EINTR) {
      uint32_t code = LastCode();
      SetSocketBlocking(handle, true);
      return code;
    }
  }
  int error = 0;
  socklen_t length = sizeof error;
  // If SO_ERROR cannot be read, that call's errno is taken as the connection's error.
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  uint32_t blocking = SetSocketBlocking(handle, true);
  if (error != 0) return TranslateSocketError(error);
  // A socket shut down while connecting reports no error but is not connected.
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return LastCode();
  return blocking;
}

uint32_t SetSocketTimeout(SocketHandle handle, uint32_t seconds) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(seconds);
  // tv_usec stays 0, so the bound is in whole seconds; seconds = 0 gives a zero timeval, which the
  // kernel takes as no bound.
  if (::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return LastCode();
  if (::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return LastCode();
  return 0;
}

uint32_t ReceiveSocket(SocketHandle handle, void* buffer, uint32_t size, uint32_t& received) {
  received = 0;
  for (;;) {
    // A return of 0 is the peer's orderly close and is passed up as success with received = 0;
    // only EINTR is retried.
    ssize_t n = ::recv(handle, buffer, size, 0);
    if (n >= 0) {
      received = static_cast<uint32_t>(n);
      return 0;
    }
    if (errno != EINTR) return LastTransferCode();
  }
}

uint32_t SendSocket(SocketHandle handle, const void* buffer, uint32_t size, uint32_t& sent) {
  sent = 0;
  const char* bytes = static_cast<const char*>(buffer);
  while (sent < size) {
    // send may accept fewer bytes than asked, e.g. when SO_SNDTIMEO expires mid-way, so the loop
    // resumes at bytes + sent; MSG_NOSIGNAL turns a write to a closed peer into EPIPE, mapped to
    // kConnectionReset.
    ssize_t n = ::send(handle, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastTransferCode();
    }
    // sent counts the bytes accepted so far, so after an error the caller knows how much went out;
    // size 0 returns 0 without a call.
    sent += static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t ShutdownSocket(SocketHandle handle) {
  return ::shutdown(handle, SHUT_RDWR) == 0 ? 0 : LastCode();
}

uint32_t CloseSocket(SocketHandle handle) {
  // Linux releases the descriptor even when close reports EINTR: no retry.
  return ::close(handle) == 0 ? 0 : LastCode();
}

int32_t SocketBytesAvailable(SocketHandle handle) {
  int count = 0;
  if (::ioctl(handle, FIONREAD, &count) != 0) return -1;
  return count;
}

int PollReadable(SocketHandle handle, int timeoutMs) {
  pollfd waiting{};
  waiting.fd = handle;
  waiting.events = POLLIN;
  int ready = ::poll(&waiting, 1, timeoutMs);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  // POLLHUP and POLLERR count as readable, so the following receive reports the close or error;
  // POLLNVAL, a descriptor that is not open, gives -1, as does an interrupted poll.
  if ((waiting.revents & POLLNVAL) != 0) return -1;
  return 1;
}

}  // namespace platform
