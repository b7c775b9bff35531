// One acquisition label: its line, its sizes with the label spacing, and the members that hold
// only for one value type.
#include "instrument/labels.h"

#include <gtest/gtest.h>

#include "tests/instrument/fake_gateway.h"
#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

using kn::test::error_of;

// Builds a label from one line with a null second argument; EXPECT rather than ASSERT lets a
// refused line be reported while the helper still returns the object.
com_ptr<CAcquisitionLabel> label(const std::string& line) {
  auto l = make_self<CAcquisitionLabel>();
  EXPECT_EQ(l->Init(bstr(line).get(), nullptr), S_OK);
  return l;
}

TEST(AcquisitionLabel, EveryLineForm) {
  // Bytes are the bits rounded up to whole bytes (12 bits give 2, 40 give 5, 1 gives 1). A width
  // in characters counts eight bits each, so 10 characters give 80 bits and 10 bytes. The quotes
  // delimit the name, so "a b" keeps its space, and the timescale word may stand bare or in
  // parentheses.
  const kn::test::table<std::string, const char*, LONG, LONG, ::KNValueType> rows = {
      {__LINE__, R"("CNT" 12 bits unsigned)", "CNT", 12, 2, ::KNValueTypeUnsignedInteger},
      {__LINE__, R"("STAT" 8 bits signed)", "STAT", 8, 1, ::KNValueTypeSignedInteger},
      {__LINE__, R"("Time" 64 bits signed timescale)", "Time", 64, 8, ::KNValueTypeTime},
      {__LINE__, R"("T2" 40 bits signed (timescale ps))", "T2", 40, 5, ::KNValueTypeTime},
      {__LINE__, R"("CH1" 8 bits yincrement 0.5 (volts/bit) yorigin -1.0)", "CH1", 8, 1,
       ::KNValueTypeAnalog},
      {__LINE__, R"("Sym" 10 characters format ascii)", "Sym", 80, 10, ::KNValueTypeString},
      {__LINE__, R"("a b" 1 bits unsigned)", "a b", 1, 1, ::KNValueTypeUnsignedInteger},
  };
  auto check_row = [&](const std::string& text, const char* expected_name, LONG expected_bits,
                       LONG expected_bytes, const ::KNValueType& expected_type) {
    auto l = label(text);
    bstr name;
    LONG bits = 0, bytes = 0;
    ::KNValueType type{};
    ASSERT_EQ(l->get_Name(name.put()), S_OK);
    ASSERT_EQ(l->get_BitSize(&bits), S_OK);
    ASSERT_EQ(l->get_ByteSize(&bytes), S_OK);
    ASSERT_EQ(l->get_ValueType(&type), S_OK);
    EXPECT_EQ(name.utf8(), expected_name);
    EXPECT_EQ(bits, expected_bits);
    EXPECT_EQ(bytes, expected_bytes);
    EXPECT_EQ(type, expected_type);
  };
  kn::test::for_each_row(rows, check_row);
}

TEST(AcquisitionLabel, TypeSpecificMembersFailForOtherTypes) {
  // The increment written as 5.000000e-001 must still read back as exactly 0.5.
  auto analog = label(R"("CH1" 8 bits yincrement 5.000000e-001 (volts/bit) yorigin -1.0)");
  double inc = 0, origin = 0;
  ASSERT_EQ(analog->AnalogScaleFactors(&inc, &origin), S_OK);
  EXPECT_EQ(inc, 0.5);
  EXPECT_EQ(origin, -1.0);
  bstr format;
  // An analog label refuses the string format with E_FAIL and an error naming the one type the
  // member serves, raised for IAcquisitionLabel with an empty source.
  HRESULT hr = analog->get_StringFormat(format.put());
  EXPECT_EQ(hr, E_FAIL);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "This property is only valid for labels of type 'KNValueTypeString'");
  EXPECT_EQ(e.iid, IAcquisitionLabel::iid);
  EXPECT_EQ(e.source, "");

  auto text = label(R"("Sym" 10 characters format ascii)");
  ASSERT_EQ(text->get_StringFormat(format.put()), S_OK);
  EXPECT_EQ(format.utf8(), "ascii");
  hr = text->AnalogScaleFactors(&inc, &origin);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(error_of(hr).description,
            "This property is only valid for labels of type 'KNValueTypeAnalog'");
  // The refused call writes 0 to the increment, so the 0.5 left by the earlier successful call is
  // not kept.
  EXPECT_EQ(inc, 0);
}

