// GSocket: the one TCP connection class, a GStream (chunk size 1024) whose
// device is a plain socket, a TLS connection (TLS from the first byte) or,
// later, the relay. SOCKS 5 is spoken while connecting when the global proxy
// settings select a SOCKS item.
//
// Result codes of every operation (32-bit):
//   0                  success
//   kErrorFailed (1)   a TLS or SOCKS failure; FailureText says more
//   10000..11999       a Windows Sockets code (platform/Socket.h): 10022 host
//                      name not resolved, 10061 refused, 10004 interrupted by
//                      Abort, 10101 closed by the peer ...
//   kErrorOpenSsl      the TLS library could not be started
//   kErrorCertificate  the server's certificate failed verification
//   kErrorNoRelay      the relay transport was asked for; it is not available
//   kErrorFailedInClient  kErrorFailed as protocol clients pass it up, since
//                      their own 1 means "refused by the server"
//   kErrorCommandText  SendLine was given a line holding CR, LF or NUL, which
//                      would end the command early and start another one;
//                      nothing was sent
// A connect, read or write that waits longer than the options allow fails
// with platform::wsa::kTimedOut (10060); see net/GSocketOptions.h.
// ErrorText turns any of them into a text. No text ever holds a password.
//
// One worker thread uses a socket; only Abort may come from another thread.
// Lifecycle: Create -> Connect -> Receive/Send ... -> Close; a closed socket
// can be created again. The destructor closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/GStream.h"
#include "foundation/GString.h"
#include "net/GSocketOptions.h"
#include "net/GTlsOptions.h"
#include "platform/Socket.h"

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;
class GSystemTrust;

class GSocket : public GStream {
 public:
  static constexpr uint32_t kErrorFailed = 1;
  static constexpr uint32_t kErrorOpenSsl = 0x2001;
  static constexpr uint32_t kErrorCertificate = 0x2002;
  static constexpr uint32_t kErrorNoRelay = 0x2003;
  static constexpr uint32_t kErrorFailedInClient = 0x2004;
  static constexpr uint32_t kErrorCommandText = 0x2005;

  explicit GSocket(uint32_t port = 0);
  ~GSocket() override;

  // Whether new sockets copy their lines to the log ("SOCKET: [TX]/[RX]").
  // Off by default; the application turns it on from its settings.
  static void SetDefaultLogTraffic(bool on);
  static bool DefaultLogTraffic();

  // The remote port of the next Connect.
  uint32_t Port() const { return port_; }
  void SetPort(uint32_t port) { port_ = port; }
  // Relay transport, chosen by the owner before Create.
  bool UseRelay() const { return useRelay_ != 0; }
  void SetUseRelay(bool on) { useRelay_ = on ? 1 : 0; }
  bool UseTls() const { return useTls_ != 0; }
  // Certificate checking and time-outs of the next Create/Connect.
  void SetOptions(const GSocketOptions& options) { options_ = options; }
  const GSocketOptions& Options() const { return options_; }
  void SetTlsOptions(const GSocketOptions& options) { SetOptions(options); }
  const GSocketOptions& TlsOptions() const { return options_; }

  // Records the TLS flag, discards read-ahead and prepares the transport:
  // a TLS client context and connect BIO, or a plain IPv4 stream socket.
  // TLS: kErrorOpenSsl (and the flag cleared) when the library cannot start,
  // kErrorFailed when a step fails or the extra CA file cannot be read.
  // Relay: kErrorNoRelay. Plain: the socket error.
  uint32_t Create(bool useTls);

  // Connects to host at Port(): a dotted address or the first IPv4 address
  // of the name (10022 when it has none), through the SOCKS proxy when one
  // is selected (kErrorFailed when the proxy refuses; the connection is then
  // left for the caller to close). TLS then completes the handshake on that
  // connection; unless the options accept an unverified peer, the chain and
  // the host name are verified and a failure gives kErrorCertificate with the
  // reason in FailureText. Each step is bounded by the options' time-outs.
  uint32_t Connect(const char* host);

  // Upgrades the open plain connection (after a STARTTLS or STLS the server
  // accepted) to TLS on the same socket, verified exactly as Connect verifies
  // a TLS connection: the chain and host (unless the options accept an
  // unverified peer), the options' CA file. Bytes already received and not
  // read are dropped: they were not protected. The codes of Connect; on a
  // failure the connection must not be used in clear: the caller closes it.
  uint32_t StartTls(const char* host);

