// The acquisition: its information update, the data requests and the lines they send, the typed
// array of every label kind, and the Extract helpers at the automation boundary.
#include "instrument/acquisition.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/instrument/fake_gateway.h"
#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

using kn::test::error_of;
using kn::test::FakeGateway;
using kn::test::invoke;
using lines = std::vector<std::string>;
using bytes = std::vector<std::uint8_t>;

// Label indexes follow the order of the lines, so index 0 is ADDR and index 2 is Time.
const lines kInfo = {
    "Run ID: 12",
    "States: -1024..1023",
    "Times: -2.048000e-006..2.046000e-006",
    "3 labels",
    R"("ADDR" 32 bits unsigned)",
    R"("STAT" 8 bits signed)",
    R"("Time" 64 bits signed timescale)",
    "0 characters between columns",
};

// Each test gets a fresh FakeGateway. answer, block and refuse set the instrument's reply, and
// take_sent returns the lines sent since its last call and clears them.
class AcquisitionTest : public ::testing::Test {
 protected:
  // Init takes the acquisition type, the source command that starts every line sent, and the
  // gateway. The EXPECT records a failed Init without stopping the test.
  com_ptr<CAcquisition> make(const char* type, const char* source) {
    auto a = make_self<CAcquisition>();
    EXPECT_EQ(a->Init(bstr(type).get(), bstr(source).get(), gw.get()), S_OK);
    return a;
  }
  // An analyzer acquisition in slot A updated with `info`.
  com_ptr<CAcquisition> analyzer(const lines& info) {
    auto a = make("Analyzer", R"(analyzer -slot "A")");
    gw->answer(info);
    EXPECT_EQ(a->Update(), S_OK);
    // Drops this update's "-i" line so a test sees only the lines of its own calls.
    gw->take_sent();
    return a;
  }
  // Looks a label up through the collection, by index when the key is a LONG or by name when it is
  // a string.
  com_ptr<IAcquisitionLabel> label(CAcquisition* a, kn::variant key) {
    com_ptr<IAcquisitionLabels> labels;
    EXPECT_EQ(a->get_AcquisitionLabels(labels.put()), S_OK);
    com_ptr<IAcquisitionLabel> l;
    EXPECT_EQ(labels->get_Item(key, l.put()), S_OK);
    return l;
  }
  LONG count(CAcquisition* a) {
    com_ptr<IAcquisitionLabels> labels;
    EXPECT_EQ(a->get_AcquisitionLabels(labels.put()), S_OK);
    // Starting at -1 keeps a get_Count that writes nothing from passing for an empty collection.
    LONG n = -1;
    labels->get_Count(&n);
    return n;
  }
  com_ptr<FakeGateway> gw = make_self<FakeGateway>();
};

// Update sends the source followed by " -i" and takes the ranges, the spacing and the labels from
// the reply.
TEST_F(AcquisitionTest, UpdateReadsTheRangeAndTheLabels) {
  auto a = make("Analyzer", R"(analyzer -slot "A")");
  gw->answer(kInfo);
  ASSERT_EQ(a->Update(), S_OK);
  EXPECT_EQ(gw->take_sent(), lines{R"(analyzer -slot "A" -i)"});
  LONG start = 0, end = 0, spacing = -1;
  double t0 = 0, t1 = 0;
  a->get_StartState(&start);
  a->get_EndState(&end);
  a->get_StartTime(&t0);
  a->get_EndTime(&t1);
  a->get_LabelSpacing(&spacing);
  EXPECT_EQ(start, -1024);
  EXPECT_EQ(end, 1023);
  EXPECT_DOUBLE_EQ(t0, -2.048e-6);
  EXPECT_DOUBLE_EQ(t1, 2.046e-6);
  EXPECT_EQ(spacing, 0);
  EXPECT_EQ(count(a.get()), 3);
  bstr name;
  label(a.get(), kn::variant(LONG{2}))->get_Name(name.put());
  EXPECT_EQ(name.utf8(), "Time");
}

