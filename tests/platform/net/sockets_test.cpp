/*
 * Tests a socket facade over POSIX sockets that reports failures as WSA error numbers through
 * last_error(). It covers errno mapping, classic dotted-address parsing, name lookup, socket
 * options, and waiting on up to two sockets. Most tests use socket_pair, a real loopback
 * connection whose client end is made through the facade while the server end stays a raw
 * descriptor. An interrupt raised by interrupt_waits stays in force across calls until
 * clear_interrupt. A hook set with set_before_wait runs before each wait and each connect until it
 * is set to null.
 */
#include "platform/net/sockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/case_table.h"

namespace kn::net {
namespace {

// Some errno values share a code: ECONNRESET and EPIPE give one code, EBADF and ENOTSOCK another.
// An errno with no mapping, such as EIO, comes back unchanged, and so does 0.
TEST(Sockets, ErrnoMapsToTheWsaNumbers) {
  const kn::test::table<int, int> cases = {
      {__LINE__, ECONNREFUSED, 10061},
      {__LINE__, ETIMEDOUT, 10060},
      {__LINE__, EHOSTUNREACH, 10065},
      {__LINE__, ENETUNREACH, 10051},
      {__LINE__, ECONNRESET, 10054},
      {__LINE__, EPIPE, 10054},
      {__LINE__, EBADF, 10038},
      {__LINE__, ENOTSOCK, 10038},
      {__LINE__, EADDRINUSE, 10048},
      {__LINE__, EINTR, 10004},
      {__LINE__, EIO, EIO},
      {__LINE__, 0, 0},
  };
  auto check_row = [&](int err, int code) { EXPECT_EQ(wsa_error_from_errno(err), code); };
  kn::test::for_each_row(cases, check_row);
}

// With fewer than four parts, the last part fills the remaining low bytes. "10.1" is 10<<24 | 1 =
// 0x0A000001, and "10.1.2" puts 2 in the low 16 bits, giving 0x0A010002. A 0x prefix means hex and
// a leading 0 means octal, so "0177" is 127 and "08" fails. "1.16777216" fails because the last of
// two parts must fit 24 bits (at most 16777215), and "4294967296" is 2^32.
TEST(Sockets, DottedAddressesInTheClassicForms) {
  const kn::test::table<const char*, std::optional<std::uint32_t>> cases = {
      {__LINE__, "127.0.0.1", 0x7F000001},    {__LINE__, "192.168.1.254", 0xC0A801FE},
      {__LINE__, "10.1", 0x0A000001},         {__LINE__, "10.1.2", 0x0A010002},
      {__LINE__, "0x7f.1", 0x7F000001},       {__LINE__, "0177.0.0.1", 0x7F000001},
      {__LINE__, "4294967295", 0xFFFFFFFF},   {__LINE__, "0", 0},
      {__LINE__, "4294967296", std::nullopt}, {__LINE__, "1.16777216", std::nullopt},
      {__LINE__, "1.2.3.256", std::nullopt},  {__LINE__, "1.2.3.4.5", std::nullopt},
      {__LINE__, "1..2", std::nullopt},       {__LINE__, "1.2.3.", std::nullopt},
      {__LINE__, ".1.2.3", std::nullopt},     {__LINE__, "08", std::nullopt},
      {__LINE__, "0x", std::nullopt},         {__LINE__, "1.2.3.4 ", std::nullopt},
      {__LINE__, " 1.2.3.4", std::nullopt},   {__LINE__, "-1", std::nullopt},
      {__LINE__, "localhost", std::nullopt},  {__LINE__, "", std::nullopt},
  };
  kn::test::for_each_row(cases, [&](const char* text, const std::optional<std::uint32_t>& address) {
    EXPECT_EQ(parse_dotted(text), address);
  });
  EXPECT_EQ(format_dotted(0xC0A801FE), "192.168.1.254");
}

// Relies on the host's resolver. Names under ".invalid" never resolve, and the failure may leave
// any code from kWsaHostNotFound to kWsaNoData rather than one fixed value.
TEST(Sockets, NameLookup) {
  const auto local = resolve_host("localhost");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->address, 0x7F000001u);
  EXPECT_FALSE(local->official_name.empty());

