/*
 * Pins down the byte format of the stream helpers and how their readers and writers fail. A
 * variant is a two-byte little-endian type followed by its value's bytes. A string is a four-byte
 * byte count that includes a two-byte zero terminator, with zero meaning a null string, followed
 * by UTF-16 units. An extent is a four-byte version, then width and height, and write_i4 writes a
 * VT_I4 variant. Readers run over whole, truncated, piecewise and corrupt bytes, both on memory
 * streams and on fake_stream set to refuse Seek and Stat or to limit reads and writes. The save_
 * and load_ helpers throw hresult_error located by a persist_site and a line.
 */
#include "platform/com/persist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/error.h"
#include "tests/platform/com/fake_stream.h"
#include "tests/support/case_table.h"

namespace {
using bytes = std::vector<BYTE>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Sets the type and eight raw bytes, so a narrower type keeps only the low ones: VT_UI2 with
// 0xBEEF encodes as EF BE.
kn::variant typed(VARTYPE vt, ULONGLONG raw) {
  kn::variant v;
  v.vt = vt;
  v.ullVal = raw;
  return v;
}

// Runs one write on a fresh memory stream and returns every byte written.
bytes written(const std::function<HRESULT(IStream*)>& write) {
  auto s = kn::make_memory_stream();
  EXPECT_EQ(write(s.get()), S_OK);
  return kn::stream_bytes(s.get());
}

// Seeking by zero from the current place reports the position without moving it.
ULONGLONG position(IStream* s) {
  ULARGE_INTEGER at{};
  EXPECT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at), S_OK);
  return at.QuadPart;
}

