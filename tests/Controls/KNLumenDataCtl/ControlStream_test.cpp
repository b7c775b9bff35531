// The toolbar control's stream: its bytes, a stream loaded back, and every failing item's report.
#include "Controls/KNLumenDataCtl/ControlStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/com/fake_stream.h"
#include "tests/Controls/KNLumenDataCtl/persisted_values.h"
#include "tests/Controls/KNLumenDataCtl/settings_fixture.h"
#include "tests/support/case_table.h"

namespace {
using kn::lumen::CConnectDlg;
using kn::lumen::CDlgInfo;
using kn::lumen::CDlgInfoCollection;
using kn::lumen::CGetDataDlg;
using kn::lumen::load_control_stream;
using kn::lumen::save_control_stream;
using bytes = std::vector<BYTE>;
using kn::test::fill_settings;
using kn::test::saved;
using kn::test::text_of;

// Turns a list of bstr into UTF-8 strings in the same order, so gmock matchers can compare it with
// string literals. An empty list gives an empty vector.
std::vector<std::string> names(const std::vector<kn::bstr>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.utf8());
  return out;
}

// name, start, count, centred, view state
std::vector<std::string> records(const CDlgInfoCollection& c) {
  // Each record becomes one space-separated line. For example, a record named "State Listing" with
  // start -20, count 150, centred 0 and view-state text "grid:A1" reads "State Listing -20 150 0
  // grid:A1". The round-trip test expects "(none)" where a record has no view state.
  std::vector<std::string> out;
  for (const CDlgInfo& r : c.records())
    out.push_back(r.name.utf8() + " " + std::to_string(r.start) + " " + std::to_string(r.count) +
                  " " + std::to_string(r.centred) + " " + text_of(r.view_state.get()));
  return out;
}

// What the error says, and that it is E_FAIL against IPersistStreamInit.
template <class F>
std::string failure_of(F&& f) {
  // Only kn::hresult_error is caught: any other exception leaves the test. If f throws nothing,
  // the fixed "(no failure)" text comes back, so a comparison with an expected report fails with a
  // readable value.
  try {
    f();
  } catch (const kn::hresult_error& e) {
    // A wrong interface id is recorded as a test failure, but the description is still returned,
    // so the report comparison runs as well.
    EXPECT_EQ(e.iid(), IPersistStreamInit::iid);
    return e.description();
  }
  return "(no failure)";
}

std::string where(const std::string& message, const std::string& file, int line) {
  return message + "in File: Controls\\KNLumenDataCtl\\" + file + ", Line: " + std::to_string(line);
}

// Dialogs that were never filled or connected must save exactly the table below. Any change in
// item order, type or default value shows up as a byte difference.
TEST(ControlStream, NeverConnectedControlByteForByte) {
  CConnectDlg connect;
  CGetDataDlg get_data;
  const bytes expected = {
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00,  // format version
      // Connect block: version, instrument radio 1, no hosts, file radio 0, no files
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,  //
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00,                                      //
      // Get Data block: version, file key, data set, file records (version 1, none),
      // instrument key, module, instrument records
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00,                                      //
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      // extent block: marker, width, height
      0x00, 0x03, 0x00, 0x00, 0x15, 0x15, 0x00, 0x00, 0xFF, 0x02, 0x00, 0x00};
  // No extent is passed here, so the helper's own default extent is written. The last block of the
  // table holds those bytes.
  EXPECT_EQ(saved(connect, get_data), expected);
}

// One file record gets a three-byte view state, and one instrument record gets centred = 1. The
// check looks for byte runs anywhere in the stream, so it does not depend on where the blocks
// start.
TEST(ControlStream, RecordsAndViewStateAsTheyStandInTheStream) {
  CConnectDlg connect;
  CGetDataDlg get_data;
  // FindOrCreate returns a reference to the record. As the expected bytes show, a newly made
  // record stores start 0 and count 10000 unless they are set.
  CDlgInfo& r = get_data.settings().file_settings.FindOrCreate(kn::bstr("D"));
  // A view state is written as a size item followed by its raw bytes: here a size of 3, then 'x',
  // 'y', 'z'.
  r.view_state = kn::make_memory_stream(kn::test::bytes_of("xyz"));
  get_data.settings().instrument_settings.FindOrCreate(kn::bstr("M")).centred = 1;
  const bytes b = saved(connect, get_data);
  const bytes file_records = {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00,
                              0x00, 0x00,  // version, 1
                              0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 'D',  0x00, 0x00, 0x00,  // name
                              0x03, 0x00, 0x01, 0x00, 0x00, 0x00,                    // centred
                              0x03, 0x00, 0x00, 0x00, 0x00, 0x00,                    // start
                              0x03, 0x00, 0x10, 0x27, 0x00, 0x00,                    // count 10000
                              0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 'x',  'y',  'z'};  // size, bytes
  // The instrument record ends with its count and then a zero size with no bytes after it. A
  // record without a view state still writes the size item.
  const bytes instrument_record_end = {0x03, 0x00, 0x10, 0x27, 0x00, 0x00,           // count
                                       0x03, 0x00, 0x00, 0x00, 0x00, 0x00};  // no view state
  // std::search returns b.end() when the run is not found, so EXPECT_NE means the run is present.
  EXPECT_NE(std::search(b.begin(), b.end(), file_records.begin(), file_records.end()), b.end());
  EXPECT_NE(
      std::search(b.begin(), b.end(), instrument_record_end.begin(), instrument_record_end.end()),
      b.end());
}

