// A listening TCP socket on 127.0.0.1 with a port the system picks, for the
// small servers the tests run in a thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace orbel::test {

// The listening socket (-1 on failure) and, through port, its port.
inline int OpenLoopbackListener(uint16_t& port) {
  port = 0;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return listener;  // left for the owner to close; port stays 0
  }
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace orbel::test