// Every encoding of the variant table, byte for byte.
kn::test::table<kn::variant, bytes> variant_rows() {
  // The bit patterns are taken with memcpy so the R4 and DATE rows write exact IEEE bits; 1.0 ends
  // in F0 3F.
  double one = 1.0;
  ULONGLONG one_bits;
  std::memcpy(&one_bits, &one, 8);
  float half = 0.5f;
  std::uint32_t half_bits;
  std::memcpy(&half_bits, &half, 4);
  // A string's count is in bytes and includes the terminator: "AB" is 6, "" is 2 and a null BSTR
  // is 0. In the last row, four UTF-16 units (the final character is a surrogate pair) give 0x0A.
  return {
      {__LINE__, kn::variant(LONG{1}), {0x03, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {__LINE__, kn::variant(LONG{-2}), {0x03, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
      {__LINE__, kn::variant(SHORT{0x1234}), {0x02, 0x00, 0x34, 0x12}},
      {__LINE__, kn::variant(true), {0x0B, 0x00, 0xFF, 0xFF}},
      {__LINE__, kn::variant(false), {0x0B, 0x00, 0x00, 0x00}},
      {__LINE__, kn::variant(BYTE{0xAB}), {0x11, 0x00, 0xAB}},
      {__LINE__, kn::variant(one), {0x05, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {__LINE__,
       kn::variant(LONGLONG{-1}),
       {0x14, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {__LINE__, typed(VT_UI8, 0x0102030405060708), {0x15, 0x00, 8, 7, 6, 5, 4, 3, 2, 1}},
      {__LINE__, typed(VT_R4, half_bits), {0x04, 0x00, 0x00, 0x00, 0x00, 0x3F}},
      {__LINE__, typed(VT_UI4, 0x89ABCDEF), {0x13, 0x00, 0xEF, 0xCD, 0xAB, 0x89}},
      {__LINE__, typed(VT_INT, 7), {0x16, 0x00, 7, 0, 0, 0}},
      {__LINE__, typed(VT_UINT, 7), {0x17, 0x00, 7, 0, 0, 0}},
      {__LINE__, kn::variant::error(DISP_E_PARAMNOTFOUND), {0x0A, 0x00, 0x04, 0x00, 0x02, 0x80}},
      {__LINE__, typed(VT_I1, 0x80), {0x10, 0x00, 0x80}},
      {__LINE__, typed(VT_UI2, 0xBEEF), {0x12, 0x00, 0xEF, 0xBE}},
      {__LINE__, typed(VT_CY, 12345), {0x06, 0x00, 0x39, 0x30, 0, 0, 0, 0, 0, 0}},
      {__LINE__, typed(VT_DATE, one_bits), {0x07, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {__LINE__, kn::variant(), {0x00, 0x00}},
      {__LINE__, typed(VT_NULL, 0), {0x01, 0x00}},
      {__LINE__,
       kn::variant("AB"),
       {0x08, 0x00, 0x06, 0x00, 0x00, 0x00, 0x41, 0x00, 0x42, 0x00, 0x00, 0x00}},
      {__LINE__, kn::variant(""), {0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {__LINE__, kn::variant(kn::bstr()), {0x08, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {__LINE__,
       kn::variant(std::u16string_view(u"\u00E9\u20AC\U0001F600")),
       {0x08, 0x00, 0x0A, 0x00, 0x00, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0x00,
        0x00}},
  };
}

// What a variant holds, comparable across writes and reads.
std::string fingerprint(const VARIANT& v) {
  // Strings are compared by text and length, which keeps null, empty and embedded zeros apart.
  // Other types are compared by their encoding, so two variants match when write_variant gives
  // them the same bytes.
  std::string out = std::to_string(v.vt) + ":";
  if (v.vt == VT_BSTR) {
    if (!v.bstrVal) return out + "null";
    return out + "[" + kn::bstr(v.bstrVal).utf8() + "]" + std::to_string(SysStringLen(v.bstrVal));
  }
  bytes b = written([&](IStream* s) { return kn::write_variant(s, v); });
  for (BYTE x : b) out += std::to_string(x) + ",";
  return out;
}

TEST(PersistedVariant, EncodesEachTypeByteForByteAndReadsItBack) {
  kn::test::for_each_row(variant_rows(), [](const kn::variant& value, const bytes& encoded) {
    EXPECT_EQ(written([&](IStream* s) { return kn::write_variant(s, value); }), encoded);

    auto s = kn::make_memory_stream(encoded);
    kn::variant back;
    ASSERT_EQ(kn::read_variant(s.get(), &back), S_OK);
    EXPECT_EQ(back.vt, value.vt);
    EXPECT_EQ(fingerprint(back), fingerprint(value));
    // The reader must stop exactly at the item's end.
    EXPECT_EQ(position(s.get()), encoded.size());
  });
}

// A null BSTR, written with count 0, reads back null; an empty one reads back allocated with
// length 0.
TEST(PersistedVariant, NullAndEmptyStringsStayApart) {
  auto s = kn::make_memory_stream();
  ASSERT_EQ(kn::write_variant(s.get(), kn::variant(kn::bstr())), S_OK);
  ASSERT_EQ(kn::write_variant(s.get(), kn::variant("")), S_OK);
  ASSERT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
  kn::variant null_one, empty_one;
  ASSERT_EQ(kn::read_variant(s.get(), &null_one), S_OK);
  ASSERT_EQ(kn::read_variant(s.get(), &empty_one), S_OK);
  EXPECT_EQ(null_one.vt, VT_BSTR);
  EXPECT_EQ(null_one.bstrVal, nullptr);
  EXPECT_EQ(empty_one.vt, VT_BSTR);
  ASSERT_NE(empty_one.bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(empty_one.bstrVal), 0u);
}

// Interface, by-reference, VT_DECIMAL and array types fail with DISP_E_BADVARTYPE before any Write
// reaches the stream.
TEST(PersistedVariant, TypesOutsideTheEncodingAreRefusedBeforeWriting) {
  kn::variant dispatch(static_cast<IDispatch*>(nullptr));
  kn::variant unknown(static_cast<IUnknown*>(nullptr));
  LONG target = 5;
  kn::variant by_ref;
  by_ref.vt = VT_BYREF | VT_I4;
  by_ref.plVal = &target;
  kn::variant decimal;
  decimal.vt = VT_DECIMAL;
  kn::variant array;
  array.vt = VT_ARRAY | VT_I4;  // no array behind it: the type alone must stop the write
  for (const kn::variant* v : {&dispatch, &unknown, &by_ref, &decimal, &array}) {
    SCOPED_TRACE(v->vt);
    auto s = kn::make_self<kn::test::fake_stream>();
    EXPECT_EQ(kn::write_variant(s.get(), *v), DISP_E_BADVARTYPE);
    EXPECT_EQ(s->writes, 0);
  }
  // Reset so that, when destroyed, the variant no longer claims an array it never had.
  array.vt = VT_EMPTY;
  // A null stream is refused.
  EXPECT_EQ(kn::write_variant(nullptr, kn::variant(LONG{1})), E_POINTER);
}

// write_string uses the same count and terminator as a string variant, without the type; embedded
// zeros survive the round trip.
TEST(PersistedString, EncodesNullEmptyAndText) {
  const kn::test::table<kn::bstr, bytes> rows = {
      {__LINE__, kn::bstr(), {0, 0, 0, 0}},
      {__LINE__, kn::bstr(""), {0x02, 0, 0, 0, 0, 0}},
      {__LINE__, kn::bstr("A"), {0x04, 0, 0, 0, 0x41, 0, 0, 0}},
      {__LINE__,
       kn::bstr(std::u16string_view(u"a\0b", 3)),
       {0x08, 0, 0, 0, 0x61, 0, 0, 0, 0x62, 0, 0, 0}},
  };
  kn::test::for_each_row(rows, [&](const kn::bstr& value, const bytes& encoded) {
    EXPECT_EQ(written([&](IStream* s) { return kn::write_string(s, value.get()); }), encoded);
    auto s = kn::make_memory_stream(encoded);
    kn::bstr back;
    ASSERT_EQ(kn::read_string(s.get(), back.put()), S_OK);
    EXPECT_EQ(back.null(), value.null());
    EXPECT_EQ(back.view(), value.view());
    EXPECT_EQ(position(s.get()), encoded.size());
  });
}

TEST(PersistedExtent, EncodesVersionWidthAndHeight) {
  // After the version bytes 00 03 00 00, 2540 and 1270 appear as EC 09 and F6 04.
  EXPECT_THAT(written([](IStream* s) {
                return kn::write_extent(s, {2540, 1270});
              }),
              ElementsAre(0x00, 0x03, 0x00, 0x00, 0xEC, 0x09, 0x00, 0x00, 0xF6, 0x04, 0x00, 0x00));

  // The version is read as a little-endian four-byte number. 0x300 is written and 0x200 still
  // reads, while 0x301 and 0x01000000 are refused. On refusal, back ends equal to kn::extent{}
  // instead of keeping its starting {9, 9}.
  const kn::test::table<bytes, HRESULT, kn::extent> rows = {
      {__LINE__, {0, 3, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, S_OK, {1, -1}},
      {__LINE__, {0, 2, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}, S_OK, {5, 6}},  // older blocks are fine
      {__LINE__, {1, 3, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}, E_FAIL, {}},    // a newer one is not
      {__LINE__, {0, 0, 0, 1, 5, 0, 0, 0, 6, 0, 0, 0}, E_FAIL, {}},
  };
  kn::test::for_each_row(rows, [&](const bytes& encoded, HRESULT hr, const kn::extent& value) {
    auto s = kn::make_memory_stream(encoded);
    kn::extent back{9, 9};
    EXPECT_EQ(kn::read_extent(s.get(), &back), hr);
    EXPECT_EQ(back.width, value.width);
    EXPECT_EQ(back.height, value.height);
  });
}

// Readers of each kind of item, run over the bytes of one encoded item.
using reader = std::function<HRESULT(IStream*)>;
HRESULT read_any_variant(IStream* s) {
  kn::variant v;
  return kn::read_variant(s, &v);
}
HRESULT read_any_string(IStream* s) {
  kn::bstr b;
  return kn::read_string(s, b.put());
}
HRESULT read_any_extent(IStream* s) {
  kn::extent e;
  return kn::read_extent(s, &e);
}

// One valid item of each kind: every variant row, a null and a short string, and an extent.
kn::test::table<reader, bytes> every_valid_item() {
  kn::test::table<reader, bytes> items;
  for (const auto& r : variant_rows()) {
    // Only the encoded bytes are used; the value itself is not needed here.
    const auto& [value, encoded] = r.values;
    items.push_back({r.line, read_any_variant, encoded});
  }
  items.push_back({__LINE__, read_any_string, {0, 0, 0, 0}});
  items.push_back({__LINE__, read_any_string, {4, 0, 0, 0, 0x41, 0, 0, 0}});
  items.push_back({__LINE__, read_any_extent, {0, 3, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}});
  return items;
}

TEST(PersistedEncoding, EveryTruncationIsAnError) {
  kn::test::for_each_row(every_valid_item(), [](const reader& read, const bytes& encoded) {
    // Every strict prefix, down to no bytes at all, must give STG_E_READFAULT, whether or not the
    // stream can report its size.
    for (std::size_t cut = 0; cut < encoded.size(); ++cut) {
      SCOPED_TRACE(cut);
      const bytes part(encoded.begin(), encoded.begin() + static_cast<long>(cut));
      EXPECT_EQ(read(kn::make_memory_stream(part).get()), STG_E_READFAULT);
      auto blind = kn::make_self<kn::test::fake_stream>(part);
      blind->can_tell = false;
      EXPECT_EQ(read(blind.get()), STG_E_READFAULT);
    }
  });
}

TEST(PersistedEncoding, ItemsDeliveredInPiecesReadTheSame) {
  // A stream may hand over fewer bytes than asked before its end; only a Read that delivers
  // nothing ends the data.
  kn::test::for_each_row(every_valid_item(), [](const reader& read, const bytes& encoded) {
    // Pieces of every size, from one byte up to the whole item.
    for (ULONG piece = 1; piece <= encoded.size(); ++piece) {
      SCOPED_TRACE(piece);
      auto s = kn::make_self<kn::test::fake_stream>(encoded);
      s->read_piece = piece;
      EXPECT_EQ(read(s.get()), S_OK);
      EXPECT_EQ(position(s.get()), encoded.size());
    }
  });
}

// An odd string count is E_FAIL, and so is text without its zero terminator. An even count beyond
// the data faults on reading, even 0xFFFFFFFE. Either way the output ends VT_EMPTY, replacing the
// I4 set first.
TEST(PersistedEncoding, CorruptItemsAreRefusedWithoutAValue) {
  const kn::test::table<bytes, HRESULT> rows = {
      {__LINE__, {0x0F, 0x00}, DISP_E_BADVARTYPE},              // a gap in the type numbers
      {__LINE__, {0x0E, 0x00, 1, 2, 3}, DISP_E_BADVARTYPE},     // VT_DECIMAL
      {__LINE__, {0x03, 0x20, 1, 0, 0, 0}, DISP_E_BADVARTYPE},  // VT_ARRAY | VT_I4
      {__LINE__, {0x03, 0x40, 1, 0, 0, 0}, DISP_E_BADVARTYPE},  // VT_BYREF | VT_I4
      {__LINE__, {0x09, 0x00}, DISP_E_BADVARTYPE},              // VT_DISPATCH
      {__LINE__, {0xFF, 0xFF}, DISP_E_BADVARTYPE},
      {__LINE__, {0x08, 0x00, 0x01, 0, 0, 0, 0}, E_FAIL},                 // n = 1
      {__LINE__, {0x08, 0x00, 0x03, 0, 0, 0, 0x41, 0, 0}, E_FAIL},        // odd n
      {__LINE__, {0x08, 0x00, 0x04, 0, 0, 0, 0x41, 0, 0x42, 0}, E_FAIL},  // no zero at the end
      {__LINE__, {0x08, 0x00, 0x06, 0, 0, 0, 0x41, 0}, STG_E_READFAULT},  // n beyond the data
      {__LINE__, {0x08, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x41, 0, 0, 0}, STG_E_READFAULT},
      {__LINE__, {0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0, 0, 0}, E_FAIL},
  };
  kn::test::for_each_row(rows, [&](const bytes& encoded, HRESULT hr) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = 99;
    EXPECT_EQ(kn::read_variant(kn::make_memory_stream(encoded).get(), &v), hr);
    EXPECT_EQ(v.vt, VT_EMPTY);

    auto blind = kn::make_self<kn::test::fake_stream>(encoded);
    blind->can_tell = false;
    EXPECT_EQ(kn::read_variant(blind.get(), &v), hr);
    EXPECT_EQ(v.vt, VT_EMPTY);
  });

  // The same string faults through read_string, which leaves its result null.
  BSTR b = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(
      kn::read_string(kn::make_memory_stream(bytes{0x04, 0, 0, 0, 0x41, 0, 0x42, 0}).get(), &b),
      E_FAIL);
  EXPECT_EQ(b, nullptr);
}

TEST(PersistedEncoding, AHugeLengthIsNeverTrusted) {
  // Announces 0x7FFFFFFE bytes but holds only two.
  const bytes huge{0x08, 0x00, 0xFE, 0xFF, 0xFF, 0x7F, 0x41, 0x00};
  // A stream that knows its size is not even asked for the announced bytes.
  auto told = kn::make_self<kn::test::fake_stream>(huge);
  kn::variant v;
  EXPECT_EQ(kn::read_variant(told.get(), &v), STG_E_READFAULT);
  // The type and count need at most 4 bytes per read, so the text itself is never asked for.
  EXPECT_LE(told->largest_read, 4u);
  // One that cannot tell is read in pieces, so memory follows what arrives.
  auto blind = kn::make_self<kn::test::fake_stream>(huge);
  blind->can_tell = false;
  EXPECT_EQ(kn::read_variant(blind.get(), &v), STG_E_READFAULT);
  EXPECT_LE(blind->largest_read, 65536u);
}

TEST(PersistedEncoding, AControlStreamReadsBackItemByItem) {
  auto s = kn::make_memory_stream();
  ASSERT_EQ(kn::write_i4(s.get(), 1), S_OK);
  ASSERT_EQ(kn::write_variant(s.get(), kn::variant("host")), S_OK);
  ASSERT_EQ(kn::write_string(s.get(), kn::bstr("file").get()), S_OK);
  ASSERT_EQ(kn::write_string(s.get(), nullptr), S_OK);
  ASSERT_EQ(kn::write_i4(s.get(), -7), S_OK);
  ASSERT_EQ(kn::write_extent(s.get(), {100, 200}), S_OK);
  // Sizes: i4 6, "host" variant 2+4+10, "file" string 4+10, null string 4, i4 6, extent 12.
  EXPECT_EQ(position(s.get()), 6u + 16u + 14u + 4u + 6u + 12u);
  ASSERT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);

  LONG n = 0;
  ASSERT_EQ(kn::read_i4(s.get(), &n), S_OK);
  EXPECT_EQ(n, 1);
  kn::variant host;
  ASSERT_EQ(kn::read_variant(s.get(), &host), S_OK);
  EXPECT_EQ(kn::bstr(host.bstrVal).utf8(), "host");
  kn::bstr file, none;
  ASSERT_EQ(kn::read_string(s.get(), file.put()), S_OK);
  EXPECT_EQ(file.utf8(), "file");
  ASSERT_EQ(kn::read_string(s.get(), none.put()), S_OK);
  EXPECT_TRUE(none.null());
  ASSERT_EQ(kn::read_i4(s.get(), &n), S_OK);
  EXPECT_EQ(n, -7);
  kn::extent e;
  ASSERT_EQ(kn::read_extent(s.get(), &e), S_OK);
  EXPECT_EQ(e.width, 100);
  EXPECT_EQ(e.height, 200);
  // At the end, the next item is missing, not corrupt.
  EXPECT_EQ(kn::read_i4(s.get(), &n), STG_E_READFAULT);
}

// read_i4 accepts only a VT_I4 variant; any other type gives DISP_E_TYPEMISMATCH. On every failure
// the output becomes 0, replacing the 55 set first.
TEST(PersistedEncoding, ReadI4WantsAnI4) {
  const kn::test::table<bytes, HRESULT, LONG> rows = {
      {__LINE__, {0x03, 0, 0x10, 0, 0, 0}, S_OK, 16},
      {__LINE__, {0x02, 0, 0x10, 0}, DISP_E_TYPEMISMATCH, 0},
      {__LINE__, {0x08, 0, 0x04, 0, 0, 0, 0x41, 0, 0, 0}, DISP_E_TYPEMISMATCH, 0},
      {__LINE__, {0x00, 0}, DISP_E_TYPEMISMATCH, 0},
      {__LINE__, {0x03, 0, 0x10}, STG_E_READFAULT, 0},
  };
  kn::test::for_each_row(rows, [&](const bytes& encoded, HRESULT hr, LONG value) {
    LONG n = 55;
    EXPECT_EQ(kn::read_i4(kn::make_memory_stream(encoded).get(), &n), hr);
    EXPECT_EQ(n, value);
  });
}

// With room for 3 bytes, every item here overflows: i4 is 6 bytes, "abc" 12 and an extent 12. A
// stream that fails passes its own error through; one that only reports a short count gives
// STG_E_WRITEFAULT.
TEST(PersistedEncoding, WriteFailuresAreReported) {
  // A stream with room for part of an item: one that says so, and one that only counts short.
  for (HRESULT full : {STG_E_MEDIUMFULL, S_OK}) {
    SCOPED_TRACE(full);
    auto s = kn::make_self<kn::test::fake_stream>();
    s->write_room = 3;
    s->full_result = full;
    const HRESULT expect = FAILED(full) ? full : STG_E_WRITEFAULT;
    EXPECT_EQ(kn::write_i4(s.get(), 1), expect);
    EXPECT_EQ(kn::write_string(s.get(), kn::bstr("abc").get()), expect);
    EXPECT_EQ(kn::write_extent(s.get(), {1, 2}), expect);
  }
  // Each item goes to the stream in one Write.
  auto s = kn::make_self<kn::test::fake_stream>();
  ASSERT_EQ(kn::write_variant(s.get(), kn::variant("text")), S_OK);
  ASSERT_EQ(kn::write_extent(s.get(), {}), S_OK);
  EXPECT_EQ(s->writes, 2);
}

// from starts at offset 1, which leaves 2 3 4 5. Copying 5 bytes copies those four, then gives
// STG_E_READFAULT. A target that takes 2 of 3 gives STG_E_WRITEFAULT with two bytes landed. One
// that refuses the overlong Write passes its STG_E_MEDIUMFULL on, and nothing lands.
TEST(PersistedEncoding, CopyBytesMovesExactlyTheCountOrFails) {
  // room: bytes the target takes; when_full: what the target says beyond that
  const kn::test::table<ULONGLONG, ULONG, HRESULT, HRESULT, bytes> rows = {
      {__LINE__, 0, 99, S_OK, S_OK, {}},
      {__LINE__, 3, 99, S_OK, S_OK, {2, 3, 4}},
      {__LINE__, 4, 99, S_OK, S_OK, {2, 3, 4, 5}},
      {__LINE__, 5, 99, S_OK, STG_E_READFAULT, {2, 3, 4, 5}},
      {__LINE__, 3, 2, S_OK, STG_E_WRITEFAULT, {2, 3}},
      {__LINE__, 3, 2, STG_E_MEDIUMFULL, STG_E_MEDIUMFULL, {}},
  };
  kn::test::for_each_row(
      rows, [&](ULONGLONG count, ULONG room, HRESULT when_full, HRESULT hr, const bytes& landed) {
        auto from = kn::make_memory_stream(bytes{1, 2, 3, 4, 5});
        ASSERT_EQ(from->Seek(LARGE_INTEGER{1}, STREAM_SEEK_SET, nullptr), S_OK);
        auto to = kn::make_self<kn::test::fake_stream>();
        to->write_room = room;
        to->full_result = when_full;
        EXPECT_EQ(kn::copy_bytes(from.get(), to.get(), count), hr);
        EXPECT_EQ(to->bytes(), landed);
      });
  auto s = kn::make_memory_stream();
  EXPECT_EQ(kn::copy_bytes(nullptr, s.get(), 1), E_POINTER);
  EXPECT_EQ(kn::copy_bytes(s.get(), nullptr, 1), E_POINTER);
}

// A null stream or output pointer gives E_POINTER; read_variant still sets its output to VT_EMPTY.
TEST(PersistedEncoding, NullArguments) {
  VARIANT v;
  BSTR b;
  kn::extent e;
  LONG n;
  EXPECT_EQ(kn::read_variant(nullptr, &v), E_POINTER);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(kn::read_string(nullptr, &b), E_POINTER);
  EXPECT_EQ(kn::read_extent(nullptr, &e), E_POINTER);
  EXPECT_EQ(kn::read_i4(nullptr, &n), E_POINTER);
  auto s = kn::make_memory_stream(bytes{0, 0});
  EXPECT_EQ(kn::read_variant(s.get(), nullptr), E_POINTER);
  EXPECT_EQ(kn::read_string(s.get(), nullptr), E_POINTER);
  EXPECT_EQ(kn::read_extent(s.get(), nullptr), E_POINTER);
  EXPECT_EQ(kn::read_i4(s.get(), nullptr), E_POINTER);
  EXPECT_EQ(kn::write_string(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(kn::write_extent(nullptr, {}), E_POINTER);
  EXPECT_EQ(position(s.get()), 0u);  // nothing was consumed
}
TEST(LocatedItems, ReadBackWhatTheyWroteAndTellWhereAnItemFailed) {
  // First the message text, then the file named in failures.
  const kn::persist_site site{"CThing::Save failed in CComVariant::WriteToStream", "Controls\\X"};
  auto s = kn::make_memory_stream();
  kn::save_i4(s.get(), 7, site);
  kn::save_string(s.get(), nullptr, site);
  kn::save_text(s.get(), kn::bstr("t"), site);
  kn::save_i4(s.get(), 8, site);  // read back as text below: a variant of another type
  ASSERT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(kn::load_i4(s.get(), site), 7);
  EXPECT_TRUE(kn::load_string(s.get(), site).null());
  EXPECT_EQ(kn::load_text(s.get(), site).utf8(), "t");

  const auto failure = [&](auto&& read, int line) {
    try {
      read();
    } catch (const kn::hresult_error& e) {
      EXPECT_EQ(e.code(), E_FAIL);
      EXPECT_EQ(e.iid(), IPersistStreamInit::iid);
      EXPECT_EQ(e.description(),
                "CThing::Save failed in CComVariant::WriteToStreamin File: Controls\\X, Line: " +
                    std::to_string(line));
      return;
    }
    ADD_FAILURE() << "nothing was thrown";
  };
  failure([&] { kn::load_text(s.get(), site, 42); }, 42);
  failure([&] { kn::load_i4(s.get(), site); }, __LINE__);  // the data has ended
  auto full = kn::make_self<kn::test::fake_stream>();
  full->write_room = 0;
  // A stream with no room makes a save throw the same E_FAIL.
  failure([&] { kn::save_string(full.get(), kn::bstr("abc").get(), site, 9); }, 9);
}
}  // namespace