// Saves filled settings with a 100 by 200 extent, loads them into fresh dialogs, and checks every
// field. Then it saves again and compares bytes, so load and save must be exact inverses for this
// data.
TEST(ControlStream, LoadedBackGivesTheSameListsAndRecords) {
  CConnectDlg connect;
  CGetDataDlg get_data;
  fill_settings(connect, get_data);
  const bytes b = saved(connect, get_data, {100, 200});

  CConnectDlg connect2;
  CGetDataDlg getData2;
  kn::extent e;
  // The extent travels through the stream as well. e gets the width and height that were saved.
  load_control_stream(kn::make_memory_stream(b).get(), connect2, getData2, e);
  EXPECT_EQ(e.width, 100);
  EXPECT_EQ(e.height, 200);
  EXPECT_EQ(connect2.settings().instrument_checked, 0);
  EXPECT_EQ(connect2.settings().file_checked, 1);
  EXPECT_THAT(names(connect2.settings().hosts), testing::ElementsAre("lab-la", "10.0.0.7"));
  EXPECT_THAT(names(connect2.settings().files), testing::ElementsAre("/data/run 1.rbk"));
  const auto& s = getData2.settings();
  EXPECT_EQ(s.file_key.utf8(), "/data/run 1.rbk");
  EXPECT_EQ(s.current_data_set.utf8(), "State Listing");
  EXPECT_EQ(s.instrument_key.utf8(), "lab-la");
  EXPECT_EQ(s.current_module.utf8(), "Analyzer<A>");
  EXPECT_THAT(records(s.file_settings), testing::ElementsAre("State Listing -20 150 0 grid:A1"));
  // A record without view state gets no stream.
  EXPECT_THAT(records(s.instrument_settings), testing::ElementsAre("Analyzer<A> 5 10000 1 (none)"));
  // Saving the loaded objects must give the original bytes again. This includes the record order,
  // the view-state bytes, and the absence of a view state.
  EXPECT_EQ(saved(connect2, getData2, e), b);
}

// Worked example: 0x0001FFFF has low sixteen bits 0xFFFF. Read back as signed, that is -1, and the
// upper bits are lost.
TEST(ControlStream, CentredKeepsTheLowSixteenBitsSigned) {
  CConnectDlg connect;
  CGetDataDlg get_data;
  get_data.settings().file_settings.FindOrCreate(kn::bstr("D")).centred = 0x0001FFFF;
  kn::extent e;
  // The stream is loaded back into the same dialogs that saved it. front() is the only record
  // created here.
  load_control_stream(kn::make_memory_stream(saved(connect, get_data)).get(), connect, get_data, e);
  EXPECT_EQ(get_data.settings().file_settings.records().front().centred, -1);
}

