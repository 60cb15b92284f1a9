#include "net/GSocket.h"

#include <atomic>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>

#include "foundation/GLogSink.h"
#include "foundation/GStringBuffer.h"
#include "net/GProxyConfig.h"
#include "net/GSystemTrust.h"

namespace {

constexpr uint32_t kChunkSize = 1024;
constexpr uint32_t kSocksReplyBuffer = 7 + 255;  // the longest connect reply

int ClampToInt(uint32_t size) { return size > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(size); }

bool IsDottedAddress(const char* host) {
  uint32_t address = 0;
  // A dotted address resolves without the resolver; check the form only.
  for (const char* p = host; *p != 0; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  }
  return platform::ResolveIPv4(host, address) == 0;
}

}  // namespace

namespace {
std::atomic<bool> defaultLogTraffic{false};
}  // namespace

void GSocket::SetDefaultLogTraffic(bool on) { defaultLogTraffic = on; }
bool GSocket::DefaultLogTraffic() { return defaultLogTraffic; }

GSocket::GSocket(uint32_t port) : GStream(kChunkSize), port_(port) { SetLogTraffic(defaultLogTraffic); }

GSocket::~GSocket() { Close(); }

uint32_t GSocket::Fail(uint32_t code) {
  lastError_ = code;
  return code;
}

uint32_t GSocket::FailWith(uint32_t code, const char* detail) {
  failureText_ = detail;
  return Fail(code);
}

uint32_t GSocket::FailTls(const char* what) {
  // The library's queue, oldest first, each reason once; a system error is
  // named by its socket text.
  GString detail = what;
  GString reasons;
  for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
    char text[256];
    const char* reason = nullptr;
    if (ERR_SYSTEM_ERROR(error)) {
      reason = platform::SocketErrorText(platform::TranslateSocketError(ERR_GET_REASON(error)));
    }
    if (reason == nullptr) reason = ERR_reason_error_string(error);
    if (reason == nullptr) {
      ERR_error_string_n(error, text, sizeof text);
      reason = text;
    }
    GString piece(reason);
    if (piece.EndsWith(".")) piece = piece.Left(piece.Length() - 1);
    if (reasons.Find(piece) != -1) continue;
    if (!reasons.IsEmpty()) reasons += "; ";
    reasons += piece;
  }
  if (!reasons.IsEmpty()) detail += GString(": ") + reasons;
  detail += ".";
  return FailWith(kErrorFailed, detail);
}

uint32_t GSocket::Create(bool useTls) {
  platform::StartSockets();
  if (tlsBio_ != nullptr || handle_ != platform::kInvalidSocket) Close();
  useTls_ = useTls ? 1 : 0;
  DiscardReadAhead();
  failureText_ = "";
  connected_ = false;
  aborted_ = false;

  if (useRelay_ != 0) return Fail(kErrorNoRelay);

  if (useTls_ != 0) return CreateTls();

  return CreatePlainHandle();
}

uint32_t GSocket::CreateTls() {
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
    useTls_ = 0;
    return Fail(kErrorOpenSsl);
  }
  ERR_clear_error();
  tlsContext_ = SSL_CTX_new(TLS_client_method());
  if (tlsContext_ == nullptr) return FailTls("Cannot create the TLS context");
  // The system's trust, its bundle read only for the names a chain needs.
  systemTrust_ = std::make_unique<GSystemTrust>();
  X509_STORE* store = SSL_CTX_get_cert_store(tlsContext_);
  if (!systemTrust_->AddDefaults(store)) ERR_clear_error();  // an empty store is no error
  if (!options_.caFile.IsEmpty()) {
    if (SSL_CTX_load_verify_locations(tlsContext_, options_.caFile, nullptr) != 1) {
      uint32_t code = FailTls(GString("Cannot read the CA file ") + options_.caFile);
      FreeTls();
      return code;
    }
    systemTrust_->AddSameNames(store);
  }
  SSL_CTX_set_verify(tlsContext_, options_.acceptUnverified ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
  // The TCP connection under it is made by Connect, on a socket of ours,
  // so that its connect and every wait are bounded and Abort reaches it.
  tlsBio_ = BIO_new_ssl(tlsContext_, 1);
  if (tlsBio_ != nullptr) BIO_get_ssl(tlsBio_, &tlsConnection_);
  if (tlsConnection_ == nullptr) {
    uint32_t code = FailTls("Cannot create the TLS connection");
    FreeTls();
    return code;
  }
  SSL_set_mode(tlsConnection_, SSL_MODE_AUTO_RETRY);
  return 0;
}

