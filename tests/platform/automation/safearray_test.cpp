/*
 * Exercises the platform's SAFEARRAY functions, mostly through kn::safearray, which takes a
 * created array and destroys it at scope end, with get() for the raw descriptor and put() as an
 * out-parameter. The tests pin down the layout (bounds stored rightmost first, leftmost index
 * fastest in memory), the copy rules for BSTR, VARIANT and IUnknown elements, lock counting,
 * Redim, descriptors over caller-owned data, and refusal of impossible sizes and types. counted
 * lives on the stack and its Release never deletes, so its refs field can be read after each call
 * to see which references an array took or gave back.
 */
#include "platform/automation/safearray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string_view>

#include "platform/com/unknown.h"
#include "tests/support/case_table.h"

namespace {
class counted : public IUnknown {
 public:
  // Only IUnknown is answered. On success a reference is added before returning, since the caller
  // owns what QueryInterface hands out.
  HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
    *ppv = riid == IUnknown::iid ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() noexcept override { return ++refs; }
  ULONG Release() noexcept override { return --refs; }
  // Starts at 1 for the test's own reference, so a balanced sequence of AddRef and Release returns
  // it to 1.
  ULONG refs = 1;
};

// A null BSTR becomes an empty view, and SysStringLen gives 0 for null, so both parts agree. The
// length comes from the BSTR prefix, so embedded NULs are kept.
std::u16string_view text_of(BSTR s) {
  return {s ? s : u"", SysStringLen(s)};
}

TEST(SafeArray, BoundsAndDimensionsInTheCallersOrder) {
  const SAFEARRAYBOUND b[] = {{3, 1}, {2, -5}};  // rows 1..3, columns -5..-4
  kn::safearray sa(SafeArrayCreate(VT_I4, 2, b));
  ASSERT_TRUE(sa);
  EXPECT_EQ(SafeArrayGetDim(sa.get()), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(sa.get()), 4u);
  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(sa.get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  // The descriptor keeps the rightmost dimension first.
  EXPECT_EQ(sa.get()->rgsabound[0].lLbound, -5);

  // Dimensions are numbered from 1 in the caller's order, and upper = lower + count - 1, so
  // dimension 2 ends at -5 + 2 - 1 = -4. Dimensions 0 and 3 are outside the array.
  const kn::test::table<UINT, HRESULT, LONG, LONG> rows = {
      {__LINE__, 1, S_OK, 1, 3},
      {__LINE__, 2, S_OK, -5, -4},
      {__LINE__, 0, DISP_E_BADINDEX, 0, 0},
      {__LINE__, 3, DISP_E_BADINDEX, 0, 0},
  };
  kn::test::for_each_row(rows, [&](UINT dim, HRESULT hr, LONG lower, LONG upper) {
    // The outputs start at 99 so that a stale value cannot match an expected bound. They are
    // compared only for S_OK rows.
    LONG lo = 99, hi = 99;
    EXPECT_EQ(SafeArrayGetLBound(sa.get(), dim, &lo), hr);
    EXPECT_EQ(SafeArrayGetUBound(sa.get(), dim, &hi), hr);
    if (hr == S_OK) {
      EXPECT_EQ(lo, lower);
      EXPECT_EQ(hi, upper);
    }
  });
  LONG out;
  // A null array gives E_INVALIDARG, not DISP_E_BADINDEX.
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &out), E_INVALIDARG);
}