// Spacing widens labels by 8 bits per character: CNT goes from 12 to 28 bits, which round up to 4
// bytes, and the 3-character S goes from 24 to 40 bits. A later update with no labels and no
// spacing line empties the collection and resets the spacing to 0.
TEST_F(AcquisitionTest, SpacingWidensEveryLabelAndZeroLabelsLeaveAnEmptyCollection) {
  auto a =
      analyzer({"Run ID: 1", "States: 0..9", "Times: 0..1", "2 labels", R"("CNT" 12 bits unsigned)",
                R"("S" 3 characters format hex)", "2 characters between columns"});
  LONG spacing = 0, bits = 0, bytes = 0;
  a->get_LabelSpacing(&spacing);
  EXPECT_EQ(spacing, 2);
  auto cnt = label(a.get(), kn::variant("CNT"));
  cnt->get_BitSize(&bits);
  cnt->get_ByteSize(&bytes);
  EXPECT_EQ(bits, 28);
  EXPECT_EQ(bytes, 4);
  label(a.get(), kn::variant("S"))->get_BitSize(&bits);
  EXPECT_EQ(bits, 40);

  gw->answer({"Run ID: 2", "States: 0..0", "Times: 0..0", "0 labels"});
  ASSERT_EQ(a->Update(), S_OK);
  EXPECT_EQ(count(a.get()), 0);
  a->get_LabelSpacing(&spacing);
  EXPECT_EQ(spacing, 0);
}

// An update builds new label objects instead of changing the old ones. A label fetched earlier
// still reports 32 bits while the fresh one reports 16, and identity is compared through IUnknown.
TEST_F(AcquisitionTest, EveryUpdateMakesFreshLabelsAndEarlierOnesStayValid) {
  auto a = analyzer(kInfo);
  auto before = label(a.get(), kn::variant("ADDR"));
  lines wider = kInfo;
  wider[4] = R"("ADDR" 16 bits unsigned)";
  gw->answer(wider);
  ASSERT_EQ(a->Update(), S_OK);
  auto after = label(a.get(), kn::variant("ADDR"));
  EXPECT_NE(before.as<IUnknown>(), after.as<IUnknown>());
  LONG old_bits = 0, new_bits = 0;
  before->get_BitSize(&old_bits);
  after->get_BitSize(&new_bits);
  EXPECT_EQ(old_bits, 32);
  EXPECT_EQ(new_bits, 16);
}

// Each row starts from an acquisition already updated with kInfo. An empty reply or a gateway
// refusal gives E_INVALIDARG and a malformed reply gives E_FAIL, with the message as the
// description. In every case the state range and the three labels read from kInfo remain.
TEST_F(AcquisitionTest, AFailedUpdateKeepsWhatTheLastOneRead) {
  const kn::test::table<std::optional<std::string>, lines, HRESULT, std::string> rows = {
      {__LINE__, {}, {}, E_INVALIDARG, "The acquisition information reply has no lines"},
      {__LINE__, "!ERROR no trace", {}, E_INVALIDARG, "!ERROR no trace"},
      {__LINE__,
       {},
       {"Run ID: 5", "States: 1..2"},
       E_FAIL,
       "Malformed acquisition information: the reply has 2 of its four head lines"},
      {__LINE__,
       {},
       {"Run ID: 5", "States: 1..2", "Times: 0..1", "three labels"},
       E_FAIL,
       "Malformed acquisition information: the line 'three labels' does not read \"N labels\""},
      {__LINE__,
       {},
       {"Run ID: 5", "States: 1..2", "Times: 0..1", "2 labels", R"("A" 8 bits unsigned)"},
       E_FAIL,
       "Malformed acquisition information: 2 labels announced, 1 label lines given"},
      {__LINE__,
       {},
       {"Run ID: 5", "States: 1..2", "Times: 0..1", "1 labels", "A 8 bits unsigned"},
       E_FAIL,
       "Malformed label line 'A 8 bits unsigned': the name is not in double quotes"},
  };
  kn::test::for_each_row(rows, [&](const std::optional<std::string>& refusal, const lines& reply,
                                   HRESULT expected_hr, const std::string& description) {
    auto a = analyzer(kInfo);
    if (refusal)
      gw->refuse(*refusal);
    else
      gw->answer(reply);
    HRESULT hr = a->Update();
    EXPECT_EQ(hr, expected_hr);
    // error_of returns the error information set by the failing call.
    EXPECT_EQ(error_of(hr).description, description);
    LONG start = 0;
    a->get_StartState(&start);
    EXPECT_EQ(start, -1024);
    EXPECT_EQ(count(a.get()), 3);
  });
}