uint32_t GSocket::CreatePlainHandle() {
  platform::SocketHandle handle = platform::kInvalidSocket;
  uint32_t code = platform::CreateStreamSocket(handle);
  if (code != 0) return Fail(code);
  std::lock_guard<std::mutex> hold(abortLock_);
  handle_ = handle;
  abortHandle_ = handle;
  return 0;
}

uint32_t GSocket::Connect(const char* host) {
  if (aborted_) return Fail(platform::wsa::kInterrupted);
  if (useRelay_ != 0) return Fail(kErrorNoRelay);
  if (host == nullptr || host[0] == 0 || port_ > 65535) return Fail(platform::wsa::kInvalidArgument);
  if (useTls_ != 0) return TlsConnect(host);
  uint32_t code = ConnectTcp(host);
  if (code == 0) connected_ = true;
  return code;
}

uint32_t GSocket::ConnectTcp(const char* host) {
  GString proxyHost;
  uint32_t proxyPort = 0;
  if (!GProxyConfig::Global().SocksProxy(proxyHost, proxyPort)) return PlainConnect(host, port_);
  // With a SOCKS proxy selected, TLS too runs inside the tunnel it opens: a
  // secure connection must not leave by another way than the plain ones.
  uint32_t code = PlainConnect(proxyHost, proxyPort);
  if (code == 0) code = SocksHandshake(host);
  return code;
}

uint32_t GSocket::PlainConnect(const char* host, uint32_t port) {
  DiscardReadAhead();
  if (handle_ == platform::kInvalidSocket) return Fail(platform::wsa::kNotASocket);
  if (port > 65535) return Fail(platform::wsa::kInvalidArgument);
  uint32_t address = 0;
  uint32_t code = platform::ResolveIPv4(host, address);
  if (code != 0) return Fail(code);
  // Every later wait on this socket (SOCKS, TLS handshake, reads, writes).
  code = platform::SetSocketTimeout(handle_, options_.readTimeoutSeconds);
  if (code != 0) return Fail(code);
  code = platform::StartConnect(handle_, address, static_cast<uint16_t>(port));
  // The socket is connecting now, so an Abort from here on reaches it; one
  // that came earlier is seen by this check.
  if (code == platform::wsa::kInProgress && !aborted_) {
    code = platform::FinishConnect(handle_, options_.connectTimeoutSeconds);
  }
  if (aborted_) return Fail(platform::wsa::kInterrupted);
  return code != 0 ? Fail(code) : 0;
}

uint32_t GSocket::SocksHandshake(const char* host) {
  size_t length = std::strlen(host);
  if (length > 255) return Fail(platform::wsa::kInvalidArgument);

  static const unsigned char kGreeting[3] = {0x05, 0x01, 0x00};
  uint32_t sent = 0;
  uint32_t code = Send(kGreeting, sizeof kGreeting, sent);
  if (code != 0) return code;
  // Each reply is read once, and never beyond its own length: the server's
  // first bytes may follow the last reply at once and belong to the caller.
  unsigned char reply[kSocksReplyBuffer];
  uint32_t received = 0;
  code = Receive(reply, 2, received);
  if (code != 0) return code;
  if (received <= 1 || reply[1] != 0x00) return FailWith(kErrorFailed, "The SOCKS proxy refused the connection.");

  // Always a domain name: the proxy resolves it.
  unsigned char request[7 + 255];
  uint32_t size = 0;
  request[size++] = 0x05;
  request[size++] = 0x01;
  request[size++] = 0x00;
  request[size++] = 0x03;
  request[size++] = static_cast<unsigned char>(length);
  std::memcpy(request + size, host, length);
  size += static_cast<uint32_t>(length);
  request[size++] = static_cast<unsigned char>((port_ >> 8) & 0xFF);
  request[size++] = static_cast<unsigned char>(port_ & 0xFF);
  code = Send(request, size, sent);
  if (code != 0) return code;
  // Version, reply, reserved, address type and the first address byte.
  code = Receive(reply, 5, received);
  if (code != 0) return code;
  if (received <= 1 || reply[1] != 0x00) {
    GString detail = GString("The SOCKS proxy could not connect to ") + host + ":" + GString(port_) + ".";
    return FailWith(kErrorFailed, detail);
  }
  // The rest of the reply: the bound address (by its type) and port.
  for (;;) {
    uint32_t needed = 4;
    if (received >= 4) {
      switch (reply[3]) {
        case 0x01:
          needed = 10;
          break;
        case 0x04:
          needed = 22;
          break;
        case 0x03:
          needed = received >= 5 ? 7u + reply[4] : 5u;
          break;
        default:
          return FailWith(kErrorFailed, "The SOCKS proxy sent a reply that cannot be read.");
      }
    }
    if (received >= needed) return 0;
    uint32_t more = 0;
    code = Receive(reply + received, needed - received, more);
    if (code != 0) return code;
    if (more == 0) return FailWith(kErrorFailed, "The SOCKS proxy closed the connection.");
    received += more;
  }
}

