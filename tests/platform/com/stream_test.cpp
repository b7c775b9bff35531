/*
 * Checks the memory-backed IStream made by CreateStreamOnHGlobal and kn::make_memory_stream:
 * writes that grow the stream, reads that come up short at the end, seeks from each origin bounded
 * by kn::memory_stream_max_size, SetSize, Stat, clones that share memory, and CopyTo. The helpers
 * wrap Seek, Stat, Read and Write in gtest checks, so each test reads as a plain sequence of
 * stream calls. Table-driven tests build a fresh stream for every row, so no row sees another's
 * changes. kn::stream_bytes reads the whole content no matter where the position is.
 */
#include "platform/com/stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/platform/com/fake_stream.h"
#include "tests/support/case_table.h"

namespace {
using bytes = std::vector<BYTE>;
using ::testing::ElementsAre;

// Makes an empty stream that owns its memory: a null handle with delete-on-release set.
kn::com_ptr<IStream> new_stream() {
  kn::com_ptr<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.put()), S_OK);
  return s;
}

// Moving zero bytes from the current position changes nothing and reports where the stream is.
ULONGLONG position(IStream* s) {
  ULARGE_INTEGER at{};
  EXPECT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at), S_OK);
  return at.QuadPart;
}

// STATFLAG_NONAME keeps Stat from allocating a name that would then need freeing.
ULONGLONG size_of(IStream* s) {
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  return st.cbSize.QuadPart;
}

void seek(IStream* s, LONGLONG to) {
  ASSERT_EQ(s->Seek(LARGE_INTEGER{to}, STREAM_SEEK_SET, nullptr), S_OK);
}

// got starts at a count no read here can return, so a Read that never sets the count shows up as a
// wrong-length result. The buffer is then cut to the bytes actually read.
bytes read_n(IStream* s, ULONG n, HRESULT expect = S_OK) {
  bytes out(n);
  ULONG got = 12345;
  EXPECT_EQ(s->Read(out.data(), n, &got), expect);
  out.resize(got);
  return out;
}

// Fails the test unless every byte was written.
void write(IStream* s, const bytes& b) {
  ULONG done = 0;
  ASSERT_EQ(s->Write(b.data(), static_cast<ULONG>(b.size()), &done), S_OK);
  ASSERT_EQ(done, b.size());
}

TEST(MemoryStream, CreationTakesOnlyItsOwnMemory) {
  // The output starts non-null, so the check below shows that a failed creation clears it.
  IStream* s = reinterpret_cast<IStream*>(0x1);
  int memory = 0;
  // A caller-supplied memory handle is rejected; only a null handle, which lets the stream
  // allocate its own memory, is accepted.
  EXPECT_EQ(CreateStreamOnHGlobal(&memory, TRUE, &s), E_INVALIDARG);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, FALSE, nullptr), E_INVALIDARG);

  kn::com_ptr<IStream> fresh = new_stream();
  EXPECT_EQ(size_of(fresh.get()), 0u);
  EXPECT_EQ(position(fresh.get()), 0u);
  // A fresh stream also answers for ISequentialStream and IUnknown.
  EXPECT_TRUE(fresh.try_as<ISequentialStream>());
  EXPECT_TRUE(fresh.try_as<IUnknown>());
}