TEST(SafeArray, LeftmostIndexVariesFastestInMemory) {
  const SAFEARRAYBOUND b[] = {{3, 1}, {2, 1}};
  kn::safearray sa(SafeArrayCreate(VT_I4, 2, b));
  // Each cell stores r * 10 + c, so the value names its own index: 21 is row 2, column 1.
  for (LONG r = 1; r <= 3; ++r) {
    for (LONG c = 1; c <= 2; ++c) {
      const LONG idx[] = {r, c};
      const LONG value = r * 10 + c;
      ASSERT_EQ(SafeArrayPutElement(sa.get(), idx, &value), S_OK);
    }
  }
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa.get(), &data), S_OK);
  const auto* cells = static_cast<const LONG*>(data);
  const LONG expected[] = {11, 21, 31, 12, 22, 32};  // the first column, then the second
  // The flat offset of (r, c) is (r - 1) + (c - 1) * 3, because each column holds three rows. (2,
  // 2) lands at 1 + 3 = 4, where expected holds 22.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cells[i], expected[i]) << i;
  // AccessData took a lock, and the array cannot be destroyed at scope end until UnaccessData
  // gives it back.
  ASSERT_EQ(SafeArrayUnaccessData(sa.get()), S_OK);

  const LONG idx[] = {2, 2};
  void* p = nullptr;
  // PtrOfIndex hands back a pointer into the data block, while GetElement copies the value out.
  // Both must find the same cell.
  ASSERT_EQ(SafeArrayPtrOfIndex(sa.get(), idx, &p), S_OK);
  EXPECT_EQ(*static_cast<LONG*>(p), 22);
  LONG got = 0;
  ASSERT_EQ(SafeArrayGetElement(sa.get(), idx, &got), S_OK);
  EXPECT_EQ(got, 22);
}

TEST(SafeArray, RefusesIndicesOutsideTheBounds) {
  // Rows run 1..3 and columns 0..1. The table probes one past each edge and the LONG extremes,
  // where subtracting the lower bound would leave LONG's range.
  const SAFEARRAYBOUND b[] = {{3, 1}, {2, 0}};
  kn::safearray sa(SafeArrayCreate(VT_UI1, 2, b));
  const kn::test::table<LONG, LONG, HRESULT> rows = {
      {__LINE__, 1, 0, S_OK},
      {__LINE__, 3, 1, S_OK},
      {__LINE__, 0, 0, DISP_E_BADINDEX},
      {__LINE__, 4, 0, DISP_E_BADINDEX},
      {__LINE__, 1, -1, DISP_E_BADINDEX},
      {__LINE__, 1, 2, DISP_E_BADINDEX},
      {__LINE__, std::numeric_limits<LONG>::min(), 0, DISP_E_BADINDEX},
      {__LINE__, std::numeric_limits<LONG>::max(), 0, DISP_E_BADINDEX},
  };
  kn::test::for_each_row(rows, [&](LONG row, LONG column, HRESULT hr) {
    const LONG idx[] = {row, column};
    BYTE v = 7;
    EXPECT_EQ(SafeArrayPutElement(sa.get(), idx, &v), hr);
    EXPECT_EQ(SafeArrayGetElement(sa.get(), idx, &v), hr);
  });
  EXPECT_EQ(sa.get()->cLocks, 0u);  // element access leaves no lock behind
}

TEST(SafeArray, BstrElementsAreCopiedInAndOut) {
  // A vector of three BSTRs with lower bound 0. Its elements start as null strings.
  kn::safearray sa(SafeArrayCreateVector(VT_BSTR, 0, 3));
  ASSERT_TRUE(sa);
  VARTYPE vt;
  ASSERT_EQ(SafeArrayGetVartype(sa.get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  BSTR mine = SysAllocString(u"alpha");
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, mine), S_OK);  // the BSTR itself, as the platform
  SysFreeString(mine);                                       // the array has its own copy
  // The temporary kn::bstr lives only until the end of this statement, so the array must keep its
  // own copy of the text, not the pointer.
  ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, kn::bstr("beta").get()), S_OK);  // old one freed
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &got), S_OK);
  EXPECT_EQ(text_of(got), u"beta");
  // GetElement hands out a fresh copy owned by the caller, hence the free.
  SysFreeString(got);

  i = 1;
  // got first takes a non-null value, so the check below shows that GetElement writes nullptr
  // rather than leaving the output as it was.
  got = SysAllocString(u"overwritten");
  SysFreeString(got);
  ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &got), S_OK);
  EXPECT_EQ(got, nullptr);  // never set: a null string, not an empty one
  ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, kn::bstr(u"").get()), S_OK);
  ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(SysStringLen(got), 0u);
  SysFreeString(got);
  // For BSTR elements a null value is accepted and stored as a null string. In the VARIANT case
  // below, a null pointer is E_INVALIDARG.
  ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, nullptr), S_OK);
}