uint32_t GSocket::TlsConnect(const char* host) {
  DiscardReadAhead();
  if (tlsBio_ == nullptr || tlsConnection_ == nullptr) return FailWith(kErrorFailed, "The TLS connection was not created.");

  // The TCP connection and any SOCKS exchange are plain.
  uint32_t code = CreatePlainHandle();
  if (code != 0) return code;
  useTls_ = 0;
  code = ConnectTcp(host);
  useTls_ = 1;
  if (code != 0) return code;
  return TlsHandshake(host);
}

uint32_t GSocket::StartTls(const char* host) {
  if (aborted_) return Fail(platform::wsa::kInterrupted);
  if (useTls_ != 0 || useRelay_ != 0 || !connected_ || handle_ == platform::kInvalidSocket) {
    return FailWith(kErrorFailed, "Only an open plain connection can be upgraded to TLS.");
  }
  if (host == nullptr || host[0] == 0) return Fail(platform::wsa::kInvalidArgument);
  // Whatever came before the upgrade is not covered by TLS.
  DiscardReadAhead();
  failureText_ = "";
  connected_ = false;
  useTls_ = 1;
  uint32_t code = CreateTls();
  if (code != 0) {
    useTls_ = 0;
    return code;
  }
  return TlsHandshake(host);
}

uint32_t GSocket::TlsHandshake(const char* host) {
  // The socket goes under the TLS connection and belongs to the BIO chain
  // from now on; Abort still reaches it through abortHandle_.
  ERR_clear_error();
  BIO* socketBio = BIO_new_socket(static_cast<int>(handle_), BIO_CLOSE);
  if (socketBio == nullptr) return FailTls("Cannot create the TLS connection");
  BIO_push(tlsBio_, socketBio);
  handle_ = platform::kInvalidSocket;

  GString portText(port_);
  if (!IsDottedAddress(host)) SSL_set_tlsext_host_name(tlsConnection_, host);
  if (!options_.acceptUnverified) {
    SSL_set_hostflags(tlsConnection_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(tlsConnection_, host) != 1) return FailTls("Cannot set the host name to verify");
  }

  long result = BIO_do_connect(tlsBio_);
  if (aborted_) {
    ERR_clear_error();
    return Fail(platform::wsa::kInterrupted);
  }
  long verified = SSL_get_verify_result(tlsConnection_);
  if (!options_.acceptUnverified && verified != X509_V_OK) {
    ERR_clear_error();
    GString detail = GString("The certificate of ") + host + " could not be verified: " +
                     X509_verify_cert_error_string(verified) + ".";
    return FailWith(kErrorCertificate, detail);
  }
  if (result <= 0) return FailTlsTransfer(GString("TLS connection to ") + host + ":" + portText + " failed");
  if (!options_.acceptUnverified && SSL_get0_peer_certificate(tlsConnection_) == nullptr) {
    return FailWith(kErrorCertificate, GString("The server ") + host + " sent no certificate.");
  }
  connected_ = true;
  return 0;
}

uint32_t GSocket::FailTlsTransfer(const char* what) {
  // The socket is blocking, so the library is asked to retry only when the
  // socket's time-out ended a wait.
  if (BIO_should_retry(tlsBio_)) {
    ERR_clear_error();
    return Fail(platform::wsa::kTimedOut);
  }
  return FailTls(what);
}