// Each item in turn is the first a stream does not take: the report names that item.
TEST(ControlStream, EveryFailingWriteIsReportedAtItsItem) {
  // Cuts off writing at every byte position in turn, and checks that each item's failure gives its
  // own report in write order.
  CConnectDlg connect;
  CGetDataDlg get_data;
  fill_settings(connect, get_data);
  // room runs from 0 to one less than the full size, so no run can write the whole stream.
  // STG_E_MEDIUMFULL is the result given once the room is used up.
  const std::size_t size = saved(connect, get_data).size();
  std::vector<std::string> reports;
  for (ULONG room = 0; room < size; ++room) {
    auto stream = kn::make_self<kn::test::fake_stream>();
    stream->write_room = room;
    stream->full_result = STG_E_MEDIUMFULL;
    const std::string report = failure_of([&] {
      save_control_stream(stream.get(), connect, get_data, kn::extent{1, 2});
    });
    // Neighbouring byte positions inside one item fail with the same report. Keeping a report only
    // when it differs from the previous one leaves one entry per item, in the order the items are
    // written.
    if (reports.empty() || reports.back() != report) reports.push_back(report);
    // A view state's size never stands without its bytes: the stream ends at the record's count.
    if (report.find("CopyTo") != std::string::npos) {
      // When the failure is in copying the view-state bytes, the partial stream must end at the
      // count item. Its value, 150, is the count that fill_settings gives the file record in the
      // round-trip test. So the size item is never written without the bytes that follow it.
      const bytes partial = stream->bytes();
      // Guards the slice below: taking the last six bytes of a shorter vector would go past its
      // start.
      ASSERT_GE(partial.size(), 6u);
      // The expected six bytes are one four-byte integer item holding the value 150, in the same
      // item form the earlier tables use for counts.
      EXPECT_EQ(bytes(partial.end() - 6, partial.end()), bytes({0x03, 0, 150, 0, 0, 0}));
    }
  }
  const std::string connect_save = "CConnectDlg::Save failed in CComVariant::WriteToStream";
  const std::string getdata_save = "CGetDataDlg::Save failed in CComVariant::WriteToStream";
  const std::string info_save = "CDlgInfoCollection::Save failed in CComVariant::WriteToStream";
  // The expected reports follow the stream layout: the top-level version, the seven connect items,
  // the three get-data items, and the file collection. Only the file collection has a CopyTo
  // entry, because only its record carries a view state. After that come the instrument key, the
  // module and the instrument collection, and the extent last.
  std::vector<std::string> expected = {
      where("CKNLumenData::Save failed in CComVariant::WriteToStream", "KNLumenData", 511)};
  for (int line : {60, 65, 68, 74, 80, 83, 88})
    expected.push_back(where(connect_save, "ConnectDlg", line));
  for (int line : {123, 129, 133}) expected.push_back(where(getdata_save, "GetDataDlg", line));
  for (int line : {86, 90, 152, 156, 160, 164, 181})
    expected.push_back(where(info_save, "GetDataDlgInfo", line));
  expected.push_back(
      where("CDlgInfoCollection::Save failed in IStream::CopyTo", "GetDataDlgInfo", 187));
  for (int line : {143, 147}) expected.push_back(where(getdata_save, "GetDataDlg", line));
  for (int line : {86, 90, 152, 156, 160, 164, 171})
    expected.push_back(where(info_save, "GetDataDlgInfo", line));
  // The extent failure has no file and line suffix, so where() is not used for it.
  expected.push_back("CKNLumenData::Save failed in writing the control's extent");
  EXPECT_EQ(reports, expected);
}

// Every stream cut short fails at the item it ends in and leaves the settings as they were.
TEST(ControlStream, EveryShortStreamFailsAtItsItemAndChangesNothing) {
  // Loads every prefix of a full stream that is shorter than the whole. Each one must fail at the
  // item it cuts into, without touching settings that are already there.
  CConnectDlg connect;
  CGetDataDlg get_data;
  fill_settings(connect, get_data);
  const bytes full = saved(connect, get_data);
  CConnectDlg connect2;
  CGetDataDlg getData2;
  // These values are already present before the loads. If any failed load committed part of its
  // data, the host list or record count would change and the ASSERTs below would stop at that
  // prefix length.
  connect2.settings().hosts = {kn::bstr("kept")};
  getData2.settings().file_settings.FindOrCreate(kn::bstr("kept record"));
  std::vector<std::string> reports;
  for (std::size_t n = 0; n < full.size(); ++n) {
    // e starts as {7, 8} on every pass, so the check on e.width shows that a failed load leaves
    // the extent untouched.
    kn::extent e{7, 8};
    const std::string report = failure_of([&] {
      // The stream is built from only the first n bytes of the full save, so n = 0 is an empty
      // stream.
      load_control_stream(kn::make_memory_stream({full.data(), n}).get(), connect2, getData2, e);
    });
    if (reports.empty() || reports.back() != report) reports.push_back(report);
    // << n adds the prefix length to the failure message. ASSERT ends the test at the first prefix
    // that changed the settings.
    ASSERT_THAT(names(connect2.settings().hosts), testing::ElementsAre("kept")) << n;
    ASSERT_EQ(getData2.settings().file_settings.records().size(), 1u) << n;
    ASSERT_EQ(e.width, 7);
  }
  const std::string connect_load = "CConnectDlg::Load failed in CComVariant::WriteToStream";
  const std::string getdata_load = "CGetDataDlg::Load failed in CComVariant::WriteToStream";
  const std::string info_load = "CDlgInfoCollection::Load failed in CComVariant::WriteToStream";
  // Load reports mirror the save order. Only the file collection has the extra entry for a cut
  // inside the view-state bytes, because the instrument record has no view state.
  std::vector<std::string> expected = {
      where("CKNLumenData::Load failed in CComVariant::WriteToStream", "KNLumenData", 543)};
  for (int line : {104, 107, 111, 118, 124, 128, 135})
    expected.push_back(where(connect_load, "ConnectDlg", line));
  for (int line : {162, 166, 171}) expected.push_back(where(getdata_load, "GetDataDlg", line));
  // The last of them: cut inside the view state.
  for (int line : {115, 119, 130, 205, 210, 215, 221, 239})
    expected.push_back(where(info_load, "GetDataDlgInfo", line));
  for (int line : {181, 186}) expected.push_back(where(getdata_load, "GetDataDlg", line));
  for (int line : {115, 119, 130, 205, 210, 215, 221})
    expected.push_back(where(info_load, "GetDataDlgInfo", line));
  expected.push_back("CKNLumenData::Load failed in reading the control's extent");
  EXPECT_EQ(reports, expected);
}