TEST(SafeArray, VariantAndInterfaceElementsAreCopiedAndReleased) {
  // Every count below is the test's 1 plus the references held by wrappers and array cells.
  counted obj;
  {
    kn::safearray sa(SafeArrayCreateVector(VT_VARIANT, 1, 2));
    LONG i = 1;
    kn::variant v(u"text");
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, &v), S_OK);
    i = 2;
    kn::variant o(static_cast<IUnknown*>(&obj));
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, &o), S_OK);
    // 3: the test's own reference, the one held by o, and the array's copy of o.
    EXPECT_EQ(obj.refs, 3u);
    VARIANT out;
    std::memset(&out, 0xCD, sizeof out);  // uninitialised on purpose
    ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &out), S_OK);
    EXPECT_EQ(out.vt, VT_UNKNOWN);
    // GetElement copies the VARIANT out with its own AddRef, and VariantClear gives it back.
    EXPECT_EQ(obj.refs, 4u);
    VariantClear(&out);
    // In VT_VARIANT arrays the element is passed by pointer, so null is refused rather than read
    // as an empty value.
    EXPECT_EQ(SafeArrayPutElement(sa.get(), &i, nullptr), E_INVALIDARG);
  }
  // Leaving the block destroyed o, v and the array, and with the array the cell's reference.
  EXPECT_EQ(obj.refs, 1u);
  {
    kn::safearray sa(SafeArrayCreateVector(VT_UNKNOWN, 0, 2));
    LONG i = 0;
    // In VT_UNKNOWN arrays the interface pointer itself is the element, as with BSTRs.
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, static_cast<IUnknown*>(&obj)), S_OK);
    EXPECT_EQ(obj.refs, 2u);
    IUnknown* got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &got), S_OK);
    EXPECT_EQ(got, &obj);
    EXPECT_EQ(obj.refs, 3u);
    got->Release();
    // Putting null releases the old pointer and stores null, so 2 drops to 1.
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, nullptr), S_OK);
    EXPECT_EQ(obj.refs, 1u);
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, static_cast<IUnknown*>(&obj)), S_OK);
  }
  // The pointer stored just before the block ended was released along with the array.
  EXPECT_EQ(obj.refs, 1u);
}