void GSocket::FreeTls() {
  std::lock_guard<std::mutex> hold(abortLock_);
  abortHandle_ = platform::kInvalidSocket;
  // Frees the SSL BIO, its connection object and the BIO under it (the
  // connect BIO or the SOCKS tunnel's), which closes its socket.
  if (tlsBio_ != nullptr) BIO_free_all(tlsBio_);
  tlsBio_ = nullptr;
  tlsConnection_ = nullptr;
  if (tlsContext_ != nullptr) SSL_CTX_free(tlsContext_);
  tlsContext_ = nullptr;
  // Only once no store uses its lookups.
  systemTrust_.reset();
}

uint32_t GSocket::Close() {
  uint32_t code = 0;
  if (tlsBio_ != nullptr || tlsContext_ != nullptr) FreeTls();
  if (handle_ != platform::kInvalidSocket) {
    std::lock_guard<std::mutex> hold(abortLock_);
    abortHandle_ = platform::kInvalidSocket;
    code = platform::CloseSocket(handle_);
    handle_ = platform::kInvalidSocket;
  }
  connected_ = false;
  DiscardReadAhead();
  return code != 0 ? Fail(code) : 0;
}

void GSocket::Abort() {
  aborted_ = true;
  std::lock_guard<std::mutex> hold(abortLock_);
  if (abortHandle_ != platform::kInvalidSocket) platform::ShutdownSocket(abortHandle_);
}

uint32_t GSocket::Receive(void* buffer, uint32_t size, uint32_t& received) {
  received = 0;
  if (aborted_) return Fail(platform::wsa::kInterrupted);
  if (useRelay_ != 0) return Fail(kErrorNoRelay);
  if (size == 0) return 0;
  if (useTls_ != 0) {
    if (tlsBio_ == nullptr) return Fail(platform::wsa::kNotConnected);
    ERR_clear_error();
    int n = BIO_read(tlsBio_, buffer, ClampToInt(size));
    if (n > 0) {
      received = static_cast<uint32_t>(n);
      return 0;
    }
    if (aborted_) {
      ERR_clear_error();
      return Fail(platform::wsa::kInterrupted);
    }
    if (n == 0 && SSL_get_error(tlsConnection_, n) == SSL_ERROR_ZERO_RETURN) return 0;
    return FailTlsTransfer("TLS read failed");
  }
  if (handle_ == platform::kInvalidSocket) return Fail(platform::wsa::kNotASocket);
  uint32_t code = platform::ReceiveSocket(handle_, buffer, size, received);
  if (aborted_ && (code != 0 || received == 0)) {
    received = 0;
    return Fail(platform::wsa::kInterrupted);
  }
  return code != 0 ? Fail(code) : 0;
}

uint32_t GSocket::Send(const void* buffer, uint32_t size, uint32_t& sent) {
  sent = 0;
  if (aborted_) return Fail(platform::wsa::kInterrupted);
  if (useRelay_ != 0) return Fail(kErrorNoRelay);
  if (size == 0) return 0;
  if (useTls_ != 0) {
    if (tlsBio_ == nullptr) return Fail(platform::wsa::kNotConnected);
    const char* bytes = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < size) {
      ERR_clear_error();
      int n = BIO_write(tlsBio_, bytes + done, ClampToInt(size - done));
      if (n <= 0) {
        if (aborted_) {
          ERR_clear_error();
          return Fail(platform::wsa::kInterrupted);
        }
        return FailTlsTransfer("TLS write failed");
      }
      done += static_cast<uint32_t>(n);
    }
    sent = done;
    return 0;
  }
  if (handle_ == platform::kInvalidSocket) return Fail(platform::wsa::kNotASocket);
  uint32_t accepted = 0;
  uint32_t code = platform::SendSocket(handle_, buffer, size, accepted);
  if (code != 0) return Fail(aborted_ ? platform::wsa::kInterrupted : code);
  sent = accepted;
  return 0;
}

uint32_t GSocket::SendLine(const char* text, const char* logText) {
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  if (length > UINT32_MAX) return Fail(kErrorCommandText);
  return SendLine(text, static_cast<uint32_t>(length), logText);
}

