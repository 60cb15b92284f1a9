// Checks the test servers themselves, with no Orbel code in between, so that a
// failing protocol test is never a broken server set-up in disguise.

#include "TestServers.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace orbel::test {
namespace {

class Socket {
public:
    explicit Socket(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect closes the descriptor right away, so the destructor and callers only
        // ever see -1.
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }

    // send may take only part of the data, so the loop goes on until all of it is sent.
    // MSG_NOSIGNAL turns a closed peer into a false result instead of SIGPIPE.
    bool send(std::string_view data) const
    {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Up to N bytes, waiting at most 10 s for them: a dead server fails the
    // test instead of hanging it.
    std::string receive(size_t n) const
    {
        std::string out;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
            char buf[512];
            // Never asks recv for more than is still missing, so no bytes past n are consumed.
            // line() depends on this when it reads one byte at a time.
            ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0)
                break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }

    // Reads one byte at a time up to and including '\n', so the next reply stays unread on the
    // socket. On a timeout or close it returns what it has: a partial line, or an empty one.
    std::string line() const
    {
        std::string out;
        while (out.empty() || out.back() != '\n') {
            std::string c = receive(1);
            if (c.empty())
                break;
            out += c;
        }
        return out;
    }

private:
    int fd_ = -1;
};

// A minimal POP3 exchange on a plain connection.
class Pop3 {
public:
    explicit Pop3(int port) : socket_(port) {}
    bool connected() const { return socket_.fd() >= 0; }
    std::string greeting() const { return socket_.line(); }
    std::string command(const std::string& c) const
    {
        // An empty reply on a failed send makes the caller's prefix checks fail.
        if (!socket_.send(c + "\r\n"))
            return {};
        return socket_.line();
    }
    // The lines of a multi-line answer up to the ".", dot-stuffing undone.
    std::vector<std::string> data() const
    {
        std::vector<std::string> lines;
        for (;;) {
            std::string l = socket_.line();
            if (l.empty())
                return lines; // lost connection: the caller sees lines missing
            // Strips the trailing CR LF. A line made only of "\r\n" gives npos, and npos + 1 wraps
            // to 0, so the whole line is erased and becomes "".
            l.erase(l.find_last_not_of("\r\n") + 1);
            if (l == ".")
                return lines;
            // Undoes dot-stuffing: a body line ".line" comes over the wire as "..line" and is
            // turned back into ".line".
            if (!l.empty() && l.front() == '.')
                l.erase(0, 1);
            lines.push_back(l);
        }
    }

private:
    Socket socket_;
};

// Reads the Subject header of messages 1 to count with TOP i 0 (headers only). It stops at the
// first answer that is not +OK, so a missing message shows up as a shorter list.
std::vector<std::string> subjects(const Pop3& pop, int count)
{
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) {
        // rfind with position 0 matches only at the start, which makes this a starts-with test.
        if (pop.command("TOP " + std::to_string(i) + " 0").rfind("+OK", 0) != 0)
            return out;
        for (const std::string& l : pop.data())
            if (l.rfind("Subject: ", 0) == 0)
                out.push_back(l.substr(9));
    }
    return out;
}

std::vector<std::string> login(const Pop3& pop, const TestServers& s)
{
    // Braced-init elements are evaluated left to right, so the greeting is read before USER is
    // sent and USER is answered before PASS. Each entry is the first three characters of its
    // reply, and success is three "+OK".
    return {pop.greeting().substr(0, 3), pop.command("USER " + s.value("USER")).substr(0, 3),
            pop.command("PASS " + s.value("PASSWORD")).substr(0, 3)};
}

using ServersCheck = ServersTest;

TEST_F(ServersCheck, Pop3ListsDeliveredMessagesInOrderAndResetEmptiesTheMailbox)
{
    const std::vector<std::string> ok(3, "+OK");
    std::string error;
    for (const char* subject : {"first", "second", "third"})
        ASSERT_TRUE(servers().putMessage(std::string("Subject: ") + subject + "\r\n\r\nbody\r\n.line\r\n", error))
            << error;
    {
        Pop3 pop(servers().port("POP3_PORT"));
        ASSERT_TRUE(pop.connected());
        ASSERT_EQ(login(pop, servers()), ok);
        // The trailing space keeps a count such as "+OK 30" from matching.
        EXPECT_EQ(pop.command("STAT").substr(0, 6), "+OK 3 ");
        EXPECT_EQ(subjects(pop, 3), (std::vector<std::string>{"first", "second", "third"}));
        ASSERT_EQ(pop.command("RETR 1").substr(0, 3), "+OK");
        // The empty entry is the blank line between header and body, and the final entry shows
        // that dot-stuffing is undone.
        EXPECT_EQ(pop.data(), (std::vector<std::string>{"Subject: first", "", "body", ".line"}));
        EXPECT_EQ(pop.command("QUIT").substr(0, 3), "+OK");
    }

    // Reset while Dovecot runs; one new message must be all the next login sees.
    ASSERT_TRUE(servers().resetMailbox(error)) << error;
    // LF-only line ends are used here, and delivery takes them too.
    ASSERT_TRUE(servers().putMessage("Subject: after reset\n\nx\n", error)) << error;
    Pop3 pop(servers().port("POP3_PORT"));
    ASSERT_EQ(login(pop, servers()), ok);
    EXPECT_EQ(pop.command("STAT").substr(0, 6), "+OK 1 ");
    EXPECT_EQ(subjects(pop, 1), (std::vector<std::string>{"after reset"}));
}

