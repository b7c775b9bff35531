#include "platform/automation/safearray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult.h"
#include "platform/automation/interfaces.h"

namespace {
constexpr USHORT kNotOwned = FADF_STATIC | FADF_EMBEDDED | FADF_AUTO;
constexpr USHORT kKinds = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
constexpr ULONG kMaxLocks = 0xFFFF;

bool element_info(VARTYPE vt, ULONG& size, USHORT& features) {
  features = FADF_HAVEVARTYPE;
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      size = 1;
      return true;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      size = 2;
      return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      size = 4;
      return true;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      size = 8;
      return true;
    case VT_DECIMAL:
      size = sizeof(DECIMAL);
      return true;
    case VT_BSTR:
      size = sizeof(BSTR);
      features |= FADF_BSTR;
      return true;
    case VT_UNKNOWN:
      size = sizeof(IUnknown*);
      features |= FADF_UNKNOWN;
      return true;
    case VT_DISPATCH:
      size = sizeof(IUnknown*);
      features |= FADF_DISPATCH;
      return true;
    case VT_VARIANT:
      size = sizeof(VARIANT);
      features |= FADF_VARIANT;
      return true;
    default:
      return false;
  }
}

std::size_t descriptor_size(UINT dims) {
  const std::size_t n = offsetof(SAFEARRAY, rgsabound) + std::size_t{dims} * sizeof(SAFEARRAYBOUND);
  return n < sizeof(SAFEARRAY) ? sizeof(SAFEARRAY) : n;
}

// Bounds through a plain pointer: the descriptor is allocated with room for all of them.
SAFEARRAYBOUND* bounds(SAFEARRAY* psa) {
  return psa->rgsabound;
}

// The bound of dimension dim (1 = leftmost).
SAFEARRAYBOUND& bound_of(SAFEARRAY* psa, UINT dim) {
  return bounds(psa)[psa->cDims - dim];
}

bool cell_count(SAFEARRAY* psa, std::size_t& cells) {
  cells = 1;
  for (USHORT i = 0; i < psa->cDims; ++i)
    if (__builtin_mul_overflow(cells, std::size_t{bounds(psa)[i].cElements}, &cells)) return false;
  return true;
}

bool byte_count(SAFEARRAY* psa, std::size_t& bytes) {
  std::size_t cells;
  if (!cell_count(psa, cells)) return false;
  if (__builtin_mul_overflow(cells, std::size_t{psa->cbElements}, &bytes)) return false;
  return bytes <= static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

// The upper bound lLbound + cElements - 1 must be a LONG for the array to be usable.
bool bound_ok(const SAFEARRAYBOUND& b) {
  return static_cast<long long>(b.lLbound) + b.cElements - 1 <= std::numeric_limits<LONG>::max();
}

// Releases what cells [from, to) own; with `clear`, the cells are zeroed afterwards (not needed
// when the data is about to be freed). Cells of plain values own nothing.
void release_cells(SAFEARRAY* psa, std::size_t from, std::size_t to, bool clear) {
  if (!psa->pvData || from >= to) return;
  auto* base = static_cast<unsigned char*>(psa->pvData);
  if (psa->fFeatures & kKinds) {
    for (std::size_t i = from; i < to; ++i) {
      void* cell = base + i * psa->cbElements;
      if (psa->fFeatures & FADF_BSTR) {
        BSTR s;
        std::memcpy(&s, cell, sizeof s);
        SysFreeString(s);
      } else if (psa->fFeatures & FADF_VARIANT) {
        VariantClear(static_cast<VARIANT*>(cell));
      } else {
        IUnknown* p;
        std::memcpy(&p, cell, sizeof p);
        if (p) p->Release();
      }
    }
  }
  if (clear) std::memset(base + from * psa->cbElements, 0, (to - from) * psa->cbElements);
}

// Copies one element from src to dst (both cells of this array's element type); dst holds
// nothing that needs releasing.
HRESULT copy_cell(USHORT features, ULONG size, void* dst, const void* src) {
  if (features & FADF_BSTR) {
    BSTR s;
    std::memcpy(&s, src, sizeof s);
    BSTR c = nullptr;
    if (s) {
      c = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
      if (!c) return E_OUTOFMEMORY;
    }
    std::memcpy(dst, &c, sizeof c);
    return S_OK;
  }
  if (features & FADF_VARIANT) {
    VariantInit(static_cast<VARIANT*>(dst));
    return VariantCopy(static_cast<VARIANT*>(dst), static_cast<const VARIANT*>(src));
  }
  if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* p;
    std::memcpy(&p, src, sizeof p);
    if (p) p->AddRef();
    std::memcpy(dst, &p, sizeof p);
    return S_OK;
  }
  std::memcpy(dst, src, size);
  return S_OK;
}
}  // namespace

HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (dims == 0 || dims > 0xFFFF) return E_INVALIDARG;
  auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, descriptor_size(dims)));
  if (!psa) return E_OUTOFMEMORY;
  psa->cDims = static_cast<USHORT>(dims);
  psa->vt = VT_EMPTY;
  *out = psa;
  return S_OK;
}

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  ULONG size;
  USHORT features;
  if (!element_info(vt, size, features)) return E_INVALIDARG;
  HRESULT hr = SafeArrayAllocDescriptor(dims, out);
  if (FAILED(hr)) return hr;
  (*out)->cbElements = size;
  (*out)->fFeatures = features;
  (*out)->vt = vt;
  return S_OK;
}

HRESULT SafeArrayAllocData(SAFEARRAY* psa) {
  if (!psa || psa->cbElements == 0 || psa->pvData) return E_INVALIDARG;
  std::size_t bytes;
  if (!byte_count(psa, bytes)) return E_OUTOFMEMORY;
  void* data = std::calloc(bytes ? bytes : 1, 1);
  if (!data) return E_OUTOFMEMORY;
  psa->pvData = data;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* rgsabound) {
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
  const SAFEARRAYBOUND b{elements, lbound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  // Data the caller placed under the descriptor stays the caller's, elements included.
  if (!psa->pvData || (psa->fFeatures & kNotOwned)) return S_OK;
  std::size_t cells;
  if (cell_count(psa, cells)) release_cells(psa, 0, cells, false);
  std::free(psa->pvData);
  psa->pvData = nullptr;
  return S_OK;
}

HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  std::free(psa);
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  HRESULT hr = SafeArrayDestroyData(psa);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(psa);
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
  return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
  return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
  if (!psa || !vt) return E_INVALIDARG;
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
  std::size_t cell = 0, stride = 1;
  for (UINT dim = 1; dim <= psa->cDims; ++dim) {
    const SAFEARRAYBOUND& b = bound_of(psa, dim);
    const long long offset = static_cast<long long>(indices[dim - 1]) - b.lLbound;
    if (offset < 0 || offset >= static_cast<long long>(b.cElements)) return DISP_E_BADINDEX;
    std::size_t part;
    if (__builtin_mul_overflow(static_cast<std::size_t>(offset), stride, &part) ||
        __builtin_add_overflow(cell, part, &cell) ||
        __builtin_mul_overflow(stride, std::size_t{b.cElements}, &stride))
      return DISP_E_BADINDEX;
  }
  if (!psa->pvData) return E_UNEXPECTED;
  *out = static_cast<unsigned char*>(psa->pvData) + cell * psa->cbElements;
  return S_OK;
}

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
  const bool by_pointer = psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH);
  if (!value && !by_pointer) return E_INVALIDARG;
  if (FAILED(hr = SafeArrayLock(psa))) return hr;
  if (psa->fFeatures & FADF_BSTR) {
    BSTR c = nullptr;
    auto s = static_cast<BSTR>(const_cast<void*>(value));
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
    if (p) p->AddRef();
    IUnknown* old;
    std::memcpy(&old, cell, sizeof old);
    std::memcpy(cell, &p, sizeof p);
    if (old) old->Release();
  } else if (psa->fFeatures & FADF_VARIANT) {
    hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(value));
  } else {
    std::memcpy(cell, value, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* last) {
  if (!psa || !last || !bound_ok(*last)) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  if (psa->fFeatures & (FADF_FIXEDSIZE | kNotOwned)) return E_INVALIDARG;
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
  if (new_cells < old_cells) release_cells(psa, new_cells, old_cells, true);
  void* data = std::realloc(psa->pvData, new_bytes ? new_bytes : 1);
  if (!data) {
    if (new_cells < old_cells) return S_OK;  // the larger block still serves the smaller array
    bounds(psa)[0] = saved;
    return E_OUTOFMEMORY;
  }
  psa->pvData = data;
  if (new_cells > old_cells) {
    std::memset(static_cast<unsigned char*>(data) + old_cells * psa->cbElements, 0,
                (new_cells - old_cells) * psa->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!psa) return E_INVALIDARG;
  SAFEARRAY* copy = nullptr;
  HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &copy);
  if (FAILED(hr)) return hr;
  std::memcpy(copy, psa, descriptor_size(psa->cDims));
  copy->cLocks = 0;
  copy->pvData = nullptr;
  copy->fFeatures &= static_cast<USHORT>(~kNotOwned);
  if (psa->pvData) {
    if (FAILED(hr = SafeArrayAllocData(copy))) {
      SafeArrayDestroyDescriptor(copy);
      return hr;
    }
    std::size_t cells;
    cell_count(psa, cells);
    if (psa->fFeatures & kKinds) {
      for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t at = i * psa->cbElements;
        hr = copy_cell(psa->fFeatures, psa->cbElements,
                       static_cast<unsigned char*>(copy->pvData) + at,
                       static_cast<unsigned char*>(psa->pvData) + at);
        if (FAILED(hr)) {
          SafeArrayDestroy(copy);
          return hr;
        }
      }
    } else {
      std::memcpy(copy->pvData, psa->pvData, cells * psa->cbElements);
    }
  }
  *out = copy;
  return S_OK;
}

namespace kn {
ULONG element_size_of(VARTYPE vt) noexcept {
  ULONG size = 0;
  USHORT features = 0;
  return element_info(vt, size, features) ? size : 0;
}
}  // namespace kn
