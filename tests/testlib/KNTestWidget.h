// The test widget class, shared by the test library and in-process tests.
#pragma once

#include <string>
#include <vector>

#include "platform/automation/text.h"
#include "platform/com/connection.h"
#include "platform/com/implements.h"
#include "tests/testlib/KNTestSvr.h"

class CKNTestWidget final : public kn::implements<CKNTestWidget, IKNTestWidget, ISupportErrorInfo,
                                                  kn::connection_points<_IKNTestWidgetEvents>> {
 public:
  // The same program id the server registers for this class.
  static constexpr std::string_view progid = "KNTest.Widget.1";

  HRESULT Greet(BSTR name, BSTR greeting, BSTR* result) noexcept override {
    // The out parameter is cleared before anything else, so a failing call leaves it null.
    if (result) *result = nullptr;
    return kn::guard(source(), [&] {
      if (!result) return E_POINTER;
      // Greeting, a blank, then name: greeting "Hello" and name "World" give "Hello World".
      std::u16string text(kn::bstr(greeting).view());
      text += u' ';
      text += kn::bstr(name).view();
      *result = kn::bstr(text).detach();
      return S_OK;
    });
  }
  HRESULT Split(BSTR text, SAFEARRAY** parts) noexcept override {
    if (parts) *parts = nullptr;
    return kn::guard(source(), [&] {
      if (!parts) return E_POINTER;
      // A null BSTR counts as an empty text, which returns S_OK with parts left null.
      std::u16string_view all = text ? std::u16string_view(text, SysStringLen(text)) : u"";
      if (all.empty()) return S_OK;
      std::vector<std::u16string_view> pieces;
      // Empty pieces are kept: "a,,b" gives "a", "", "b" and "a," gives "a", "". When no comma is
      // left, comma - from is huge and substr takes the rest.
      for (std::size_t from = 0;;) {
        std::size_t comma = all.find(u',', from);
        pieces.push_back(all.substr(from, comma - from));
        if (comma == std::u16string_view::npos) break;
        from = comma + 1;
      }
      kn::safearray a(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(pieces.size())));
      if (!a) return E_OUTOFMEMORY;
      for (LONG i = 0; i < static_cast<LONG>(pieces.size()); ++i) {
        kn::bstr piece(pieces[i]);
        // SafeArrayPutElement copies a BSTR, so piece is freed at the end of each iteration.
        kn::check(SafeArrayPutElement(a.get(), &i, piece.get()));
      }
      *parts = a.detach();
      return S_OK;
    });
  }
  HRESULT Fail(BSTR description) noexcept override {
    // Always fails with E_INVALIDARG, carrying the given text as its error description.
    return kn::report_error(source(), kn::to_utf8(description), E_INVALIDARG);
  }
  HRESULT get_Count(LONG* value) noexcept override {
    if (!value) return E_POINTER;
    *value = count_;
    return S_OK;
  }
  HRESULT put_Count(LONG value) noexcept override {
    // A negative value is refused and count_ stays as it was.
    if (value < 0) return kn::report_error(source(), "Count cannot be negative", E_INVALIDARG);
    count_ = value;
    return S_OK;
  }
  HRESULT Ping() noexcept override {
    // The count rises before firing, so the first Ping sends Pinged(1).
    ++count_;
    return this->fire<_IKNTestWidgetEvents>(DISPID_KNTestWidget_Pinged, count_);
  }
  HRESULT Echo(VARIANT value, VARIANT* result) noexcept override {
    if (!result) return E_POINTER;
    // VariantCopy clears its destination first, so the caller's uninitialised result must be made
    // empty before it.
    VariantInit(result);
    return VariantCopy(result, &value);
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) noexcept override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT Join(SAFEARRAY** parts, BSTR* joined) noexcept override {
    if (joined) *joined = nullptr;
    return kn::guard(source(), [&] {
      if (!parts || !*parts || !joined) return E_POINTER;
      // Bounds of dimension 1 are inclusive: 0..2 holding "a", "b", "c" gives "a,b,c".
      LONG lower = 0, upper = -1;
      kn::check(SafeArrayGetLBound(*parts, 1, &lower));
      kn::check(SafeArrayGetUBound(*parts, 1, &upper));
      std::u16string text;
      for (LONG i = lower; i <= upper; ++i) {
        kn::bstr part;
        // SafeArrayGetElement hands out a copy, which part owns and frees each iteration.
        kn::check(SafeArrayGetElement(*parts, &i, part.put()));
        if (i > lower) text += u',';
        text += part.view();
      }
      *joined = kn::bstr(text).detach();
      return S_OK;
    });
  }
  HRESULT Swap(BSTR* left, BSTR* right) noexcept override {
    if (!left || !right) return E_POINTER;
    // Exchanging the pointers moves ownership of both strings without copying them.
    std::swap(*left, *right);
    return S_OK;
  }

 private:
  LONG count_ = 0;
};
