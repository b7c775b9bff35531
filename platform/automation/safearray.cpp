/*
 * Builds the public SAFEARRAY calls on the ownership helpers: creation from caller bounds, bound
 * queries, lock counting, turning an index into a cell address, getting and putting elements, and
 * resizing. The descriptor stores bounds in reverse, so dimension 1 (leftmost) is the last entry,
 * and bound_of maps between the two. Every element access goes through SafeArrayPtrOfIndex. Get
 * and put hold a lock while they touch a cell, and destroy and redim refuse a locked array.
 */
#include "platform/automation/safearray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult.h"
#include "platform/automation/interfaces.h"
#include "platform/automation/ownership.h"

namespace {
using namespace kn::detail;

// Once the lock count reaches this ceiling, SafeArrayLock refuses with E_UNEXPECTED rather than
// letting the count wrap.
constexpr ULONG kMaxLocks = 0xFFFF;

// The bound of dimension dim (1 = leftmost).
SAFEARRAYBOUND& bound_of(SAFEARRAY* psa, UINT dim) {
  // With cDims 3, dimension 1 reads bounds[2] and dimension 3 reads bounds[0].
  return bounds(psa)[psa->cDims - dim];
}

// The upper bound lLbound + cElements - 1 must be a LONG for the array to be usable.
bool bound_ok(const SAFEARRAYBOUND& b) {
  // The sum is taken in long long so it cannot wrap. A lower bound of LONG max passes with one
  // element and fails with two, and zero elements always pass.
  return static_cast<long long>(b.lLbound) + b.cElements - 1 <= std::numeric_limits<LONG>::max();
}
}  // namespace

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  ULONG size;
  USHORT features;
  // An element type that no array can hold is refused before anything is allocated.
  if (!element_info(vt, size, features)) return E_INVALIDARG;
  HRESULT hr = SafeArrayAllocDescriptor(dims, out);
  if (FAILED(hr)) return hr;
  (*out)->cbElements = size;
  (*out)->fFeatures = features;
  (*out)->vt = vt;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* rgsabound) {
  // Every failure returns null with no reason given. All bounds are checked before allocating, so
  // a bad bound allocates nothing.
  if (!rgsabound || dims == 0) return nullptr;
  for (UINT i = 0; i < dims; ++i)
    if (!bound_ok(rgsabound[i])) return nullptr;
  SAFEARRAY* psa = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, dims, &psa))) return nullptr;
  // The caller lists the leftmost dimension first; the descriptor keeps it last.
  for (UINT i = 0; i < dims; ++i) bounds(psa)[dims - 1 - i] = rgsabound[i];
  if (FAILED(SafeArrayAllocData(psa))) {
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG elements) {
  // SAFEARRAYBOUND lists cElements first, so this is elements elements starting at lbound.
  const SAFEARRAYBOUND b{elements, lbound};
  return SafeArrayCreate(vt, 1, &b);
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
  return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
  return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
  if (!psa || !vt) return E_INVALIDARG;
  // An explicit vt wins. A descriptor from SafeArrayAllocDescriptor keeps vt as VT_EMPTY, so its
  // type is inferred from the ownership bit; an array of plain values with no vt gives
  // E_INVALIDARG.
  if (psa->vt != VT_EMPTY) {
    *vt = psa->vt;
  } else if (psa->fFeatures & FADF_BSTR) {
    *vt = VT_BSTR;
  } else if (psa->fFeatures & FADF_VARIANT) {
    *vt = VT_VARIANT;
  } else if (psa->fFeatures & FADF_DISPATCH) {
    *vt = VT_DISPATCH;
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    *vt = VT_UNKNOWN;
  } else {
    *vt = VT_EMPTY;
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* out) {
  if (!psa || !out) return E_INVALIDARG;
  if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
  *out = bound_of(psa, dim).lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* out) {
  if (!psa || !out) return E_INVALIDARG;
  if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = bound_of(psa, dim);
  if (!bound_ok(b)) return DISP_E_OVERFLOW;
  *out = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
  if (!psa || !data) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  *data = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
  return SafeArrayUnlock(psa);
}

// Elements lie with the leftmost index varying fastest.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* indices, void** out) {
  if (!psa || !indices || !out) return E_INVALIDARG;
  *out = nullptr;
  // indices lists dimension 1 first. With dimension 1 of 3 elements from 0 and dimension 2 of 4
  // elements from 1, indices {2,3} give cell 2 + 2*3 = 8.
  std::size_t cell = 0, stride = 1;
  for (UINT dim = 1; dim <= psa->cDims; ++dim) {
    const SAFEARRAYBOUND& b = bound_of(psa, dim);
    const long long offset = static_cast<long long>(indices[dim - 1]) - b.lLbound;
    // Each index is checked against its own dimension, so an index out of its range is refused
    // even when the flat cell would still fall inside the block.
    if (offset < 0 || offset >= static_cast<long long>(b.cElements)) return DISP_E_BADINDEX;
    std::size_t part;
    if (__builtin_mul_overflow(static_cast<std::size_t>(offset), stride, &part) ||
        __builtin_add_overflow(cell, part, &cell) ||
        __builtin_mul_overflow(stride, std::size_t{b.cElements}, &stride))
      return DISP_E_BADINDEX;
  }
  // Indices are checked first, so an array with no data and a bad index reports DISP_E_BADINDEX
  // rather than E_UNEXPECTED.
  if (!psa->pvData) return E_UNEXPECTED;
  *out = static_cast<unsigned char*>(psa->pvData) + cell * psa->cbElements;
  return S_OK;
}