TEST(SafeArray, LockingGuardsDestruction) {
  // A raw pointer is used so that the test decides when destruction is tried.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, 1);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
  // AccessData returns pvData itself, not a copy.
  EXPECT_EQ(data, sa->pvData);
  ASSERT_EQ(SafeArrayLock(sa), S_OK);
  // AccessData and Lock each count one lock. While any lock is held, Destroy, DestroyData,
  // DestroyDescriptor and Redim are refused.
  EXPECT_EQ(sa->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroyData(sa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroyDescriptor(sa), DISP_E_ARRAYISLOCKED);
  const SAFEARRAYBOUND grow{4, 0};
  EXPECT_EQ(SafeArrayRedim(sa, &grow), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(sa->pvData, data);  // still intact
  ASSERT_EQ(SafeArrayUnlock(sa), S_OK);
  ASSERT_EQ(SafeArrayUnaccessData(sa), S_OK);
  // Once the count is back at 0, a further Unaccess or Unlock gives E_UNEXPECTED instead of moving
  // the counter.
  EXPECT_EQ(SafeArrayUnaccessData(sa), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayUnlock(sa), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
  // Destroying null does nothing and returns S_OK.
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, RedimChangesTheLastDimension) {
  const SAFEARRAYBOUND b[] = {{2, 1}, {2, 1}};
  kn::safearray sa(SafeArrayCreate(VT_BSTR, 2, b));
  for (LONG r = 1; r <= 2; ++r) {
    for (LONG c = 1; c <= 2; ++c) {
      const LONG idx[] = {r, c};
      // Each cell holds its row and column digits, e.g. (2, 1) holds "21", so a cell read after
      // Redim shows where it came from.
      std::u16string s{char16_t(u'0' + r), char16_t(u'0' + c)};
      ASSERT_EQ(SafeArrayPutElement(sa.get(), idx, kn::bstr(s).get()), S_OK);
    }
  }
  const SAFEARRAYBOUND grow{4, 0};  // columns 0..3
  // Redim changes only rgsabound[0], which is the rightmost dimension (dimension 2 here). The rows
  // stay 1..2.
  ASSERT_EQ(SafeArrayRedim(sa.get(), &grow), S_OK);
  LONG lo, hi;
  SafeArrayGetLBound(sa.get(), 2, &lo);
  SafeArrayGetUBound(sa.get(), 2, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 3);
  SafeArrayGetUBound(sa.get(), 1, &hi);
  EXPECT_EQ(hi, 2);
  // The elements keep their memory places; under the new bounds the old (r, 1) is (r, 0).
  BSTR got = nullptr;
  // Cell (r, c) sits at offset (r - rowLower) + (c - colLower) * 2. The old (2, 2) was at 1 + 1 *
  // 2 = 3. With columns now starting at 0, offset 3 is (2, 1), so it reads "22".
  const LONG kept[] = {2, 1};
  ASSERT_EQ(SafeArrayGetElement(sa.get(), kept, &got), S_OK);
  EXPECT_EQ(text_of(got), u"22");
  SysFreeString(got);
  // (2, 3) is offset 1 + 3 * 2 = 7, past the four original cells.
  const LONG fresh[] = {2, 3};
  ASSERT_EQ(SafeArrayGetElement(sa.get(), fresh, &got), S_OK);
  EXPECT_EQ(got, nullptr);  // grown elements are zero

  const SAFEARRAYBOUND shrink{1, 1};  // drops the second column's strings (ASan sees a leak)
  ASSERT_EQ(SafeArrayRedim(sa.get(), &shrink), S_OK);
  const LONG only[] = {1, 1};
  // Offset 0 is still the old (1, 1), and only offsets 0 and 1 remain.
  ASSERT_EQ(SafeArrayGetElement(sa.get(), only, &got), S_OK);
  EXPECT_EQ(text_of(got), u"11");
  SysFreeString(got);
  const LONG gone[] = {1, 2};
  EXPECT_EQ(SafeArrayGetElement(sa.get(), gone, &got), DISP_E_BADINDEX);

  // A zero count leaves no element, so every index is out of bounds.
  const SAFEARRAYBOUND empty{0, 0};
  ASSERT_EQ(SafeArrayRedim(sa.get(), &empty), S_OK);
  EXPECT_EQ(SafeArrayGetElement(sa.get(), only, &got), DISP_E_BADINDEX);
  // A null bound is refused.
  EXPECT_EQ(SafeArrayRedim(sa.get(), nullptr), E_INVALIDARG);
}

TEST(SafeArray, DescriptorOverCallersDataLeavesItAlone) {
  // owned stays the test's: the descriptor below only points at it.
  BSTR owned[2] = {SysAllocString(u"a"), SysAllocString(u"b")};
  SAFEARRAY* view = nullptr;
  // AllocDescriptorEx records the element type but allocates no data, so the bounds and pvData are
  // set by hand.
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_BSTR, 2, &view), S_OK);
  view->rgsabound[0] = {1, 1};  // one column
  view->rgsabound[1] = {2, 1};  // two rows
  view->pvData = owned;
  // FADF_STATIC marks the data as not the array's. Destroy then frees the descriptor but neither
  // the block nor the strings in it.
  view->fFeatures |= FADF_STATIC;
  // Rows are the leftmost index, so (2, 1) is offset 1, the second string.
  const LONG idx[] = {2, 1};
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(view, idx, &got), S_OK);
  EXPECT_EQ(text_of(got), u"b");
  SysFreeString(got);
  const SAFEARRAYBOUND grow{5, 1};
  // An array over static data cannot be resized.
  EXPECT_EQ(SafeArrayRedim(view, &grow), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(view), S_OK);
  EXPECT_EQ(text_of(owned[0]), u"a");  // still ours, still alive
  EXPECT_EQ(text_of(owned[1]), u"b");

  // A plain descriptor without a type. The test frees the strings itself afterwards.
  ASSERT_EQ(SafeArrayAllocDescriptor(1, &view), S_OK);
  view->pvData = owned;
  EXPECT_EQ(SafeArrayDestroyDescriptor(view), S_OK);  // never the data
  SysFreeString(owned[0]);
  SysFreeString(owned[1]);

  // Without a stored type, the element kind still names it.
  ASSERT_EQ(SafeArrayAllocDescriptor(1, &view), S_OK);
  VARTYPE vt = VT_I4;
  // With no stored type and no feature flag, the element type cannot be told.
  EXPECT_EQ(SafeArrayGetVartype(view, &vt), E_INVALIDARG);
  view->fFeatures = FADF_VARIANT;
  ASSERT_EQ(SafeArrayGetVartype(view, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  EXPECT_EQ(SafeArrayDestroyDescriptor(view), S_OK);

  // A zero dimension count is refused, and the out-pointer is set to null.
  EXPECT_EQ(SafeArrayAllocDescriptor(0, &view), E_INVALIDARG);
  EXPECT_EQ(view, nullptr);
  // VT_NULL is not an element type.
  EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_NULL, 1, &view), E_INVALIDARG);
}

