/*
 * Checks two ways of finding a service's port. find_service scans text laid out like a services
 * file for a name or alias paired with a protocol. lookup_service looks in a services file first
 * and falls back to the system table. The text and the scoped overrides are set up inside each
 * test, so only the last check depends on the machine's own /etc/services.
 */
#include <gtest/gtest.h>

#include "platform/net/sockets.h"
#include "tests/support/fake_instrument.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"

namespace kn::net {
namespace {

// The text mixes tabs, trailing comments, aliases, a CRLF ending, a last line without a newline
// and several malformed ports.
TEST(Services, FindServiceInAServicesFile) {
  const std::string text =
      "# comment line\n"
      "knorca\t16500/tcp\t\t# analyzer\n"
      "knorca 16600/udp\n"
      "other 7000/tcp knvega alias2\r\n"
      "knvega 9999/tcp\n"
      "broken 70000/tcp\n"
      "broken2 0/tcp\n"
      "broken3 12a/tcp\n"
      "broken4 /tcp\n"
      "broken5 123456/tcp\n"
      "   spaced    4242/tcp   \n"
      "#knhidden 1/tcp\n"
      "knhidden2 #2/tcp\n"
      "last 5555/tcp";
  // "knvega" over tcp gives 7000 from the alias on the "other" line, not 9999 from its own later
  // line, so the first matching line wins. Ports 0, 70000, 123456, "12a" and an empty port make
  // their line count for nothing, as does a '#' placed before the port.
  const kn::test::table<const char*, const char*, std::optional<std::uint16_t>> cases = {
      {__LINE__, "knorca", "tcp", 16500},
      {__LINE__, "knorca", "udp", 16600},
      {__LINE__, "knvega", "tcp", 7000},
      {__LINE__, "alias2", "tcp", 7000},
      {__LINE__, "other", "tcp", 7000},
      {__LINE__, "spaced", "tcp", 4242},
      {__LINE__, "last", "tcp", 5555},
      {__LINE__, "knvega", "udp", std::nullopt},
      {__LINE__, "broken", "tcp", std::nullopt},
      {__LINE__, "broken2", "tcp", std::nullopt},
      {__LINE__, "broken3", "tcp", std::nullopt},
      {__LINE__, "broken4", "tcp", std::nullopt},
      {__LINE__, "broken5", "tcp", std::nullopt},
      {__LINE__, "knhidden", "tcp", std::nullopt},
      {__LINE__, "knhidden2", "tcp", std::nullopt},
      {__LINE__, "", "tcp", std::nullopt},
      {__LINE__, "tcp", "tcp", std::nullopt},
  };
  kn::test::for_each_row(
      cases, [&](const char* name, const char* protocol, const std::optional<std::uint16_t>& port) {
        EXPECT_EQ(find_service(text, name, protocol), port);
      });
}

TEST(Services, ServicesFileComesBeforeTheSystemTable) {
  {
    // Inside this block the scoped entries answer in place of the system table, so ssh gives 2222
    // rather than the usual port.
    kn::test::scoped_services services{{"ssh", 2222}, {"knorca", 16500}};
    EXPECT_EQ(lookup_service("ssh", "tcp"), 2222);
    EXPECT_EQ(lookup_service("knorca", "tcp"), 16500);
    EXPECT_EQ(lookup_service("knvega", "tcp"), std::nullopt);
  }
  // Pointing KN_SERVICES at a file that does not exist makes the lookup find nothing instead of
  // failing.
  kn::test::scoped_env missing("KN_SERVICES", "/nonexistent/services");
  EXPECT_EQ(lookup_service("knorca", "tcp"), std::nullopt);
  // This check runs only where the machine's /etc/services lists ssh over tcp.
  if (find_service(kn::test::read_file("/etc/services"), "ssh", "tcp")) {
    EXPECT_EQ(lookup_service("ssh", "tcp"), 22);
  }
}

}  // namespace
}  // namespace kn::net
