// The event relay: each firing reaches every connected sink in connection order, and the relay
// always succeeds.
#include "platform/com/invoke.h"
#include "Controls/KNTransferTypeProject/KNRawDataEventSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/Controls/KNTransferTypeProject/recording_sink.h"

namespace {
using kn::transfer::CKNRawDataEventSink;
using ::testing::ElementsAre;

TEST(RawDataEventSink, FiresToEverySinkInConnectionOrder) {
  auto relay = kn::make<CKNRawDataEventSink>();
  EXPECT_EQ(relay->FireNumSelectedItemsModified(3), S_OK);  // nobody listens

  std::vector<std::string> log;
  kn::test::connect_sink(relay.get(), &log, "first");
  DWORD second = kn::test::connect_sink(relay.get(), &log, "second", E_FAIL);
  kn::test::connect_sink(relay.get(), &log, "third");
  EXPECT_EQ(relay->FireNumSelectedItemsModified(2), S_OK);  // a failing sink changes nothing
  EXPECT_THAT(log, ElementsAre("first:2", "second:2", "third:2"));

  log.clear();
  auto container = relay.as<IConnectionPointContainer>();
  kn::com_ptr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(_IKNRawDataEventSinkEvents::iid, point.put()), S_OK);
  ASSERT_EQ(point->Unadvise(second), S_OK);
  EXPECT_EQ(relay->FireNumSelectedItemsModified(0), S_OK);
  EXPECT_THAT(log, ElementsAre("first:0", "third:0"));
}

TEST(RawDataEventSink, LateBoundFiring) {
  auto relay = kn::make<CKNRawDataEventSink>();
  std::vector<std::string> log;
  kn::test::connect_sink(relay.get(), &log, "s");
  auto d = relay.as<IDispatch>();
  EXPECT_EQ(kn::dispid_of(d.get(), "firenumselecteditemsmodified"), 1);
  // A short is coerced to the declared long.
  EXPECT_NO_THROW(kn::call(d.get(), "firenumselecteditemsmodified", SHORT{7}));
  EXPECT_THAT(log, ElementsAre("s:7"));
}
}  // namespace
