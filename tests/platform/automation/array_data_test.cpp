/*
 * Tests kn::array_data, which takes a SAFEARRAY's access on construction and gives it back on
 * release or destruction, and the string conversion pair bstr_array and strings_of. Moving an
 * array_data hands the held access to the target. The constructor throws kn::hresult_error when
 * the access fails, while try_access returns an empty object that reports the failure. bstr_array
 * builds a zero-based BSTR vector, and strings_of reads a vector with any lower bound back into
 * UTF-8 texts.
 */
#include "platform/automation/array_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult_error.h"

namespace {
using Texts = std::vector<std::string>;

// Runs f and returns the code of a thrown kn::hresult_error, or S_OK when nothing is thrown; other
// exceptions pass through.
HRESULT thrown_by(auto&& f) {
  try {
    f();
  } catch (const kn::hresult_error& e) {
    return e.code();
  }
  return S_OK;
}

TEST(ArrayData, HoldsTheAccessUntilReleasedOrDestroyed) {
  kn::safearray a(SafeArrayCreateVector(VT_I4, 0, 3));
  {
    kn::array_data data(a.get());
    ASSERT_TRUE(data);
    EXPECT_EQ(data.count(), 3u);
    // Three VT_I4 elements of 4 bytes each make 12 bytes.
    EXPECT_EQ(data.bytes().size(), 12u);
    data.as<LONG>()[2] = 7;
    // Destroying the array is refused while the access is held.
    EXPECT_EQ(SafeArrayDestroy(a.get()), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(data.release(), S_OK);
    EXPECT_FALSE(data);
    EXPECT_EQ(data.release(), S_OK);  // a second release has nothing to give back
    // This second access is given back by its destructor at the end of the block.
    kn::array_data again(a.get());
  }
  EXPECT_EQ(SafeArrayUnlock(a.get()), E_UNEXPECTED);  // every access was given back
  LONG i = 2, value = 0;
  ASSERT_EQ(SafeArrayGetElement(a.get(), &i, &value), S_OK);
  EXPECT_EQ(value, 7);

  kn::array_data moved = kn::array_data::try_access(a.get());
  kn::array_data to(std::move(moved));
  EXPECT_FALSE(moved);
  EXPECT_TRUE(to);
  // The access moved into "to" still holds the array until "to" is destroyed.
  EXPECT_EQ(SafeArrayDestroy(a.get()), DISP_E_ARRAYISLOCKED);
}

TEST(ArrayData, AFailedAccessThrowsOrTellsItsResult) {
  // A null array makes the constructor throw E_INVALIDARG; try_access instead keeps the code and
  // reports no elements and no bytes.
  EXPECT_EQ(thrown_by([] { kn::array_data data(nullptr); }), E_INVALIDARG);
  const auto data = kn::array_data::try_access(nullptr);
  EXPECT_FALSE(data);
  EXPECT_EQ(data.failure(), E_INVALIDARG);
  EXPECT_EQ(data.count(), 0u);
  EXPECT_TRUE(data.bytes().empty());
}

TEST(StringArrays, TextsGoThereAndBack) {
  // Covers no texts, one empty text and text beyond ASCII.
  for (const Texts& texts : {Texts{}, Texts{""}, Texts{"a", "Grüße"}}) {
    SCOPED_TRACE(texts.size());
    kn::safearray a = kn::bstr_array(texts);
    ASSERT_TRUE(a);
    LONG low = -1;
    ASSERT_EQ(SafeArrayGetLBound(a.get(), 1, &low), S_OK);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(kn::strings_of(a.get()), texts);
  }
  // An embedded zero survives in both directions, because lengths are kept rather than found by
  // searching for a terminator.
  const std::string with_zero("x\0y", 3);
  EXPECT_EQ(kn::strings_of(kn::bstr_array(Texts{with_zero}).get()), Texts{with_zero});
}

TEST(StringArrays, NullsAndOtherBoundsAndTypes) {
  EXPECT_EQ(kn::strings_of(nullptr), Texts{});
  // A null string is empty text; the lower bound does not matter.
  kn::safearray a(SafeArrayCreateVector(VT_BSTR, 5, 2));
  LONG i = 6;
  ASSERT_EQ(SafeArrayPutElement(a.get(), &i, kn::bstr("b").get()), S_OK);
  EXPECT_EQ(kn::strings_of(a.get()), (Texts{"", "b"}));
  kn::safearray numbers(SafeArrayCreateVector(VT_I4, 0, 2));
  // A vector that does not hold BSTRs makes strings_of throw DISP_E_TYPEMISMATCH.
  EXPECT_EQ(thrown_by([&] { kn::strings_of(numbers.get()); }), DISP_E_TYPEMISMATCH);
}
}  // namespace