  EXPECT_FALSE(resolve_host("no-such-host.invalid").has_value());
  EXPECT_GE(last_error(), kWsaHostNotFound);
  EXPECT_LE(last_error(), kWsaNoData);
}

// A connected loopback pair: `client` made through the facade, `server` accepted.
struct socket_pair {
  // sin_port is left at 0, so the kernel picks a free port, which getsockname then reads back.
  socket_pair() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    client = open_stream();
    // The listening socket queues the connection, so the connect returns before the server end
    // accepts it.
    EXPECT_EQ(connect_to(client, 0x7F000001, port), 0);
    server = ::accept(listener, nullptr, nullptr);
  }
  // Closes every descriptor that is still >= 0; tests that close one themselves set it to -1 so it
  // is not closed twice.
  ~socket_pair() {
    for (int fd : {listener, client, server})
      if (fd >= 0) ::close(fd);
  }
  int listener = -1;
  socket_handle client = kInvalidSocket;
  int server = -1;
  std::uint16_t port = 0;
};

TEST(Sockets, OptionsOfTheGatewaySockets) {
  socket_pair p;
  // dont_linger with the value 1 turns lingering off, as the l_onoff check below shows.
  EXPECT_EQ(set_option(p.client, socket_option::dont_linger, 1), 0);
  EXPECT_EQ(set_option(p.client, socket_option::keep_alive, 1), 0);
  EXPECT_EQ(set_option(p.client, socket_option::no_delay, 1), 0);
  // l starts as {1, 5}, so reading l_onoff as 0 proves getsockopt overwrote it.
  linger l{1, 5};
  int keep_alive = 0, no_delay = 0;
  socklen_t len = sizeof l;
  ::getsockopt(p.client, SOL_SOCKET, SO_LINGER, &l, &len);
  len = sizeof keep_alive;
  ::getsockopt(p.client, SOL_SOCKET, SO_KEEPALIVE, &keep_alive, &len);
  len = sizeof no_delay;
  ::getsockopt(p.client, IPPROTO_TCP, TCP_NODELAY, &no_delay, &len);
  EXPECT_EQ(l.l_onoff, 0);
  EXPECT_NE(keep_alive, 0);
  EXPECT_NE(no_delay, 0);
}

TEST(Sockets, ExchangeWaitAndPeerClose) {
  socket_pair p;
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  ASSERT_EQ(local_address(p.client, &address, &port), 0);
  EXPECT_EQ(address, 0x7F000001u);
  // The local port is the one the kernel gave the client, so it is nonzero.
  EXPECT_NE(port, 0);

  // Both flags start true so the tests can see the wait write them.
  bool first = true, second = true;
  // A timeout of 0 only polls, and kInvalidSocket leaves the second slot unwatched. A result of 0
  // with kWsaTimedOut means nothing was readable.
  EXPECT_EQ(wait_readable(p.client, kInvalidSocket, &first, &second, 0), 0);
  EXPECT_EQ(last_error(), kWsaTimedOut);

  EXPECT_EQ(send_all(p.client, "ping", 4), 4);
  char buffer[8];
  EXPECT_EQ(::recv(p.server, buffer, sizeof buffer, 0), 4);
  ::send(p.server, "pong", 4, 0);
  // Only the second slot is watched here. The wait reports it readable and clears the flag of the
  // unwatched first slot.
  EXPECT_EQ(wait_readable(kInvalidSocket, p.client, &first, &second, -1), 1);
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(receive(p.client, buffer, sizeof buffer), 4);

  ::close(p.server);
  p.server = -1;
  // Once the peer has closed, the client reads as readable, and receive returns 0 for end of
  // stream. A null flag pointer is allowed for an unused slot.
  EXPECT_EQ(wait_readable(p.client, kInvalidSocket, &first, nullptr, -1), 1);
  EXPECT_TRUE(first);
  EXPECT_EQ(receive(p.client, buffer, sizeof buffer), 0);
  // Writing to a peer that is gone fails with an error, never a signal.
  long rc = 0;
  // Sends just after the peer closes can still succeed until its reset arrives, so up to 100 sends
  // are tried until one fails. The failure code is the same one that ECONNRESET and EPIPE map to.
  for (int i = 0; i < 100 && rc >= 0; ++i) rc = send_all(p.client, "more", 4);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(last_error(), 10054);
}

