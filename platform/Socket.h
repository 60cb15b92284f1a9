// Sockets: a thin layer over BSD sockets for IPv4 TCP clients. Every failure
// is reported in the Windows Sockets numbering the program uses (10035 would
// block, 10060 timed out, 10061 refused, 10022 name not resolved ...); errno
// is translated in one place, TranslateSocketError, and each code has a text.
//
// All calls are blocking and return 0 on success or a code. Nothing above
// this layer includes the system's socket headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using SocketHandle = int;
// The invalid handle: all bits set.
constexpr SocketHandle kInvalidSocket = -1;

// Codes in the Windows Sockets numbering.
namespace wsa {
constexpr uint32_t kInterrupted = 10004;        // a blocking call was interrupted (Abort)
constexpr uint32_t kBadHandle = 10009;
constexpr uint32_t kAccessDenied = 10013;
constexpr uint32_t kInvalidArgument = 10022;    // also: host name not resolved
constexpr uint32_t kTooManyHandles = 10024;
constexpr uint32_t kWouldBlock = 10035;
constexpr uint32_t kInProgress = 10036;
constexpr uint32_t kNotASocket = 10038;
constexpr uint32_t kConnectionAborted = 10053;
constexpr uint32_t kConnectionReset = 10054;
constexpr uint32_t kNoBuffers = 10055;
constexpr uint32_t kNotConnected = 10057;
constexpr uint32_t kShutDown = 10058;
constexpr uint32_t kTimedOut = 10060;
constexpr uint32_t kConnectionRefused = 10061;
constexpr uint32_t kHostUnreachable = 10065;
constexpr uint32_t kDisconnected = 10101;       // the peer closed the connection
constexpr uint32_t kSystemCallFailed = 10107;   // an errno without a counterpart
}  // namespace wsa

// The process-wide start-up, done once however often it is called: a write to
// a connection the peer has closed must fail with an error, not end the
// process with SIGPIPE (TLS writes go through the library's own write call).
void StartSockets();

// The code for a system error number (errno). Unknown numbers give
// wsa::kSystemCallFailed.
uint32_t TranslateSocketError(int systemError);
// The text for a code of the table, or nullptr when the code has none.
const char* SocketErrorText(uint32_t code);

// A new IPv4 stream socket, or the code.
uint32_t CreateStreamSocket(SocketHandle& handle);

// A dotted address is taken as it is; any other name is resolved by the
// system resolver and its first IPv4 address taken. 0, or
// wsa::kInvalidArgument when the name cannot be resolved. The address is in
// network byte order.
uint32_t ResolveIPv4(const char* host, uint32_t& address);
// Writes the dotted form of a network-order address; false when it does not fit.
bool FormatIPv4(uint32_t address, char* buffer, size_t size);

// Connecting in two steps, so that an abort from another thread cannot be
// missed: StartConnect leaves the socket connecting (wsa::kInProgress) or
// connected (0) or failed; FinishConnect waits until the attempt ends and
// gives the result, or wsa::kTimedOut after timeoutSeconds (0: no limit).
// The socket is blocking afterwards.
uint32_t StartConnect(SocketHandle handle, uint32_t address, uint16_t port);
uint32_t FinishConnect(SocketHandle handle, uint32_t timeoutSeconds = 0);

// Bounds every later wait of a blocking receive or send on the handle (also
// inside a TLS library reading from it): one that waits longer fails with
// wsa::kTimedOut. 0 removes the bound.
uint32_t SetSocketTimeout(SocketHandle handle, uint32_t seconds);

// One receive; received = 0 means the peer closed its side. wsa::kTimedOut
// when the time-out set on the handle passed without data.
uint32_t ReceiveSocket(SocketHandle handle, void* buffer, uint32_t size, uint32_t& received);
// Sends all the bytes (a blocking socket queues them whole); sent is what
// was accepted before an error (wsa::kTimedOut when the peer took nothing
// for the time-out set on the handle).
uint32_t SendSocket(SocketHandle handle, const void* buffer, uint32_t size, uint32_t& sent);

// Ends both directions. Safe from another thread while the owner is blocked
// in a call on the same handle, which then returns at once; the handle stays
// allocated until CloseSocket, so its number cannot be reused meanwhile.
uint32_t ShutdownSocket(SocketHandle handle);
uint32_t CloseSocket(SocketHandle handle);

// Bytes that can be read without blocking, or -1 on error.
int32_t SocketBytesAvailable(SocketHandle handle);
// 1 readable (data or the peer's close), 0 not within timeoutMs, -1 error.
int PollReadable(SocketHandle handle, int timeoutMs);

// Puts the descriptor in blocking or non-blocking mode; the code.
uint32_t SetSocketBlocking(SocketHandle handle, bool blocking);

}  // namespace platform