// out receives an owned copy: a new BSTR, an AddRef'd pointer, or a new VARIANT. Whatever out held
// before is overwritten without being released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* out) {
  if (!out) return E_INVALIDARG;
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &cell);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = SafeArrayLock(psa))) return hr;
  hr = copy_cell(psa->fFeatures, psa->cbElements, out, cell);
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, const void* value) {
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &cell);
  if (FAILED(hr)) return hr;
  // For BSTR and interface arrays, value is the element itself rather than a pointer to it, so
  // null is allowed and stores an empty cell. Other types need a pointer to the value.
  const bool by_pointer = psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH);
  if (!value && !by_pointer) return E_INVALIDARG;
  if (FAILED(hr = SafeArrayLock(psa))) return hr;
  if (psa->fFeatures & FADF_BSTR) {
    BSTR c = nullptr;
    auto s = static_cast<BSTR>(const_cast<void*>(value));
    // The new string is made before the old one is freed, so if allocation fails the cell keeps
    // its old value.
    if (s) c = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
    if (s && !c) {
      hr = E_OUTOFMEMORY;
    } else {
      BSTR old;
      std::memcpy(&old, cell, sizeof old);
      std::memcpy(cell, &c, sizeof c);
      SysFreeString(old);
    }
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto p = static_cast<IUnknown*>(const_cast<void*>(value));
    // AddRef comes before Release, so storing the pointer the cell already holds does not drop its
    // last reference.
    if (p) p->AddRef();
    IUnknown* old;
    std::memcpy(&old, cell, sizeof old);
    std::memcpy(cell, &p, sizeof p);
    if (old) old->Release();
  } else if (psa->fFeatures & FADF_VARIANT) {
    // VariantCopy replaces the cell's old variant only once the copy exists.
    hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(value));
  } else {
    std::memcpy(cell, value, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
}

// Only bounds[0] changes, which is the rightmost dimension and the one that varies slowest.
// Existing cells therefore keep their offsets, and realloc preserves the cells that are still in
// range.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* last) {
  if (!psa || !last || !bound_ok(*last)) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  if (psa->fFeatures & (FADF_FIXEDSIZE | kNotOwned)) return E_INVALIDARG;
  // With no data, only the bound changes and nothing is allocated.
  if (!psa->pvData) {
    bounds(psa)[0] = *last;
    return S_OK;
  }
  std::size_t old_cells;
  if (!cell_count(psa, old_cells)) return E_UNEXPECTED;
  const SAFEARRAYBOUND saved = bounds(psa)[0];
  bounds(psa)[0] = *last;
  std::size_t new_cells, new_bytes;
  if (!cell_count(psa, new_cells) || !byte_count(psa, new_bytes)) {
    bounds(psa)[0] = saved;
    return E_OUTOFMEMORY;
  }
  // Cells past the new end are released before realloc, because realloc would discard them without
  // releasing.
  if (new_cells < old_cells) release_cells(psa, new_cells, old_cells, true);
  void* data = std::realloc(psa->pvData, new_bytes ? new_bytes : 1);
  if (!data) {
    // The new bound is already stored, and every remaining cell lies within the old block.
    if (new_cells < old_cells) return S_OK;  // the larger block still serves the smaller array
    bounds(psa)[0] = saved;
    return E_OUTOFMEMORY;
  }
  psa->pvData = data;
  // Added cells are zeroed so they read as null pointers and zeroed variants, the same as freshly
  // allocated data.
  if (new_cells > old_cells) {
    std::memset(static_cast<unsigned char*>(data) + old_cells * psa->cbElements, 0,
                (new_cells - old_cells) * psa->cbElements);
  }
  return S_OK;
}

namespace kn {
// Returns 0 for any type that no array can hold, such as VT_EMPTY.
ULONG element_size_of(VARTYPE vt) noexcept {
  ULONG size = 0;
  USHORT features = 0;
  return element_info(vt, size, features) ? size : 0;
}
}  // namespace kn