TEST(SafeArray, DescriptorThenDataMakesAnOwnedArray) {
  SAFEARRAY* sa = nullptr;
  // Descriptor and data are made in two steps. The bound must be set before AllocData, because the
  // block is sized from it.
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_R8, 1, &sa), S_OK);
  sa->rgsabound[0] = {4, 0};
  ASSERT_EQ(SafeArrayAllocData(sa), S_OK);
  EXPECT_EQ(SafeArrayAllocData(sa), E_INVALIDARG);  // would lose the first block
  const LONG i = 3;
  const double d = 2.5;
  ASSERT_EQ(SafeArrayPutElement(sa, &i, &d), S_OK);
  // DestroyData frees the block and clears pvData, which leaves a bare descriptor for
  // DestroyDescriptor.
  ASSERT_EQ(SafeArrayDestroyData(sa), S_OK);
  EXPECT_EQ(sa->pvData, nullptr);
  EXPECT_EQ(SafeArrayDestroyDescriptor(sa), S_OK);
}

TEST(SafeArray, CopyIsDeep) {
  const SAFEARRAYBOUND b[] = {{2, 0}, {2, 0}};
  kn::safearray src(SafeArrayCreate(VT_VARIANT, 2, b));
  const LONG idx[] = {1, 1};
  kn::variant v(u"deep");
  ASSERT_EQ(SafeArrayPutElement(src.get(), idx, &v), S_OK);
  // The source is locked during the copy, which shows that the lock count is not copied.
  ASSERT_EQ(SafeArrayLock(src.get()), S_OK);
  kn::safearray copy;
  ASSERT_EQ(SafeArrayCopy(src.get(), copy.put()), S_OK);
  ASSERT_EQ(SafeArrayUnlock(src.get()), S_OK);
  EXPECT_EQ(copy.get()->cLocks, 0u);
  EXPECT_NE(copy.get()->pvData, src.get()->pvData);
  VARIANT* a = nullptr;
  VARIANT* c = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(src.get(), idx, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(SafeArrayPtrOfIndex(copy.get(), idx, reinterpret_cast<void**>(&c)), S_OK);
  EXPECT_EQ(c->vt, VT_BSTR);
  // The copy's VARIANT holds its own BSTR with the same text.
  EXPECT_NE(c->bstrVal, a->bstrVal);
  EXPECT_EQ(text_of(c->bstrVal), u"deep");
  LONG hi;
  ASSERT_EQ(SafeArrayGetUBound(copy.get(), 2, &hi), S_OK);
  // Bounds {2, 0} give indices 0..1 in the copy too.
  EXPECT_EQ(hi, 1);

  // A descriptor over static data copies into an array that owns its data.
  LONG numbers[3] = {1, 2, 3};
  SAFEARRAY* view = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_I4, 1, &view), S_OK);
  view->rgsabound[0] = {3, 0};
  view->pvData = numbers;
  view->fFeatures |= FADF_STATIC;
  kn::safearray owned;
  ASSERT_EQ(SafeArrayCopy(view, owned.put()), S_OK);
  // The copy owns a fresh block, so the static flag is dropped and the values are copied over.
  EXPECT_EQ(owned.get()->fFeatures & FADF_STATIC, 0);
  EXPECT_EQ(static_cast<LONG*>(owned.get()->pvData)[2], 3);
  SafeArrayDestroyDescriptor(view);
  // A null source is refused.
  EXPECT_EQ(SafeArrayCopy(nullptr, owned.put()), E_INVALIDARG);
}

