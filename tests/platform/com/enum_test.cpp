/*
 * Checks the IEnumVARIANT that kn::make_variant_enum builds over a vector of kn::variant. The
 * enumerator keeps its own copy of the items and a cursor. Next copies items out to the caller and
 * advances the cursor, Skip advances it without copying, and Reset returns it to the start. Clone
 * makes an enumerator at the same place, which then moves on its own. Next returns S_FALSE with
 * the real count when fewer items remain than were asked for. IThing and CThing are a minimal COM
 * object whose references the interface-item test counts.
 */
#include "platform/com/enum.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/com/implements.h"

namespace {
struct IThing : IUnknown {
  static constexpr IID iid = kn::make_guid("{3A0E4C83-2F55-4F0B-9E0C-6B1F1F6F9E21}");
  using base = IUnknown;
};
class CThing final : public kn::implements<CThing, IThing> {};

// AddRef then Release leaves the count unchanged and returns it, as seen from outside.
ULONG refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

std::vector<kn::variant> three() {
  std::vector<kn::variant> v;
  v.emplace_back(LONG{1});
  v.emplace_back("two");
  v.emplace_back(3.5);
  return v;
}

TEST(VariantEnum, NextHandsOutCopiesAndSaysWhenItRanShort) {
  auto e = kn::make_variant_enum(three());
  std::array<VARIANT, 3> out;
  ULONG fetched = 99;

  ASSERT_EQ(e->Next(2, out.data(), &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(out[0].vt, VT_I4);
  EXPECT_EQ(out[0].lVal, 1);
  ASSERT_EQ(out[1].vt, VT_BSTR);
  EXPECT_EQ(kn::bstr(out[1].bstrVal).utf8(), "two");
  VariantClear(&out[0]);
  VariantClear(&out[1]);

  // Three asked for, one left: S_FALSE, and fetched says how many came.
  ASSERT_EQ(e->Next(3, out.data(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(out[0].vt, VT_R8);
  EXPECT_EQ(out[0].dblVal, 3.5);

  ASSERT_EQ(e->Next(1, out.data(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // Asking for none gets all that was asked, hence S_OK.
  ASSERT_EQ(e->Next(0, out.data(), &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
}

TEST(VariantEnum, ItemsAreTheEnumeratorsOwnCopy) {
  std::vector<kn::variant> items = three();
  auto e = kn::make_variant_enum(items);
  items[1] = kn::variant("changed");
  items.clear();

  VARIANT v[2];
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(2, v, &fetched), S_OK);
  EXPECT_EQ(kn::bstr(v[1].bstrVal).utf8(), "two");
  // The caller owns what it got: a second Next from a clone gives a separate string.
  VARIANT again;
  kn::com_ptr<IEnumVARIANT> c;
  ASSERT_EQ(e->Clone(c.put()), S_OK);
  // The clone starts where e stopped, after both items, so it is rewound first.
  ASSERT_EQ(c->Reset(), S_OK);
  ASSERT_EQ(c->Skip(1), S_OK);
  ASSERT_EQ(c->Next(1, &again, nullptr), S_OK);
  // Each Next gives the caller its own string to free.
  EXPECT_NE(again.bstrVal, v[1].bstrVal);
  VariantClear(&again);
  VariantClear(&v[0]);
  VariantClear(&v[1]);
}

TEST(VariantEnum, InterfaceItemsAreCountedReferences) {
  kn::com_ptr<IThing> thing = kn::make<CThing>();
  std::vector<kn::variant> items;
  items.emplace_back(static_cast<IUnknown*>(thing.get()));
  // Measured while the vector holds one reference; moving the vector in adds none.
  const ULONG before = refs(thing.get());
  auto e = kn::make_variant_enum(std::move(items));
  EXPECT_EQ(refs(thing.get()), before);

  VARIANT v;
  ASSERT_EQ(e->Next(1, &v, nullptr), S_OK);
  ASSERT_EQ(v.vt, VT_UNKNOWN);
  EXPECT_EQ(v.punkVal, static_cast<IUnknown*>(thing.get()));
  EXPECT_EQ(refs(thing.get()), before + 1);
  VariantClear(&v);
  e.reset();
  // Once the caller's copy is cleared and the enumerator is gone, the reference the items held is
  // released too.
  EXPECT_EQ(refs(thing.get()), before - 1);
}

TEST(VariantEnum, SkipResetAndClone) {
  auto e = kn::make_variant_enum(three());
  EXPECT_EQ(e->Skip(2), S_OK);

  kn::com_ptr<IEnumVARIANT> c;
  ASSERT_EQ(e->Clone(c.put()), S_OK);
  VARIANT v;
  ASSERT_EQ(c->Next(1, &v, nullptr), S_OK);  // the clone starts where e was
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(e->Skip(1), S_OK);  // and moves on its own
  EXPECT_EQ(e->Skip(1), S_FALSE);

  ASSERT_EQ(e->Reset(), S_OK);
  // A count this large stops at the end and returns S_FALSE.
  EXPECT_EQ(e->Skip(0xFFFFFFFFu), S_FALSE);  // runs to the end, no wrap
  ULONG fetched = 5;
  EXPECT_EQ(e->Next(1, &v, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Next(1, &v, nullptr), S_OK);
  EXPECT_EQ(v.lVal, 1);
}

TEST(VariantEnum, BadArguments) {
  auto e = kn::make_variant_enum(three());
  VARIANT v[2];
  EXPECT_EQ(e->Next(2, v, nullptr), E_POINTER);  // only a single item may go uncounted
  ULONG fetched = 4;
  // A null array is refused even for one item, and fetched is zeroed.
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
  // Nothing was consumed by the refused calls.
  ASSERT_EQ(e->Next(1, v, nullptr), S_OK);
  EXPECT_EQ(v[0].lVal, 1);
}

TEST(VariantEnum, EmptyCollection) {
  auto e = kn::make_variant_enum({});
  VARIANT v;
  ULONG fetched = 1;
  EXPECT_EQ(e->Next(1, &v, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_EQ(e->Skip(0), S_OK);
}
}  // namespace
