// VARIANT, DECIMAL and the conversions automation uses.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/automation/bstr.h"
#include "platform/automation/interfaces.h"
#include "platform/automation/types.h"

struct SAFEARRAY;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct CY {
  LONGLONG int64;  // value x 10000
};

// 96-bit unsigned mantissa (Hi32:Lo64), sign 0 or 0x80, scale 0..28 decimal places.
struct DECIMAL {
  WORD wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  ULONGLONG Lo64;
};
inline constexpr BYTE DECIMAL_NEG = 0x80;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    DECIMAL* pdecVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    DECIMAL decVal;
  };
};

inline constexpr unsigned short VARIANT_NOVALUEPROP = 0x01;
inline constexpr unsigned short VARIANT_ALPHABOOL = 0x02;

void VariantInit(VARIANT* v);
// Releases what v owns (BSTR, interfaces, arrays; nothing for VT_BYREF) and leaves VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Deep copy: BSTRs and arrays are duplicated, interfaces AddRef'ed. dst is cleared first.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
// As VariantCopy, but a VT_BYREF source is copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src);
// Coerces src to vt as automation does (numbers, text, booleans, dates, decimals; VT_BYREF sources
// are dereferenced). Results: DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, DISP_E_BADVARTYPE. dst may be
// src; on failure dst is left as it was.
// - Numbers to integers round half to even; out of range is DISP_E_OVERFLOW. VT_BOOL is -1 / 0
//   (True in an unsigned type is all bits set).
// - Text: numbers in the shortest form that reads back to the same value ("0.1", "1E+20"),
//   booleans "True"/"False", dates "M/D/YYYY h:mm:ss AM". Text is read with blanks around, a
//   sign, "," group separators, a point, an exponent, "&H"/"&O" integers; "True"/"False" (any
//   case) for VT_BOOL; "M/D/YYYY" or "YYYY-MM-DD" with an optional time for VT_DATE.
// - VT_DISPATCH to a value reads the object's default member (DISPID 0) unless
//   VARIANT_NOVALUEPROP; VT_UNKNOWN to VT_DISPATCH queries for IDispatch and returns the query's
//   failure (E_NOINTERFACE); VT_EMPTY to an interface type is a null pointer.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, unsigned short flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dst, const VARIANT* src, LCID lcid, unsigned short flags,
                            VARTYPE vt);

HRESULT VarDecFromI8(LONGLONG v, DECIMAL* out);
HRESULT VarDecFromUI8(ULONGLONG v, DECIMAL* out);
HRESULT VarBstrFromDec(const DECIMAL* d, LCID lcid, ULONG flags, BSTR* out);

namespace kn {
// Exact decimal text of a DECIMAL ("-2147483648", "18446744073709551615", "1.25"); the scale is
// kept as stored, trailing zeros included ("1.50" at scale 2).
std::string decimal_text(const DECIMAL& d);

// Owning VARIANT. Copies are deep (VariantCopy); moves steal.
class variant : public VARIANT {
 public:
  variant() noexcept { VariantInit(this); }
  variant(const variant& o);
  variant(variant&& o) noexcept;
  explicit variant(const VARIANT& o);
  variant& operator=(const variant& o);
  variant& operator=(variant&& o) noexcept;
  ~variant() { VariantClear(this); }

  variant(LONG v) noexcept;    // VT_I4
  variant(SHORT v) noexcept;   // VT_I2
  variant(double v) noexcept;  // VT_R8
  // VT_BOOL. Only a real bool: a pointer must not turn into a boolean silently.
  template <class B>
  requires std::is_same_v<B, bool> variant(B v)
  noexcept : variant(v ? VARIANT_TRUE : VARIANT_FALSE) {}
  variant(VARIANT_BOOL v) noexcept;         // VT_BOOL
  variant(BYTE v) noexcept;                 // VT_UI1
  variant(LONGLONG v) noexcept;             // VT_I8
  variant(ULONGLONG v) noexcept;            // VT_UI8
  variant(const char* utf8);                // VT_BSTR
  variant(const std::string& utf8);         // VT_BSTR
  variant(std::u16string_view s);           // VT_BSTR
  variant(const OLECHAR* s);                // VT_BSTR; null gives a null BSTR
  variant(bstr&& s) noexcept;               // VT_BSTR, owns s
  variant(IDispatch* p) noexcept;           // VT_DISPATCH, AddRef'ed (null allowed)
  variant(IUnknown* p) noexcept;            // VT_UNKNOWN, AddRef'ed
  static variant error(SCODE sc) noexcept;  // VT_ERROR
  static variant missing() noexcept { return error(static_cast<SCODE>(0x80020004)); }
  // Takes ownership of what v holds; v is left VT_EMPTY.
  static variant attach(VARIANT& v) noexcept;

  void clear() noexcept { VariantClear(this); }
  // Gives up ownership into dst (which must be empty or cleared by the caller).
  void detach(VARIANT* dst) noexcept;
  // Coerces in place; throws kn::hresult_error on failure.
  void change_type(VARTYPE vt);
};
}  // namespace kn