TEST(SafeArray, RefusesImpossibleSizesAndTypes) {
  struct row {
    int line;
    VARTYPE vt;
    SAFEARRAYBOUND b[2];
    UINT dims;
  };
  const ULONG big = 0xFFFFFFFFu;
  // Counts near 2^32 in both dimensions multiply past any size. The third row's upper bound, LONG
  // max + 10 - 1, does not fit in a LONG. VT_EMPTY, VT_NULL and by-reference types are not element
  // types, and the last row asks for zero dimensions.
  const row rows[] = {
      {__LINE__, VT_VARIANT, {{big, 0}, {big, 0}}, 2},  // count x size overflows
      {__LINE__, VT_R8, {{0x80000000u, 0}, {0x80000000u, 0}}, 2},
      {__LINE__, VT_I4, {{10, std::numeric_limits<LONG>::max()}, {1, 0}}, 2},  // upper bound
      {__LINE__, VT_EMPTY, {{1, 0}, {1, 0}}, 1},
      {__LINE__, VT_NULL, {{1, 0}, {1, 0}}, 1},
      {__LINE__, static_cast<VARTYPE>(VT_BYREF | VT_I4), {{1, 0}, {1, 0}}, 1},
      {__LINE__, VT_I4, {{1, 0}, {1, 0}}, 0},
  };
  // The bounds stay a plain array, as SafeArrayCreate takes them.
  kn::test::for_each_row(rows, [](const row& r) {
    SAFEARRAY* sa = SafeArrayCreate(r.vt, r.dims, r.b);
    EXPECT_EQ(sa, nullptr);
    // Destroying null returns S_OK, so this call does work only if a row yields an array.
    SafeArrayDestroy(sa);
  });
  kn::safearray empty(SafeArrayCreateVector(VT_I4, 0, 0));
  ASSERT_TRUE(empty);
  LONG lo, hi;
  ASSERT_EQ(SafeArrayGetLBound(empty.get(), 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(empty.get(), 1, &hi), S_OK);
  // An empty vector still has bounds: lower 0 and upper -1, one below it.
  EXPECT_EQ(hi, lo - 1);
}

TEST(SafeArray, ThreeDimensions) {
  const SAFEARRAYBOUND b[] = {{2, 0}, {3, 0}, {4, 0}};
  kn::safearray sa(SafeArrayCreate(VT_I2, 3, b));
  ASSERT_TRUE(sa);
  const LONG idx[] = {1, 2, 3};
  const SHORT v = 123;
  ASSERT_EQ(SafeArrayPutElement(sa.get(), idx, &v), S_OK);
  const auto* cells = static_cast<const SHORT*>(sa.get()->pvData);
  // With extents 2, 3 and 4, offset = i1 + i2 * 2 + i3 * 2 * 3, so (1, 2, 3) is 1 + 4 + 18 = 23.
  EXPECT_EQ(cells[1 + 2 * 2 + 3 * 2 * 3], 123);
  LONG hi;
  ASSERT_EQ(SafeArrayGetUBound(sa.get(), 3, &hi), S_OK);
  // Dimension 3 runs 0..3.
  EXPECT_EQ(hi, 3);
}
}  // namespace