TEST(MemoryStream, WritesGrowAndReadsStopAtTheEndWithAShortCount) {
  auto s = new_stream();
  write(s.get(), {1, 2, 3, 4, 5});
  EXPECT_EQ(size_of(s.get()), 5u);
  seek(s.get(), 1);
  EXPECT_THAT(read_n(s.get(), 2), ElementsAre(2, 3));
  // Memory streams report the end by the count alone, with S_OK.
  EXPECT_THAT(read_n(s.get(), 10), ElementsAre(4, 5));
  // At the end, a read returns S_OK with zero bytes and the position stays at 5.
  EXPECT_THAT(read_n(s.get(), 10), ElementsAre());
  EXPECT_EQ(position(s.get()), 5u);

  // Overwrite in the middle, extend at the end.
  seek(s.get(), 3);
  // At 3, the three bytes overwrite 4 and 5 and add one more, so the size becomes 6.
  write(s.get(), {9, 9, 9});
  seek(s.get(), 0);
  EXPECT_THAT(read_n(s.get(), 10), ElementsAre(1, 2, 3, 9, 9, 9));

  ULONG n = 7;
  // A null buffer with a non-zero count is refused and the count is cleared. A zero count with
  // null buffer and null count succeeds.
  EXPECT_EQ(s->Read(nullptr, 4, &n), STG_E_INVALIDPOINTER);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(s->Write(nullptr, 4, &n), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s->Read(nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(s->Write(nullptr, 0, nullptr), S_OK);
}

TEST(MemoryStream, AWriteBeyondTheEndFillsTheGapWithZeros) {
  auto s = new_stream();
  write(s.get(), {7});
  seek(s.get(), 4);
  EXPECT_EQ(size_of(s.get()), 1u);  // seeking alone does not grow
  EXPECT_THAT(read_n(s.get(), 1), ElementsAre());
  write(s.get(), {8});
  // Writing at 4 into a 1-byte stream leaves the gap at 1..3 as zeros: 7,0,0,0,8.
  EXPECT_THAT(kn::stream_bytes(s.get()), ElementsAre(7, 0, 0, 0, 8));
  // Nothing written, nothing grown.
  seek(s.get(), 100);
  ULONG n = 3;
  // A zero-byte write at 100 neither fails nor moves the end, so the size stays 5.
  EXPECT_EQ(s->Write("x", 0, &n), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(size_of(s.get()), 5u);
}

TEST(MemoryStream, SeekFromEachOrigin) {
  // max is made signed so the rows can add to it and subtract from it without casts.
  constexpr auto max = static_cast<LONGLONG>(kn::memory_stream_max_size);
  constexpr LONGLONG lowest = std::numeric_limits<LONGLONG>::min();
  constexpr LONGLONG highest = std::numeric_limits<LONGLONG>::max();
  // expected_at: position afterwards; a failure leaves it at 4
  const kn::test::table<DWORD, LONGLONG, HRESULT, ULONGLONG> rows = {
      {__LINE__, STREAM_SEEK_SET, 0, S_OK, 0},
      {__LINE__, STREAM_SEEK_SET, 7, S_OK, 7},
      {__LINE__, STREAM_SEEK_SET, -1, STG_E_INVALIDFUNCTION, 4},
      {__LINE__, STREAM_SEEK_SET, lowest, STG_E_INVALIDFUNCTION, 4},
      {__LINE__, STREAM_SEEK_SET, max, S_OK, kn::memory_stream_max_size},
      {__LINE__, STREAM_SEEK_SET, max + 1, STG_E_INVALIDFUNCTION, 4},
      {__LINE__, STREAM_SEEK_SET, highest, STG_E_INVALIDFUNCTION, 4},
      {__LINE__, STREAM_SEEK_CUR, 0, S_OK, 4},
      {__LINE__, STREAM_SEEK_CUR, -4, S_OK, 0},
      {__LINE__, STREAM_SEEK_CUR, -5, STG_E_INVALIDFUNCTION, 4},
      {__LINE__, STREAM_SEEK_CUR, 3, S_OK, 7},
      {__LINE__, STREAM_SEEK_CUR, max - 4, S_OK, kn::memory_stream_max_size},
      {__LINE__, STREAM_SEEK_CUR, max - 3, STG_E_INVALIDFUNCTION, 4},
      {__LINE__, STREAM_SEEK_CUR, highest, STG_E_INVALIDFUNCTION, 4},
      {__LINE__, STREAM_SEEK_CUR, lowest, STG_E_INVALIDFUNCTION, 4},
      {__LINE__, STREAM_SEEK_END, 0, S_OK, 10},
      {__LINE__, STREAM_SEEK_END, -10, S_OK, 0},
      {__LINE__, STREAM_SEEK_END, -11, STG_E_INVALIDFUNCTION, 4},
      {__LINE__, STREAM_SEEK_END, 5, S_OK, 15},
      {__LINE__, STREAM_SEEK_END, highest, STG_E_INVALIDFUNCTION, 4},
      {__LINE__, 3, 0, STG_E_INVALIDFUNCTION, 4},
  };
  // Each row starts from a 10-byte stream at 4. For example, SEEK_CUR by -5 would land at -1 and
  // fails; SEEK_CUR by max-4 lands exactly on the limit, and max-3 goes one past it. SEEK_END by 5
  // reaches 15, past the end, and succeeds. Origin 3 is no valid origin.
  kn::test::for_each_row(rows, [&](DWORD origin, LONGLONG move, HRESULT hr, ULONGLONG expected_at) {
    auto s = kn::make_memory_stream(bytes(10, 0xAA));
    seek(s.get(), 4);
    // 99 is never an expected value, so every row shows that Seek wrote the output, failures
    // included, where it reports the unchanged 4.
    ULARGE_INTEGER at{99};
    EXPECT_EQ(s->Seek(LARGE_INTEGER{move}, origin, &at), hr);
    EXPECT_EQ(at.QuadPart, expected_at);
    EXPECT_EQ(position(s.get()), expected_at);
  });
}

TEST(MemoryStream, SizeIsLimitedWithoutTouchingTheData) {
  auto s = kn::make_memory_stream(bytes{1, 2, 3});
  // Sizes above the limit are refused, up to the largest 64-bit value.
  EXPECT_EQ(s->SetSize(ULARGE_INTEGER{kn::memory_stream_max_size + 1}), STG_E_MEDIUMFULL);
  EXPECT_EQ(s->SetSize(ULARGE_INTEGER{~0ull}), STG_E_MEDIUMFULL);

  // A write that would end past the limit fails as a whole.
  seek(s.get(), static_cast<LONGLONG>(kn::memory_stream_max_size));
  ULONG n = 9;
  EXPECT_EQ(s->Write("ab", 1, &n), STG_E_MEDIUMFULL);
  EXPECT_EQ(n, 0u);
  seek(s.get(), static_cast<LONGLONG>(kn::memory_stream_max_size) - 1);
  EXPECT_EQ(s->Write("ab", 2, &n), STG_E_MEDIUMFULL);
  EXPECT_THAT(kn::stream_bytes(s.get()), ElementsAre(1, 2, 3));
}

TEST(MemoryStream, SetSizeCutsOrZeroExtendsAndKeepsThePosition) {
  auto s = kn::make_memory_stream(bytes{1, 2, 3, 4, 5, 6});
  seek(s.get(), 5);
  // The position survives a cut even when it ends up past the end; reading there gives nothing.
  ASSERT_EQ(s->SetSize(ULARGE_INTEGER{2}), S_OK);
  EXPECT_EQ(position(s.get()), 5u);
  EXPECT_THAT(read_n(s.get(), 4), ElementsAre());
  ASSERT_EQ(s->SetSize(ULARGE_INTEGER{4}), S_OK);
  // Growing back to 4 zero-fills; the 3 and 4 cut off before do not return.
  EXPECT_THAT(kn::stream_bytes(s.get()), ElementsAre(1, 2, 0, 0));
}

TEST(MemoryStream, StatGivesTheSizeAndNoName) {
  auto s = kn::make_memory_stream(bytes(17, 1));
  STATSTG st;
  // Filling with 0xCD exposes any field Stat leaves unwritten. Even with STATFLAG_DEFAULT, no name
  // is returned.
  std::memset(&st, 0xCD, sizeof st);
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(st.type, DWORD{STGTY_STREAM});
  EXPECT_EQ(st.cbSize.QuadPart, 17u);
  EXPECT_EQ(st.grfLocksSupported, 0u);
  EXPECT_EQ(s->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
}

TEST(MemoryStream, TransactionsAndLocksAreNotOffered) {
  auto s = kn::make_memory_stream(bytes{1});
  // Commit and Revert succeed and have no effect on the data.
  EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(s->Revert(), S_OK);
  EXPECT_THAT(kn::stream_bytes(s.get()), ElementsAre(1));
  EXPECT_EQ(s->LockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, LOCK_WRITE), E_NOTIMPL);
  EXPECT_EQ(s->UnlockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, LOCK_WRITE), E_NOTIMPL);
}

TEST(MemoryStream, ClonesShareTheMemoryAndKeepTheirOwnPosition) {
  auto s = kn::make_memory_stream(bytes{1, 2, 3, 4});
  seek(s.get(), 2);
  kn::com_ptr<IStream> c;
  ASSERT_EQ(s->Clone(c.put()), S_OK);
  // A clone starts at the original's position, and reading from it moves only the clone.
  EXPECT_EQ(position(c.get()), 2u);
  EXPECT_THAT(read_n(c.get(), 1), ElementsAre(3));
  EXPECT_EQ(position(s.get()), 2u);
  // The clone is at 3, so 8,9 overwrites the 4 and extends the stream. s, still at 2, then reads
  // 3,8,9 from the shared memory.
  write(c.get(), {8, 9});
  EXPECT_THAT(read_n(s.get(), 9), ElementsAre(3, 8, 9));
  s.reset();  // the memory lives as long as any clone
  EXPECT_THAT(kn::stream_bytes(c.get()), ElementsAre(1, 2, 3, 8, 9));
  EXPECT_EQ(c->Clone(nullptr), STG_E_INVALIDPOINTER);
}

TEST(MemoryStream, CopyToCopiesWhatIsLeftAndAdvances) {
  const kn::test::table<ULONGLONG, ULONGLONG> rows = {
      {__LINE__, 0, 0}, {__LINE__, 2, 2}, {__LINE__, 4, 4}, {__LINE__, 5, 4}, {__LINE__, ~0ull, 4},
  };
  kn::test::for_each_row(rows, [&](ULONGLONG asked, ULONGLONG copied) {
    auto from = kn::make_memory_stream(bytes{0, 1, 2, 3, 4, 5});
    seek(from.get(), 2);
    auto to = kn::make_memory_stream(bytes{9});
    seek(to.get(), 1);
    // The 77s show that both counts are written.
    ULARGE_INTEGER read{77}, written{77};
    ASSERT_EQ(from->CopyTo(to.get(), ULARGE_INTEGER{asked}, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, copied);
    EXPECT_EQ(written.QuadPart, copied);
    EXPECT_EQ(position(from.get()), 2 + copied);
    bytes expect{9};
    for (ULONGLONG i = 0; i < copied; ++i) expect.push_back(static_cast<BYTE>(2 + i));
    EXPECT_EQ(kn::stream_bytes(to.get()), expect);
  });
}

TEST(MemoryStream, CopyToOverlappingMemoryCopiesTheBytesAsTheyWere) {
  auto s = kn::make_memory_stream(bytes{1, 2, 3, 4});
  kn::com_ptr<IStream> c;
  ASSERT_EQ(s->Clone(c.put()), S_OK);
  seek(c.get(), 1);
  // s and c share one buffer: s copies from 0 into c at 1. The result 1,1,2,3,4, rather than
  // repeated 1s, shows the source bytes are taken as they were before any were overwritten.
  ASSERT_EQ(s->CopyTo(c.get(), ULARGE_INTEGER{4}, nullptr, nullptr), S_OK);
  EXPECT_THAT(kn::stream_bytes(s.get()), ElementsAre(1, 1, 2, 3, 4));
}

TEST(MemoryStream, CopyToReportsTheTargetsFailure) {
  auto from = kn::make_memory_stream(bytes{1, 2, 3, 4});
  auto to = kn::make_self<kn::test::fake_stream>();
  to->write_room = 1;
  to->full_result = STG_E_MEDIUMFULL;
  ULARGE_INTEGER read{}, written{};
  // The target's error is returned as is; read counts all 4 bytes taken from the source, while
  // written stays 0.
  EXPECT_EQ(from->CopyTo(to.get(), ULARGE_INTEGER{4}, &read, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(read.QuadPart, 4u);
  EXPECT_EQ(written.QuadPart, 0u);
  // A null target is refused and the read count is reset to 0.
  EXPECT_EQ(from->CopyTo(nullptr, ULARGE_INTEGER{4}, &read, &written), STG_E_INVALIDPOINTER);
  EXPECT_EQ(read.QuadPart, 0u);
}

TEST(MemoryStreamHelpers, BytesInAndOutKeepThePosition) {
  EXPECT_THAT(kn::stream_bytes(kn::make_memory_stream().get()), ElementsAre());
  bytes big(200000);
  // i*7 wraps at each byte, so neighbouring bytes differ and misplaced chunks in a large read
  // would be caught.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  auto s = kn::make_memory_stream(big);
  EXPECT_EQ(position(s.get()), 0u);
  seek(s.get(), 123);
  // The whole content comes back although the stream is at 123, and the position is back at 123
  // afterwards.
  EXPECT_EQ(kn::stream_bytes(s.get()), big);
  EXPECT_EQ(position(s.get()), 123u);
  EXPECT_THROW(kn::stream_bytes(nullptr), kn::hresult_error);

  // Any stream will do, as long as it can seek.
  auto fake = kn::make_self<kn::test::fake_stream>(bytes{5, 6, 7});
  // With read_piece set to 1 the fake's bytes still come out complete.
  fake->read_piece = 1;
  EXPECT_THAT(kn::stream_bytes(fake.get()), ElementsAre(5, 6, 7));
  fake->can_tell = false;
  EXPECT_THROW(kn::stream_bytes(fake.get()), kn::hresult_error);
}
}  // namespace