// A data request sends the source with "-d", the label list, and either "-r" with the state range
// or "-t" with the time range in exponent notation. It hands back the row count, the bytes per row
// and the bytes. An empty list becomes "all" and a list of spaces goes out unquoted. As the
// expected lines show, " A ,B" keeps its spaces inside quotes and "A,,B" sends an empty quoted
// name. The scope acquisition asks for data without any Update.
TEST_F(AcquisitionTest, DataRequestsSendTheirLinesAndHandOverTheRows) {
  auto a = analyzer(kInfo);
  gw->block(2, 3, {1, 2, 3, 4, 5, 6});
  LONG rows = 0, width = 0;
  kn::variant data;
  ASSERT_EQ(a->GetDataByState(bstr("ADDR, DATA").get(), -10, 10, &rows, &width, &data), S_OK);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(width, 3);
  ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
  // Six bytes: 2 rows of 3.
  EXPECT_EQ(data.parray->rgsabound[0].cElements, 6u);

  auto scope = make("Scope", R"(scope -slot "B")");
  // Releases the previous array before the variant is reused as an out argument.
  data.clear();
  ASSERT_EQ(scope->GetDataByTime(bstr("").get(), 0.0, 1e-6, &rows, &width, &data), S_OK);
  data.clear();
  ASSERT_EQ(a->GetDataByState(bstr("  ").get(), 0, 1, &rows, &width, &data), S_OK);
  data.clear();
  ASSERT_EQ(a->GetDataByState(bstr(" A ,B").get(), 0, 1, &rows, &width, &data), S_OK);
  data.clear();
  ASSERT_EQ(a->GetDataByTime(bstr("A,,B").get(), -1.5e-6, 2.0, &rows, &width, &data), S_OK);
  EXPECT_EQ(gw->take_sent(),
            (lines{
                R"(analyzer -slot "A" -d -l "ADDR", "DATA" -r -10..10)",
                R"(scope -slot "B" -d -l all -t 0.000000e+000..1.000000e-006)",
                R"(analyzer -slot "A" -d -l    -r 0..1)",
                R"(analyzer -slot "A" -d -l " A ","B" -r 0..1)",
                R"(analyzer -slot "A" -d -l "A","","B" -t -1.500000e-006..2.000000e+000)",
            }));
}

