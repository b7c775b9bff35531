// How the gateway reads the instrument's address: HOST, HOST:PORT, [ADDRESS] and [ADDRESS]:PORT,
// and a one-line reason for every malformed form.
#include "platform/net/host_port.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/case_table.h"

namespace kn::net {
namespace {

// Each row either parses to the expected host and port, or throws with exactly the expected
// message. Port 0 in the table stands for no port; it cannot clash with a parsed port because ":0"
// is refused. "h:4294967297" is 2^32 + 1, which would come out as port 1 if the digits were
// gathered in 32 bits, so this row shows the whole number is range-checked. More than one colon
// outside brackets, as in "h:1:2", is read as an unbracketed IPv6 address.
TEST(HostPort, EveryFormSplitsIntoHostAndPortOrIsRefusedWithAReason) {
  // text, host, port (0: none), error ("" when it parses)
  const kn::test::table<std::string, std::string, int, std::string> cases = {
      {__LINE__, "localhost", "localhost", 0, ""},
      {__LINE__, "", "", 0, ""},
      {__LINE__, "no-such-host.invalid", "no-such-host.invalid", 0, ""},
      {__LINE__, "localhost:38543", "localhost", 38543, ""},
      {__LINE__, "10.1.2.3:1", "10.1.2.3", 1, ""},
      {__LINE__, "h:65535", "h", 65535, ""},
      {__LINE__, "[10.1.2.3]", "10.1.2.3", 0, ""},
      {__LINE__, "[10.1.2.3]:6500", "10.1.2.3", 6500, ""},
      {__LINE__, "[::ffff:127.0.0.1]:7", "127.0.0.1", 7, ""},
      {__LINE__, "host:", "", 0, "'host:': the port must be a number from 1 to 65535"},
      {__LINE__, "h:0", "", 0, "'h:0': the port must be a number from 1 to 65535"},
      {__LINE__, "h:99999", "", 0, "'h:99999': the port must be a number from 1 to 65535"},
      {__LINE__, "h:65536", "", 0, "'h:65536': the port must be a number from 1 to 65535"},
      {__LINE__, "h:4294967297", "", 0,
       "'h:4294967297': the port must be a number from 1 to 65535"},
      {__LINE__, "h:+1", "", 0, "'h:+1': the port must be a number from 1 to 65535"},
      {__LINE__, "h:1x", "", 0, "'h:1x': the port must be a number from 1 to 65535"},
      {__LINE__, ":1", "", 0, "':1': no host before the port"},
      {__LINE__, "::1", "", 0, "'::1': an IPv6 address goes in brackets, [ADDRESS]:PORT"},
      {__LINE__, "h:1:2", "", 0, "'h:1:2': an IPv6 address goes in brackets, [ADDRESS]:PORT"},
      {__LINE__, "[::1", "", 0, "'[::1': no ']' after the address"},
      {__LINE__, "[", "", 0, "'[': no ']' after the address"},
      {__LINE__, "[::1]6500", "", 0, "'[::1]6500': ':PORT' or nothing after ']'"},
      {__LINE__, "[10.1.2.3]:", "", 0, "'[10.1.2.3]:': the port must be a number from 1 to 65535"},
      {__LINE__, "[]:1", "", 0, "'[]:1': '' is no IP address"},
      {__LINE__, "[name]:1", "", 0, "'[name]:1': 'name' is no IP address"},
      {__LINE__, "[::1]:1", "", 0,
       "'[::1]:1': the instrument's LAN session runs over IPv4 only; give its IPv4 address or "
       "host name"},
  };
  kn::test::for_each_row(cases, [](const std::string& text, const std::string& host, int port,
                                   const std::string& error) {
    // If a row that expects an error parses anyway, the check that the error is empty fails; an
    // exception other than std::runtime_error is not caught here and ends the test.
    try {
      const host_port parsed = parse_host_port(text);
      EXPECT_EQ(error, "");
      EXPECT_EQ(parsed.host, host);
      // value_or(0) turns an absent port into the table's 0 so both can be compared.
      EXPECT_EQ(parsed.port.value_or(0), port);
    } catch (const std::runtime_error& e) {
      // On a throw the host and port columns are not checked; the message must match in full,
      // including the quoted input.
      EXPECT_EQ(e.what(), error);
    }
  });
}

}  // namespace
}  // namespace kn::net