  // Releases the connection (the handle, or the TLS objects); always discards
  // read-ahead. The code of closing the plain handle.
  uint32_t Close();

  // From any thread: ends the connection so that a call blocked in another
  // thread returns at once with wsa::kInterrupted, as do later calls until
  // the next Create. Does not wait, does not discard read-ahead, and leaves
  // releasing the handle to Close, so that the number is never reused while
  // the owner may still use it.
  void Abort();

  // One read of at most size bytes; received = 0 at the end of the stream.
  // TLS: a library failure is kErrorFailed.
  uint32_t Receive(void* buffer, uint32_t size, uint32_t& received);
  // Sends the bytes; sent is the count accepted (0 on error).
  uint32_t Send(const void* buffer, uint32_t size, uint32_t& sent);
  // Sends text + "\r\n" in one Send: the one way a protocol command line
  // leaves. A text holding CR or LF (or, in the counted form, NUL) is refused
  // with kErrorCommandText and nothing is sent, so a value placed in a
  // command cannot end it and add another. With traffic logging on, the line
  // is logged as "SOCKET: [TX]: " + (logText, when given, else text), so a
  // caller sending a secret passes a masked form; a refused line is never
  // logged.
  uint32_t SendLine(const char* text, const char* logText = nullptr);
  uint32_t SendLine(const char* bytes, uint32_t count, const char* logText);

  // Waits at most milliseconds until bytes can be read (or the peer has
  // closed, or Abort came): readable tells which. 0, or the code
  // (wsa::kInterrupted after Abort, wsa::kNotConnected without a connection).
  uint32_t WaitReadable(uint32_t milliseconds, bool& readable);

  // Bytes readable without blocking (plain: as the system reports them; TLS:
  // decrypted bytes held), -1 on error or without a connection.
  int32_t BytesAvailable() const;
  // For reusing a kept-alive connection: TLS and relay always true; plain:
  // false when the peer has closed or the query fails, true otherwise.
  bool IsIdleAndOpen() const;
  // A connection is established and not aborted.
  bool IsConnected() const;

  // The code of the last failing operation (0 when none failed yet).
  uint32_t LastError() const { return lastError_; }
  // The detail of the last kErrorFailed/kErrorCertificate failure, or "".
  const GString& FailureText() const { return failureText_; }

  // "Error starting OpenSSL." for kErrorOpenSsl; the kept detail for the TLS,
  // SOCKS and certificate failures; the text of a Windows Sockets code;
  // otherwise "Error n. " and the code in unsigned decimal.
  GString ErrorText(uint32_t code) const;
  // The same without this socket's detail.
  static GString CodeText(uint32_t code);

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override;
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override;

 private:
  // A new plain socket as handle_, where Abort can reach it.
  uint32_t CreatePlainHandle();
  uint32_t PlainConnect(const char* host, uint32_t port);
  // The plain connection to host, directly or through the SOCKS proxy.
  uint32_t ConnectTcp(const char* host);
  uint32_t SocksHandshake(const char* host);
  uint32_t TlsConnect(const char* host);
  // The TLS context and connection objects of the options (Create's part).
  uint32_t CreateTls();
  // The TLS handshake over handle_, which the BIO chain takes over.
  uint32_t TlsHandshake(const char* host);
  uint32_t Fail(uint32_t code);
  uint32_t FailWith(uint32_t code, const char* detail);
  uint32_t FailTls(const char* what);
  // After a TLS call failed: the time-out when the socket under it gave up
  // waiting, else FailTls(what).
  uint32_t FailTlsTransfer(const char* what);
  void FreeTls();

  platform::SocketHandle handle_ = platform::kInvalidSocket;
  uint32_t port_;
  uint8_t useRelay_ = 0;
  uint8_t useTls_ = 0;
  ssl_ctx_st* tlsContext_ = nullptr;
  ssl_st* tlsConnection_ = nullptr;
  bio_st* tlsBio_ = nullptr;
  std::unique_ptr<GSystemTrust> systemTrust_;
  GSocketOptions options_;

  bool connected_ = false;
  uint32_t lastError_ = 0;
  GString failureText_;

  // Abort's view of the connection: the descriptor to shut down (the plain
  // handle, also once the TLS BIO has taken it over). Changed only under
  // abortLock_, which is never held during a blocking call.
  std::mutex abortLock_;
  platform::SocketHandle abortHandle_ = platform::kInvalidSocket;
  std::atomic<bool> aborted_{false};
};