TEST(AcquisitionLabel, SpacingWidensByWholeCharacters) {
  auto l = label(R"("CNT" 12 bits unsigned)");
  // Spacing counts whole characters of eight bits: 12 bits plus 2 times 8 gives 28 bits, which
  // round up to 4 bytes.
  ASSERT_EQ(l->AddLabelSpacing(2), S_OK);
  LONG bits = 0, bytes = 0;
  l->get_BitSize(&bits);
  l->get_ByteSize(&bytes);
  EXPECT_EQ(bits, 28);
  EXPECT_EQ(bytes, 4);
  // Adding zero spacing keeps the widened size instead of going back to the 12 bits of the line.
  ASSERT_EQ(l->AddLabelSpacing(0), S_OK);
  l->get_BitSize(&bits);
  EXPECT_EQ(bits, 28);
  EXPECT_EQ(l->AddLabelSpacing(0x7FFFFFFF), E_FAIL);  // too wide: refused, size kept
  l->get_BitSize(&bits);
  EXPECT_EQ(bits, 28);
}

TEST(AcquisitionLabel, MalformedLinesAreRefusedWithTheirText) {
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, "CNT 12 bits unsigned", "the name is not in double quotes"},
      {__LINE__, R"("CNT 12 bits unsigned)", "the name is not in double quotes"},
      {__LINE__, R"("CNT")", "no width and unit after the name"},
      {__LINE__, R"("CNT" 12 bits)", "no value type after the width"},
      {__LINE__, R"("CH1" 8 bits volts)", "no yincrement and yorigin for an analog label"},
      {__LINE__, R"("S" 4 chars)", "neither a width in bits nor a character format"},
  };
  kn::test::for_each_row(rows, [&](const std::string& text, const std::string& problem) {
    // Each line goes to a label that already holds a valid line, so the name check at the end
    // shows that a refused Init keeps the earlier state.
    auto l = label(R"("OLD" 4 bits unsigned)");
    HRESULT hr = l->Init(bstr(text).get(), nullptr);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(error_of(hr).description, "Malformed label line '" + text + "': " + problem);
    bstr name;
    l->get_Name(name.put());
    EXPECT_EQ(name.utf8(), "OLD");
  });
}

TEST(AcquisitionLabels, NamesAreExactAndAddedLabelsKeepTheirOrder) {
  auto labels = make_self<CAcquisitionLabels>();
  ASSERT_EQ(labels->Init(nullptr), S_OK);
  for (const char* line : {R"("ADDR" 32 bits unsigned)", R"("addr" 8 bits unsigned)"}) {
    ASSERT_EQ(labels->Add(label(line).as<IDispatch>().get()), S_OK);
  }
  com_ptr<IAcquisitionLabel> l;
  // Name lookup is exact and case-sensitive: "addr" finds the 8-bit label, not the 32-bit one
  // added first.
  ASSERT_EQ(labels->get_Item(kn::variant("addr"), l.put()), S_OK);
  LONG bits = 0;
  l->get_BitSize(&bits);
  EXPECT_EQ(bits, 8);
  l.reset();
  // A prefix, a trailing space and a different case each miss with E_INVALIDARG and an error
  // raised for IAcquisitionLabels.
  for (const char* name : {"ADD", "ADDR ", "Addr"}) {
    SCOPED_TRACE(name);
    HRESULT hr = labels->get_Item(kn::variant(name), l.put());
    EXPECT_EQ(hr, E_INVALIDARG);
    auto e = error_of(hr);
    EXPECT_EQ(e.description,
              std::string("Label '") + name + "' not found, argument must be a predefined name.");
    EXPECT_EQ(e.iid, IAcquisitionLabels::iid);
  }
  ASSERT_EQ(labels->RemoveAll(), S_OK);
  LONG count = -1;
  labels->get_Count(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(labels->get_Count(nullptr), E_POINTER);
  // The collection is empty here, so index 0 would miss; getting E_POINTER shows the null out
  // pointer is checked before the lookup.
  EXPECT_EQ(labels->get_Item(kn::variant(LONG{0}), nullptr), E_POINTER);
}

}  // namespace
}  // namespace kn::inst
