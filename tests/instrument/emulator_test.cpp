// The emulation module: four run-control lines with nothing but the slot added.
#include "instrument/emulator.h"

#include <gtest/gtest.h>

#include "tests/instrument/fake_gateway.h"

namespace kn::inst {
namespace {

using kn::test::FakeGateway;
using lines = std::vector<std::string>;

// The module line given to Init supplies D, which each command carries as the quoted slot. The
// four members are called late-bound by name through IDispatch, and each sends one emulator line.
// A refused command returns E_INVALIDARG with the gateway's message unchanged.
TEST(EmulatorModule, RunControlLinesAndRejections) {
  auto gw = make_self<FakeGateway>();
  auto module = make_self<CEmulatorModule>();
  ASSERT_EQ(module->Init(bstr(R"(EM D 1 "Emul<D>" "E5900B" "emulation")").get(), gw.get()), S_OK);
  auto late = module.as<IDispatch>();
  for (const char16_t* member : {u"Reset", u"Break", u"Run", u"Step"}) {
    EXPECT_EQ(kn::test::invoke(late.get(), member, DISPATCH_METHOD).hr, S_OK);
  }
  EXPECT_EQ(gw->take_sent(), (lines{R"(emulator -reset -slot "D")", R"(emulator -break -slot "D")",
                                    R"(emulator -run -slot "D")", R"(emulator -step -slot "D")"}));
  gw->refuse("!ERROR Target not responding");
  HRESULT hr = module->Run();
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(kn::test::error_of(hr).description, "!ERROR Target not responding");
}

}  // namespace
}  // namespace kn::inst