TEST_F(ServersCheck, WrongPasswordIsRefused)
{
    Pop3 pop(servers().port("POP3_PORT"));
    ASSERT_TRUE(pop.connected());
    EXPECT_EQ(pop.greeting().substr(0, 3), "+OK");
    EXPECT_EQ(pop.command("USER " + servers().value("USER")).substr(0, 3), "+OK");
    EXPECT_EQ(pop.command("PASS not-" + servers().value("PASSWORD")).substr(0, 4), "-ERR");
}

// SOCKS 5 by hand. The greeting offers version 5 with one method, 0 (no authentication), and the
// proxy must pick it with 05 00. The request then asks for CONNECT (1) to a domain name (address
// type 3).
TEST_F(ServersCheck, SocksReachesPop3ByHostName)
{
    Socket s(servers().port("SOCKS_PORT"));
    ASSERT_GE(s.fd(), 0);
    ASSERT_TRUE(s.send(std::string("\x05\x01\x00", 3)));
    ASSERT_EQ(s.receive(2), std::string("\x05\x00", 2));
    std::string host = servers().host();
    int port = servers().port("POP3_PORT");
    std::string request("\x05\x01\x00\x03", 4);
    // The name is sent with a one-byte length, followed by the port in network order; for example,
    // port 1110 becomes the bytes 0x04 0x56.
    request += static_cast<char>(host.size());
    request += host;
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xff);
    ASSERT_TRUE(s.send(request));
    // Ten bytes is the size of a reply that carries an IPv4 bound address. Byte 0 is version 5 and
    // byte 1 is 0 for success. After it, the POP3 greeting comes through the tunnel.
    std::string reply = s.receive(10);
    ASSERT_EQ(reply.substr(0, 2), std::string("\x05\x00", 2));
    EXPECT_EQ(s.line().substr(0, 3), "+OK");
}

// TLS handshake against PORT, trusting only the test CA and checking the
// host name; returns the verification result (X509_V_OK when trusted) or -1
// when no handshake took place at all.
long verifyPeer(const TestServers& s, int port)
{
    // The context trusts only CA_FILE; any failure to set it up gives -1 before a connection is
    // made.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), s.value("CA_FILE").c_str(), nullptr) != 1)
        return -1;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    Socket sock(port);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    if (sock.fd() < 0 || !ssl)
        return -1;
    std::string host = s.host();
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    // SNI selects the server's certificate, and set1_host makes verification also require that
    // certificate to match the host name.
    SSL_set1_host(ssl.get(), host.c_str());
    SSL_set_fd(ssl.get(), sock.fd());
    int rc = SSL_connect(ssl.get());
    long result = SSL_get_verify_result(ssl.get());
    // A failed handshake that still reports X509_V_OK did not fail on the certificate, so it is
    // reported as -1, meaning no handshake.
    if (rc != 1 && result == X509_V_OK)
        result = -1;
    // Clears the thread's OpenSSL error queue so that a failed handshake leaves nothing behind for
    // later OpenSSL calls.
    ERR_clear_error();
    return result;
}

TEST_F(ServersCheck, TlsPortsAreTrustedOrNotAsAdvertised)
{
    EXPECT_EQ(verifyPeer(servers(), servers().port("POP3S_PORT")), X509_V_OK);
    EXPECT_EQ(verifyPeer(servers(), servers().port("IMAPS_PORT")), X509_V_OK);
    // The untrusted port is expected to present a self-signed certificate that the test CA did not
    // issue.
    EXPECT_EQ(verifyPeer(servers(), servers().port("POP3S_UNTRUSTED_PORT")), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
}

} // namespace
} // namespace orbel::test