// A listing's data reply is text: the lines come back as a BSTR array, rows is the number of
// lines, and width is 7, the length of each line. GetTypedLabelData sends the same -d request and
// returns the lines unchanged. A reply without lines leaves the variant empty and rows at 0.
TEST_F(AcquisitionTest, AListingIsFetchedAsTextLines) {
  auto listing = make("Listing", R"(listing -n "Listing<1>")");
  gw->answer(
      {"Run ID: 1", "States: 0..1", "Times: 0..1", "1 labels", R"("ADDR" 16 bits unsigned)"});
  ASSERT_EQ(listing->Update(), S_OK);
  gw->answer({"0  1F00", "1  1F01"});
  LONG rows = 0, width = 0;
  kn::variant data;
  ASSERT_EQ(listing->GetDataByState(bstr("ADDR").get(), 0, 1, &rows, &width, &data), S_OK);
  ASSERT_EQ(data.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(kn::test::strings_of(data.parray), (lines{"0  1F00", "1  1F01"}));
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(width, 7);

  // Typed data of a listing is the same lines, unchanged.
  gw->answer({"0  1F00", "1  1F01"});
  kn::variant typed;
  ASSERT_EQ(listing->GetTypedLabelData(bstr("ADDR").get(), kn::variant(LONG{0}),
                                       kn::variant(LONG{1}), &typed),
            S_OK);
  ASSERT_EQ(typed.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(kn::test::strings_of(typed.parray), (lines{"0  1F00", "1  1F01"}));

  // No lines: no array, no counts.
  data.clear();
  ASSERT_EQ(listing->GetDataByState(bstr("ADDR").get(), 5, 6, &rows, &width, &data), S_OK);
  EXPECT_EQ(data.vt, VT_EMPTY);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(gw->take_sent(), (lines{R"(listing -n "Listing<1>" -i)",
                                    R"(listing -n "Listing<1>" -d -l "ADDR" -r 0..1)",
                                    R"(listing -n "Listing<1>" -d -l "ADDR" -r 0..1)",
                                    R"(listing -n "Listing<1>" -d -l "ADDR" -r 5..6)"}));
}

// The elements of a typed array as text, whatever their type.
std::vector<std::string> elements(const VARIANT& v) {
  std::vector<std::string> out;
  SAFEARRAY* a = v.parray;
  LONG low = -1, high = -1;
  // The bounds are read from the array rather than assumed, and the lower bound must be 0.
  SafeArrayGetLBound(a, 1, &low);
  SafeArrayGetUBound(a, 1, &high);
  EXPECT_EQ(low, 0);
  for (LONG i = low; i <= high; ++i) {
    void* p = nullptr;
    SafeArrayPtrOfIndex(a, &i, &p);
    char text[64];
    // The element type picks the format: integers in decimal, doubles with 17 significant digits
    // so the stored value shows exactly, and BSTRs as UTF-8. Any other type prints "?" and so
    // fails the comparison.
    switch (v.vt & VT_TYPEMASK) {
      case VT_I1:
        std::snprintf(text, sizeof text, "%d", *static_cast<std::int8_t*>(p));
        break;
      case VT_UI1:
        std::snprintf(text, sizeof text, "%u", *static_cast<std::uint8_t*>(p));
        break;
      case VT_I2:
        std::snprintf(text, sizeof text, "%d", *static_cast<std::int16_t*>(p));
        break;
      case VT_UI2:
        std::snprintf(text, sizeof text, "%u", *static_cast<std::uint16_t*>(p));
        break;
      case VT_I4:
        std::snprintf(text, sizeof text, "%d", *static_cast<std::int32_t*>(p));
        break;
      case VT_UI4:
        std::snprintf(text, sizeof text, "%u", *static_cast<std::uint32_t*>(p));
        break;
      case VT_R8:
        std::snprintf(text, sizeof text, "%.17g", *static_cast<double*>(p));
        break;
      case VT_BSTR:
        std::snprintf(text, sizeof text, "%s", kn::to_utf8(*static_cast<BSTR*>(p)).c_str());
        break;
      default:
        std::snprintf(text, sizeof text, "?");
        break;
    }
    out.push_back(text);
  }
  return out;
}

// Bytes arrive big-endian, and the element type follows the label's byte size and sign. 1 byte
// gives I1 or UI1, 2 bytes (including 12 bits) give I2 or UI2, 3 or 4 bytes give I4 or UI4, and
// wider integers give BSTR decimal text. A 24-bit signed value is sign-extended, so 80 00 00 gives
// -8388608. The time row holds 1000000 and reads as 1e-6 seconds. The analog row gives 4 × 0.5 − 1
// = 1 and 0 × 0.5 − 1 = −1. The two characters "OK" read as the 16-bit value 0x4F4B, 20299.
TEST_F(AcquisitionTest, TypedDataOfEveryLabelKind) {
  const kn::test::table<std::string, bytes, VARTYPE, lines> rows = {
      {__LINE__, R"("S1" 8 bits signed)", {0x7F, 0x80}, VT_I1, {"127", "-128"}},
      {__LINE__, R"("S2" 16 bits signed)", {0x80, 0x00, 0x00, 0x02}, VT_I2, {"-32768", "2"}},
      {__LINE__,
       R"("S3" 24 bits signed)",
       {0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF},
       VT_I4,
       {"-8388608", "8388607"}},
      {__LINE__, R"("S4" 32 bits signed)", {0xFF, 0xFF, 0xFF, 0xFE}, VT_I4, {"-2"}},
      {__LINE__, R"("S5" 40 bits signed)", {0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, VT_BSTR, {"-2"}},
      {__LINE__, R"("S8" 64 bits signed)", bytes(8, 0xFF), VT_BSTR, {"-1"}},
      {__LINE__, R"("U1" 8 bits unsigned)", {0xFF, 0x01}, VT_UI1, {"255", "1"}},
      {__LINE__, R"("U2" 12 bits unsigned)", {0xFF, 0xFF}, VT_UI2, {"65535"}},
      // A partial last row is left out.
      {__LINE__, R"("U2" 16 bits unsigned)", {0, 1, 0, 2, 9}, VT_UI2, {"1", "2"}},
      {__LINE__, R"("U3" 24 bits unsigned)", {0xFF, 0xFF, 0xFF}, VT_UI4, {"16777215"}},
      {__LINE__, R"("U4" 32 bits unsigned)", {0xDE, 0xAD, 0xBE, 0xEF}, VT_UI4, {"3735928559"}},
      {__LINE__,
       R"("U6" 48 bits unsigned)",
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
       VT_BSTR,
       {"20015998343868"}},
      {__LINE__, R"("U8" 64 bits unsigned)", bytes(8, 0xFF), VT_BSTR, {"18446744073709551615"}},
      {__LINE__,
       R"("Time" 64 bits signed timescale)",
       {0, 0, 0, 0, 0, 0x0F, 0x42, 0x40},
       VT_R8,
       {"9.9999999999999995e-07"}},
      {__LINE__,
       R"("CH1" 8 bits yincrement 0.5 (volts/bit) yorigin -1.0)",
       {0x04, 0x00},
       VT_R8,
       {"1", "-1"}},
      {__LINE__, R"("Sym" 2 characters format ascii)", {'O', 'K'}, VT_UI2, {"20299"}},
  };
  kn::test::for_each_row(rows, [&](const std::string& label_line, const bytes& data, VARTYPE vt,
                                   const lines& values) {
    auto a = analyzer({"Run ID: 1", "States: 0..1", "Times: 0..1", "1 labels", label_line});
    bstr name;
    label(a.get(), kn::variant(LONG{0}))->get_Name(name.put());
    // Rounds down, so the 5-byte row with two values gets 2 rows of 2 bytes and its fifth byte
    // lies outside them.
    LONG width = static_cast<LONG>(data.size() / values.size());
    gw->block(static_cast<LONG>(values.size()), width, data);
    kn::variant typed;
    ASSERT_EQ(a->GetTypedLabelData(name.get(), kn::variant(LONG{0}), kn::variant(LONG{1}), &typed),
              S_OK);
    EXPECT_EQ(gw->take_sent(),
              lines{R"(analyzer -slot "A" -d -l ")" + name.utf8() + R"(" -r 0..1)"});
    ASSERT_EQ(typed.vt, VT_ARRAY | vt);
    VARTYPE element = VT_EMPTY;
    // The array's own element type must match the tag in vt, not just the tag alone.
    ASSERT_EQ(SafeArrayGetVartype(typed.parray, &element), S_OK);
    EXPECT_EQ(element, vt);
    EXPECT_EQ(elements(typed), values);
  });
}

// Argument errors are caught before anything is sent. The type of start decides whether both
// bounds must be integers or both doubles, other types are refused, and "addr" does not find ADDR,
// a miss reported under IAcquisitionLabels. The remaining rows send one request each. 9-byte
// labels, whether 72 bits or 9 characters, are unsupported. Zero bytes per row is refused, a
// 4-byte label cannot fit 2-byte rows, and a gateway refusal passes through under IKNGatewayTrace.
TEST_F(AcquisitionTest, TypedDataErrorsSayWhatWasWrong) {
  auto a = analyzer({"Run ID: 1", "States: 0..1", "Times: 0..1", "3 labels",
                     R"("ADDR" 32 bits unsigned)", R"("WIDE" 72 bits unsigned)",
                     R"("TXT" 9 characters format ascii)"});
  const IID acq = IAcquisition::iid;
  using table = kn::test::table<const char*, kn::variant, kn::variant,
                                std::optional<FakeGateway::reply>, HRESULT, IID, std::string>;
  const table rows = {
      {__LINE__,
       "ADDR",
       kn::variant(LONG{0}),
       kn::variant(1.0),
       {},
       E_INVALIDARG,
       acq,
       "Invalid argument type, start and end must both be an integer"},
      {__LINE__,
       "ADDR",
       kn::variant(0.0),
       kn::variant(LONG{1}),
       {},
       E_INVALIDARG,
       acq,
       "Invalid argument type, start and end must both be a double"},
      {__LINE__,
       "ADDR",
       kn::variant(SHORT{0}),
       kn::variant(SHORT{1}),
       {},
       E_INVALIDARG,
       acq,
       "Invalid argument type, must be either an integer or string"},
      {__LINE__,
       "ADDR",
       kn::variant("0"),
       kn::variant("1"),
       {},
       E_INVALIDARG,
       acq,
       "Invalid argument type, must be either an integer or string"},
      {__LINE__,
       "addr",
       kn::variant(LONG{0}),
       kn::variant(LONG{1}),
       {},
       E_INVALIDARG,
       IAcquisitionLabels::iid,
       "Label 'addr' not found, argument must be a predefined name."},
      {__LINE__, "WIDE", kn::variant(LONG{0}), kn::variant(LONG{1}),
       FakeGateway::reply{{}, {}, 1, 9, bytes(9)}, E_INVALIDARG, acq,
       "Unsupported label byte size"},
      {__LINE__, "TXT", kn::variant(LONG{0}), kn::variant(LONG{1}),
       FakeGateway::reply{{}, {}, 1, 9, bytes(9)}, E_INVALIDARG, acq,
       "Unsupported label byte size"},
      {__LINE__, "ADDR", kn::variant(LONG{0}), kn::variant(LONG{1}),
       FakeGateway::reply{{}, {}, 1, 0, bytes(4)}, E_INVALIDARG, acq,
       "The instrument reported 0 bytes per row for the label 'ADDR'"},
      {__LINE__, "ADDR", kn::variant(LONG{0}), kn::variant(LONG{1}),
       FakeGateway::reply{{}, {}, 3, 2, bytes(6)}, E_INVALIDARG, acq,
       "The label 'ADDR' of 4 bytes does not fit the 3 rows of 2 bytes the instrument sent"},
      {__LINE__, "ADDR", kn::variant(LONG{0}), kn::variant(LONG{1}),
       FakeGateway::reply{{}, std::string("!ERROR no data"), 0, 0, {}}, E_INVALIDARG,
       IKNGatewayTrace::iid, "!ERROR no data"},
  };
  kn::test::for_each_row(
      rows, [&](const char* label, const kn::variant& start, const kn::variant& end,
                const std::optional<FakeGateway::reply>& reply, HRESULT expected_hr, const IID& iid,
                const std::string& description) {
        // Only rows that get as far as a request set up a reply; the others fail on their
        // arguments.
        if (reply) {
          if (reply->error)
            gw->refuse(*reply->error);
          else
            gw->block(reply->rows, reply->bytes_per_row, reply->bytes);
        }
        kn::variant typed;
        HRESULT hr = a->GetTypedLabelData(bstr(label).get(), start, end, &typed);
        EXPECT_EQ(hr, expected_hr);
        auto e = error_of(hr);
        EXPECT_EQ(e.description, description);
        EXPECT_EQ(e.iid, iid);
        // Every failure leaves the out variant empty.
        EXPECT_EQ(typed.vt, VT_EMPTY);
        // One line is sent when the call reached the gateway, none when the arguments were
        // refused.
        EXPECT_EQ(gw->take_sent().size(), reply ? 1u : 0u);
      });
}

// The caller's bytes as the SAFEARRAY a data request returned.
kn::safearray byte_array(const bytes& b) {
  // The vector's lower bound is 1, yet offset 0 reads its first byte, so the Extract members count
  // offsets in bytes from the start of the data, whatever the bound.
  kn::safearray a(SafeArrayCreateVector(VT_UI1, 1, static_cast<ULONG>(b.size())));
  void* p = nullptr;
  SafeArrayAccessData(a.get(), &p);
  // memcpy is skipped for an empty vector, whose data pointer may be null.
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  SafeArrayUnaccessData(a.get());
  return a;
}

// ExtractLong and ExtractDecimal read size bytes big-endian at a byte offset and sign-extend
// signed types. A LONG keeps only the low 32 bits, so 12 34 56 78 9A BC gives 0x56789ABC,
// 1450744508, and eight FF bytes give -1 even when unsigned. The decimal holds the full value with
// scale 0. Offset 2 with size 2 in 00 00 01 02 reads 0x0102, 258. Both members reject a size of 9
// and any range outside the array with the same message.
TEST_F(AcquisitionTest, ExtractReadsOnlyInsideTheCallersArray) {
  auto a = make("Analyzer", R"(analyzer -slot "A")");
  // as_long: or the error text; as_decimal: empty: same as as_long
  using table =
      kn::test::table<bytes, ::KNValueType, LONG, LONG, HRESULT, std::string, std::string>;
  const table rows = {
      {__LINE__, {0xFF, 0xFF, 0xFF}, ::KNValueTypeSignedInteger, 3, 0, S_OK, "-1", ""},
      {__LINE__, {0xFF, 0xFF, 0xFF}, ::KNValueTypeUnsignedInteger, 3, 0, S_OK, "16777215", ""},
      {__LINE__,
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
       ::KNValueTypeUnsignedInteger,
       6,
       0,
       S_OK,
       "1450744508",
       "20015998343868"},
      {__LINE__, bytes(8, 0xFF), ::KNValueTypeSignedInteger, 8, 0, S_OK, "-1", ""},
      {__LINE__, bytes(8, 0xFF), ::KNValueTypeUnsignedInteger, 8, 0, S_OK, "-1",
       "18446744073709551615"},
      {__LINE__, {0, 0, 0x01, 0x02}, ::KNValueTypeUnsignedInteger, 2, 2, S_OK, "258", ""},
      {__LINE__,
       {1, 2},
       ::KNValueTypeUnsignedInteger,
       9,
       0,
       E_INVALIDARG,
       "Unsupported label byte size",
       ""},
      {__LINE__,
       {1, 2},
       ::KNValueTypeUnsignedInteger,
       2,
       1,
       E_INVALIDARG,
       "Array offset 1 with 2 bytes lies outside the data array of 2 bytes",
       ""},
      {__LINE__,
       {1, 2},
       ::KNValueTypeSignedInteger,
       1,
       -1,
       E_INVALIDARG,
       "Array offset -1 with 1 bytes lies outside the data array of 2 bytes",
       ""},
  };
  kn::test::for_each_row(
      rows, [&](const bytes& expected_data, const ::KNValueType& type, LONG size, LONG offset,
                HRESULT expected_hr, const std::string& as_long, const std::string& as_decimal) {
        kn::safearray data = byte_array(expected_data);
        SAFEARRAY* p = data.get();
        LONG value = 0;
        kn::variant dec;
        HRESULT hr = a->ExtractLong(&p, type, size, offset, &value);
        EXPECT_EQ(hr, expected_hr);
        if (SUCCEEDED(hr)) {
          EXPECT_EQ(std::to_string(value), as_long);
        } else {
          auto e = error_of(hr);
          EXPECT_EQ(e.description, as_long);
          EXPECT_EQ(e.iid, IAcquisition::iid);
        }
        hr = a->ExtractDecimal(&p, type, size, offset, &dec);
        EXPECT_EQ(hr, expected_hr);
        if (SUCCEEDED(hr)) {
          ASSERT_EQ(dec.vt, VT_DECIMAL);
          EXPECT_EQ(dec.decVal.scale, 0);
          EXPECT_EQ(kn::decimal_text(dec.decVal), as_decimal.empty() ? as_long : as_decimal);
        } else {
          EXPECT_EQ(error_of(hr).description, as_long);
        }
      });
  // ExtractTime reads 8 bytes at the offset. From offset 1 it skips the leading AA byte and reads
  // 1000000 units, 1e-6 s. Offset 2 would need a tenth byte and is refused.
  kn::safearray time = byte_array({0xAA, 0, 0, 0, 0, 0, 0x0F, 0x42, 0x40});
  SAFEARRAY* p = time.get();
  double seconds = 0;
  ASSERT_EQ(a->ExtractTime(&p, 1, &seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 1e-6);
  EXPECT_EQ(a->ExtractTime(&p, 2, &seconds), E_INVALIDARG);
  SAFEARRAY* none = nullptr;
  EXPECT_EQ(a->ExtractTime(&none, 0, &seconds), E_INVALIDARG);
  // The description comes from the preceding ExtractTime call on the null array.
  EXPECT_EQ(error_of(E_INVALIDARG).description, "No data array was given");
}

// Through IDispatch the data argument may be the array itself, a VARIANT reference to it, or a
// reference to the array pointer, and all three must give the same LONG.
TEST_F(AcquisitionTest, LateBoundExtractTakesTheArrayInAnyForm) {
  auto a = make("Analyzer", R"(analyzer -slot "A")");
  auto d = a.as<IDispatch>();
  kn::variant by_value;
  by_value.vt = VT_ARRAY | VT_UI1;
  // detach hands the array over to the variant.
  by_value.parray = byte_array({0xFF, 0xFF, 0xFF}).detach();
  kn::variant in_reference;
  in_reference.vt = VT_BYREF | VT_VARIANT;
  in_reference.pvarVal = &by_value;
  kn::variant array_reference;
  array_reference.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  array_reference.pparray = &by_value.parray;
  // The two reference forms point into by_value, so by_value has to outlive them.
  for (const kn::variant* form : {&by_value, &in_reference, &array_reference}) {
    SCOPED_TRACE(form->vt);
    auto c = invoke(d.get(), u"ExtractLong", DISPATCH_METHOD,
                    {*form, kn::variant(LONG{2}), kn::variant(LONG{3}), kn::variant(LONG{0})});
    ASSERT_EQ(c.hr, S_OK);
    EXPECT_EQ(c.result.vt, VT_I4);
    EXPECT_EQ(c.result.lVal, -1);
  }
  // A value that is no array is refused as automation refuses a mistyped argument; a variable
  // that holds none reaches the member, which says what it needs, and keeps its value.
  auto c = invoke(
      d.get(), u"ExtractDecimal", DISPATCH_METHOD,
      {kn::variant(LONG{5}), kn::variant(LONG{1}), kn::variant(LONG{3}), kn::variant(LONG{0})});
  EXPECT_EQ(c.hr, DISP_E_TYPEMISMATCH);
  kn::variant empty;
  kn::variant empty_reference;
  empty_reference.vt = VT_BYREF | VT_VARIANT;
  empty_reference.pvarVal = &empty;
  c = invoke(d.get(), u"ExtractDecimal", DISPATCH_METHOD,
             {empty_reference, kn::variant(LONG{1}), kn::variant(LONG{3}), kn::variant(LONG{0})});
  // The member's error comes back as exception information that carries its description.
  EXPECT_EQ(c.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(c.error.description, "No data array was given");
  EXPECT_EQ(empty.vt, VT_EMPTY);
}

}  // namespace
}  // namespace kn::inst