using kn::test::i4;
// Concatenates byte vectors. The left operand is taken by value, so a chain such as i4(1) +
// kConnect + kNull builds one new vector without changing the named constants.
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The item form that the never-connected table uses for the empty file key and data set. The rows
// below use it in those same places.
const bytes kNull = {0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
// The name item of a record called "D", in the same bytes as the name in the file-record run of
// the second test.
const bytes kName = {0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 'D', 0x00, 0x00, 0x00};
// A connect block made of five integer items. It is reused after the version item in several rows
// below.
const bytes kConnect = i4(1) + i4(1) + i4(0) + i4(0) + i4(0);

// Claims that the bytes do not back: a clear error, and nothing made ready for the claimed size.
TEST(ControlStream, ClaimsLargerThanTheDataFailClearly) {
  // Each row gives a count or size that the bytes do not back: a host count of 0x7FFFFFFF with one
  // host present, a host count of -5, a record count of 0x7FFFFFFF, a view-state size of -1, and a
  // get-data block cut short. Each row gives the report expected at the item where loading stops.
  const kn::test::table<bytes, std::string> rows = {
      {__LINE__, i4(1) + i4(1) + i4(1) + i4(0x7FFFFFFF) + bytes{4, 0, 0, 0, 'h', 0, 0, 0},
       where("CConnectDlg::Load failed in CComVariant::WriteToStream", "ConnectDlg", 118)},
      {__LINE__, i4(1) + i4(1) + i4(1) + i4(-5),
       where("CConnectDlg::Load failed in CComVariant::WriteToStream", "ConnectDlg", 111)},
      {__LINE__, i4(1) + kConnect + i4(1) + kNull + kNull + i4(1) + i4(0x7FFFFFFF) + kName,
       where("CDlgInfoCollection::Load failed in CComVariant::WriteToStream", "GetDataDlgInfo",
             205)},
      {__LINE__,
       i4(1) + kConnect + i4(1) + kNull + kNull + i4(1) + i4(1) + kName + i4(0) + i4(0) + i4(1) +
           i4(-1) + bytes{'v', 'i', 'e', 'w'},
       where("CDlgInfoCollection::Load failed in CComVariant::WriteToStream", "GetDataDlgInfo",
             239)},
      {__LINE__, i4(1) + kConnect + i4(1) + i4(0),
       where("CGetDataDlg::Load failed in CComVariant::WriteToStream", "GetDataDlg", 166)},
  };
  // Fresh dialogs are used for each row, so one row's partial state cannot affect the next.
  kn::test::for_each_row(rows, [](const bytes& stream, const std::string& report) {
    CConnectDlg connect;
    CGetDataDlg get_data;
    kn::extent e;
    EXPECT_EQ(failure_of([&] {
                load_control_stream(kn::make_memory_stream(stream).get(), connect, get_data, e);
              }),
              report);
    // Even the rows that fail after the host list has been read must leave hosts empty. The
    // claimed counts are never applied to the settings.
    EXPECT_TRUE(connect.settings().hosts.empty());
  });
}
}  // namespace