uint32_t GSocket::SendLine(const char* bytes, uint32_t count, const char* logText) {
  if (bytes == nullptr) count = 0;
  // A line break or NUL inside a value (a user name, a password, an
  // address) would end this command and start one of the peer's choosing.
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == 0) return Fail(kErrorCommandText);
  }
  if (count > static_cast<uint32_t>(INT32_MAX) - 3) return Fail(platform::wsa::kNoBuffers);
  GStringBuffer line;
  if (!line.Append(bytes, static_cast<int32_t>(count)).Append("\r\n", 2)) return Fail(platform::wsa::kNoBuffers);
  if (LogTraffic()) {
    GLogWrite(GString("SOCKET: [TX]: ") + (logText != nullptr ? GString(logText) : GString(bytes, static_cast<int32_t>(count))));
  }
  uint32_t sent = 0;
  return Send(line.Buffer(), static_cast<uint32_t>(line.Length()), sent);
}

bool GSocket::DoRead(void* buffer, uint32_t size, uint32_t& received) {
  return Receive(buffer, size, received) == 0;
}

bool GSocket::DoWrite(const void* buffer, uint32_t size, uint32_t& written) {
  return Send(buffer, size, written) == 0;
}

uint32_t GSocket::WaitReadable(uint32_t milliseconds, bool& readable) {
  readable = false;
  if (aborted_) return Fail(platform::wsa::kInterrupted);
  if (!IsConnected()) return Fail(platform::wsa::kNotConnected);
  if (ReadAheadCount() > 0 || (useTls_ != 0 && SSL_pending(tlsConnection_) > 0)) {
    readable = true;
    return 0;
  }
  // The descriptor under the plain or TLS connection (only this thread
  // changes it).
  const platform::SocketHandle handle = abortHandle_;
  const int timeout = milliseconds > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
  const int ready = platform::PollReadable(handle, timeout);
  if (aborted_) return Fail(platform::wsa::kInterrupted);
  // An error of the wait itself is left for the read to report.
  readable = ready != 0;
  return 0;
}

int32_t GSocket::BytesAvailable() const {
  if (useTls_ != 0) return tlsConnection_ != nullptr ? SSL_pending(tlsConnection_) : -1;
  if (handle_ == platform::kInvalidSocket) return -1;
  return platform::SocketBytesAvailable(handle_);
}

bool GSocket::IsIdleAndOpen() const {
  if (useRelay_ != 0 || useTls_ != 0) return true;
  if (handle_ == platform::kInvalidSocket) return false;
  if (platform::SocketBytesAvailable(handle_) < 0) return false;
  int readable = platform::PollReadable(handle_, 0);
  if (readable < 0) return false;
  if (readable == 0) return true;
  // Readable with nothing to read: the peer has closed.
  return platform::SocketBytesAvailable(handle_) > 0;
}

bool GSocket::IsConnected() const {
  if (!connected_ || aborted_) return false;
  return useTls_ != 0 ? tlsBio_ != nullptr : handle_ != platform::kInvalidSocket;
}

GString GSocket::ErrorText(uint32_t code) const {
  if ((code == kErrorFailed || code == kErrorFailedInClient || code == kErrorCertificate) && !failureText_.IsEmpty()) {
    return failureText_;
  }
  return CodeText(code);
}

GString GSocket::CodeText(uint32_t code) {
  GString text;
  switch (code) {
    case kErrorOpenSsl:
      text = "Error starting OpenSSL.";
      break;
    case kErrorCertificate:
      text = "The server's certificate could not be verified.";
      break;
    case kErrorNoRelay:
      text = "Connections through the relay (Proxy Web) are not available in this version.";
      break;
    case kErrorFailedInClient:
      text = "The secure connection or the proxy failed.";
      break;
    case kErrorCommandText:
      text = "A command was not sent because a value in it holds a line break or a NUL byte.";
      break;
    default: {
      const char* known = platform::SocketErrorText(code);
      text = known != nullptr ? GString(known) : GString("Error n. ") + GString(code);
    }
  }
  if (text.EndsWith("\n")) text = text.Left(text.Length() - 1);
  if (text.EndsWith("\r")) text = text.Left(text.Length() - 1);
  return text;
}
