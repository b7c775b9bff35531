// The event relay: each firing reaches every connected sink in connection order, and the relay
// always succeeds.
#include "Controls/KNTransferTypeProject/KNRawDataEventSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/transfer/recording_sink.h"

namespace {
using ::testing::ElementsAre;

TEST(RawDataEventSink, FiresToEverySinkInConnectionOrder) {
  auto relay = kn::make<CKNRawDataEventSink>();
  // Firing with no connected sink still returns S_OK.
  EXPECT_EQ(relay->FireNumSelectedItemsModified(3), S_OK);  // nobody listens

  std::vector<std::string> log;
  kn::test::connect_sink(relay.get(), &log, "first");
  // connect_sink returns the connection's cookie, kept so this one sink can be removed below; this
  // sink is set up to answer E_FAIL.
  DWORD second = kn::test::connect_sink(relay.get(), &log, "second", E_FAIL);
  kn::test::connect_sink(relay.get(), &log, "third");
  EXPECT_EQ(relay->FireNumSelectedItemsModified(2), S_OK);  // a failing sink changes nothing
  EXPECT_THAT(log, ElementsAre("first:2", "second:2", "third:2"));

  log.clear();
  auto container = relay.as<IConnectionPointContainer>();
  kn::com_ptr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(_IKNRawDataEventSinkEvents::iid, point.put()), S_OK);
  // Unadvise with that cookie removes only the second sink; the other two keep their order.
  ASSERT_EQ(point->Unadvise(second), S_OK);
  EXPECT_EQ(relay->FireNumSelectedItemsModified(0), S_OK);
  EXPECT_THAT(log, ElementsAre("first:0", "third:0"));
}

TEST(RawDataEventSink, LateBoundFiring) {
  auto relay = kn::make<CKNRawDataEventSink>();
  std::vector<std::string> log;
  kn::test::connect_sink(relay.get(), &log, "s");
  auto d = relay.as<IDispatch>();
  // The name is all lower case and still resolves to DISPID 1, so the name lookup ignores case.
  LPOLESTR name[1] = {const_cast<LPOLESTR>(u"firenumselecteditemsmodified")};
  DISPID id = 0;
  ASSERT_EQ(d->GetIDsOfNames(GUID_NULL, name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 1);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I2;  // coerced to the declared long
  arg.iVal = 7;
  // One positional argument and no named ones, in the order rgvarg, rgdispidNamedArgs, cArgs,
  // cNamedArgs.
  DISPPARAMS params{&arg, nullptr, 1, 0};
  // No result, exception info or argument-error slot is asked for, so all three are null.
  EXPECT_EQ(d->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                      nullptr, nullptr),
            S_OK);
  EXPECT_THAT(log, ElementsAre("s:7"));
}
}  // namespace
