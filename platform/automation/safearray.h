// SAFEARRAY of one or more dimensions.
#pragma once

#include "platform/automation/types.h"
#include "platform/automation/variant.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// Descriptor followed by its bounds. rgsabound[0] is the LAST dimension (the rightmost index),
// as the platform stores it; the API functions take dimensions numbered from 1 = leftmost.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  VARTYPE vt;  // element type (our descriptor keeps it inline)
  SAFEARRAYBOUND rgsabound[1];
};

inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// Element types: every scalar VARTYPE, VT_BSTR, VT_VARIANT, VT_DISPATCH, VT_UNKNOWN, VT_DECIMAL.
// Creation returns null on a bad type or when memory runs out (an element count whose byte size
// overflows counts as out of memory, as does a dimension whose upper bound is no LONG).
// bounds[0] is the leftmost dimension. Elements lie in memory with the leftmost index varying
// fastest: of a two-dimensional array (rows, columns) the first column comes first.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);  // DISP_E_ARRAYISLOCKED while locked; null is S_OK
HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** out);
HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** out);
HRESULT SafeArrayAllocData(SAFEARRAY* psa);
// Frees the descriptor only, never the data.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);
// Frees the elements (strings, variants, interfaces) and the data. Data marked FADF_STATIC,
// FADF_AUTO or FADF_EMBEDDED is the caller's: neither it nor its elements are touched.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* out);  // DISP_E_BADINDEX
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* out);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);  // E_UNEXPECTED when not locked
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// indices[0] is the leftmost dimension's index. Copies in and out (BSTR, VARIANT and interface
// elements are duplicated / AddRef'ed). DISP_E_BADINDEX outside the bounds.
// GetElement: out points at storage of the element type (BSTR*, VARIANT* that need not be
// initialised, IUnknown**, LONG*, ...).
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* out);
// PutElement, as the platform: for VT_BSTR, VT_UNKNOWN and VT_DISPATCH value IS the BSTR or the
// interface pointer (null allowed); for every other type it points at the value (VARIANT*,
// LONG*, ...). The element's previous value is released.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, const void* value);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* indices, void** out);
// Changes the last (rightmost) dimension; new elements are zeroed, dropped ones freed.
// DISP_E_ARRAYISLOCKED while locked; E_INVALIDARG for FADF_FIXEDSIZE or caller-owned data.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* last);
// A deep copy that owns its data (also of a descriptor over the caller's data), unlocked.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);

namespace kn {
// Bytes of one element of an array of `vt`, which is also the size of a VARIANT's value of that
// type; 0 for a type that no array holds.
ULONG element_size_of(VARTYPE vt) noexcept;

// Owning SAFEARRAY pointer.
class safearray {
 public:
  safearray() = default;
  explicit safearray(SAFEARRAY* p) noexcept : p_(p) {}
  safearray(const safearray&) = delete;
  safearray& operator=(const safearray&) = delete;
  safearray(safearray&& o) noexcept : p_(o.detach()) {}
  safearray& operator=(safearray&& o) noexcept {
    reset(o.detach());
    return *this;
  }
  ~safearray() { reset(); }
  void reset(SAFEARRAY* p = nullptr) noexcept {
    if (p_) SafeArrayDestroy(p_);
    p_ = p;
  }
  SAFEARRAY* get() const noexcept { return p_; }
  SAFEARRAY** put() noexcept {
    reset();
    return &p_;
  }
  SAFEARRAY* detach() noexcept {
    SAFEARRAY* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  SAFEARRAY* p_ = nullptr;
};
}  // namespace kn