TEST(Sockets, AnInterruptEndsEveryWaitUntilCleared) {
  socket_pair p;
  bool first = true;
  // Signalled while a wait without limit is under way, as a SIGINT handler does.
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    interrupt_waits();
  });
  const auto start = std::chrono::steady_clock::now();
  // Without the interrupt this wait would never end. Returning -1 inside the 5-second bound shows
  // interrupt_waits woke it, and first is cleared because nothing was read.
  EXPECT_EQ(wait_readable(p.client, kInvalidSocket, &first, nullptr, -1), -1);
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(last_error(), kWsaInterrupted);
  EXPECT_FALSE(first);
  // Later waits and connects end at once too, however ready their socket is.
  ::send(p.server, "x", 1, 0);
  // The interrupt persists: the pending "x" does not let this wait succeed.
  EXPECT_EQ(wait_readable(p.client, kInvalidSocket, &first, nullptr, -1), -1);
  const socket_handle s = open_stream();
  // Connects are ended by the same interrupt, not only waits.
  EXPECT_EQ(connect_to(s, 0x7F000001, static_cast<std::uint16_t>(p.port)), -1);
  EXPECT_EQ(last_error(), kWsaInterrupted);
  close_socket(s);
  EXPECT_TRUE(interrupted());
  clear_interrupt();
  EXPECT_FALSE(interrupted());
  // After clear_interrupt the byte sent earlier is still pending and is now reported.
  EXPECT_EQ(wait_readable(p.client, kInvalidSocket, &first, nullptr, -1), 1);
  EXPECT_TRUE(first);
}

// Counts the calls of the hook that runs before every wait.
int hook_calls = 0;
// Counts the calls into hook_calls so the test can check how often the hook ran.
void count_hook() noexcept {
  ++hook_calls;
}

TEST(Sockets, TheWaitHookRunsBeforeEveryWaitUntilRemoved) {
  socket_pair p;
  bool first = false;
  set_before_wait(count_hook);
  ::send(p.server, "x", 1, 0);
  EXPECT_EQ(wait_readable(p.client, kInvalidSocket, &first, nullptr, -1), 1);
  EXPECT_EQ(wait_readable(p.client, kInvalidSocket, &first, nullptr, 0), 1);
  const socket_handle s = open_stream();
  EXPECT_EQ(connect_to(s, 0x7F000001, static_cast<std::uint16_t>(p.port)), 0);
  close_socket(s);
  // Three calls are two waits (one of them only polling) plus one connect, so the hook runs even
  // when the call returns at once.
  EXPECT_EQ(hook_calls, 3);
  // Setting the hook to nullptr removes it; the following wait leaves the count at 3.
  set_before_wait(nullptr);
  EXPECT_EQ(wait_readable(p.client, kInvalidSocket, &first, nullptr, 0), 1);
  EXPECT_EQ(hook_calls, 3);
}

TEST(Sockets, RefusedConnectAndInvalidSockets) {
  int port = 0;
  {
    socket_pair p;
    // Leaving this block closes the listener, so a later connect to the saved port is refused.
    port = p.port;
  }  // nothing listens there any more
  const socket_handle s = open_stream();
  EXPECT_EQ(connect_to(s, 0x7F000001, static_cast<std::uint16_t>(port)), -1);
  EXPECT_EQ(last_error(), kWsaConnectionRefused);
  EXPECT_EQ(close_socket(s), 0);

  char byte;
  // Each call on kInvalidSocket fails with -1 and reports kWsaNotSocket; it never touches a
  // descriptor.
  EXPECT_EQ(send_all(kInvalidSocket, "x", 1), -1);
  EXPECT_EQ(last_error(), kWsaNotSocket);
  EXPECT_EQ(receive(kInvalidSocket, &byte, 1), -1);
  EXPECT_EQ(last_error(), kWsaNotSocket);
  // With both slots invalid there is nothing to wait on, and the wait fails at once.
  EXPECT_EQ(wait_readable(kInvalidSocket, kInvalidSocket, nullptr, nullptr, -1), -1);
  EXPECT_EQ(close_socket(kInvalidSocket), -1);

  std::uint16_t granted = 0;
  // startup grants exactly the version it was asked for; cleanup is its counterpart.
  EXPECT_EQ(startup(kVersion11, &granted), 0);
  EXPECT_EQ(granted, kVersion11);
  cleanup();
}

}  // namespace
}  // namespace kn::net
