/*
 * Holds the ownership rules for VARIANT and SAFEARRAY: checking type tags, reading through
 * by-reference variants, and releasing or deep-copying what each one holds. A variant owns a BSTR,
 * an interface reference, or, with VT_ARRAY and no VT_BYREF, its array; a VT_BYREF variant owns
 * nothing. An array's feature bits choose how its cells are released and copied, and kNotOwned
 * marks data it must not free. VariantClear and SafeArrayDestroy reach each other through VARIANT
 * cells, as do VariantCopy and SafeArrayCopy through copy_cell, so nested arrays of variants are
 * handled by recursion.
 */
#include "platform/automation/ownership.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult.h"
#include "platform/automation/interfaces.h"

namespace kn::detail {
namespace {
// VT_VARIANT is not in this list, so a plain variant cannot hold another variant directly; it can
// only do so through VT_BYREF or as an array element.
bool valid_scalar(VARTYPE t) {
  switch (t) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Element and referent types: VT_VARIANT is allowed, while VT_EMPTY and VT_NULL are refused. So
// VT_ARRAY|VT_EMPTY and VT_BYREF|VT_NULL are both invalid.
bool valid_element(VARTYPE t) {
  return t == VT_VARIANT || (valid_scalar(t) && t != VT_EMPTY && t != VT_NULL);
}
}  // namespace

bool valid_variant_type(VARTYPE vt) {
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  // When VT_ARRAY and VT_BYREF are both set, only this branch runs. VT_BYREF|VT_ARRAY|VT_I4 is
  // therefore accepted as a pointer to an array pointer.
  if (vt & VT_ARRAY) return valid_element(base);
  if (vt & VT_BYREF) return valid_element(base);
  return valid_scalar(base);
}

// A non-byref source gives a bitwise copy that shares src's resources; a VT_BYREF source is read
// through one level of pointer. The view owns nothing and must not be cleared; callers copy it
// with VariantCopy to get an owned value.
HRESULT dereference(const VARIANT& src, VARIANT& view) {
  if (!valid_variant_type(src.vt)) return DISP_E_BADVARTYPE;
  if (!(src.vt & VT_BYREF)) {
    view = src;
    return S_OK;
  }
  if (!src.byref) return E_INVALIDARG;
  VariantInit(&view);
  const VARTYPE base = src.vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    const VARIANT& inner = *src.pvarVal;
    // A referenced VARIANT must hold a value itself; a nested VT_BYREF is refused, so at most one
    // level is ever followed.
    if ((inner.vt & VT_BYREF) || !valid_variant_type(inner.vt)) return E_INVALIDARG;
    view = inner;
    return S_OK;
  }
  // Only VT_BYREF is dropped, so VT_BYREF|VT_ARRAY|VT_I4 gives a view of VT_ARRAY|VT_I4 holding
  // the referenced array pointer.
  view.vt = base;
  if (base & VT_ARRAY) {
    view.parray = *src.pparray;
    return S_OK;
  }
  switch (base) {
    case VT_I1:
      view.cVal = *src.pcVal;
      break;
    case VT_I2:
      view.iVal = *src.piVal;
      break;
    case VT_I4:
      view.lVal = *src.plVal;
      break;
    case VT_INT:
      view.intVal = *src.pintVal;
      break;
    case VT_I8:
      view.llVal = *src.pllVal;
      break;
    case VT_UI1:
      view.bVal = *src.pbVal;
      break;
    case VT_UI2:
      view.uiVal = *src.puiVal;
      break;
    case VT_UI4:
      view.ulVal = *src.pulVal;
      break;
    case VT_UINT:
      view.uintVal = *src.puintVal;
      break;
    case VT_UI8:
      view.ullVal = *src.pullVal;
      break;
    case VT_R4:
      view.fltVal = *src.pfltVal;
      break;
    case VT_R8:
      view.dblVal = *src.pdblVal;
      break;
    case VT_CY:
      view.cyVal = *src.pcyVal;
      break;
    case VT_DATE:
      view.date = *src.pdate;
      break;
    case VT_BSTR:
      view.bstrVal = *src.pbstrVal;
      break;
    case VT_DISPATCH:
      view.pdispVal = *src.ppdispVal;
      break;
    case VT_UNKNOWN:
      view.punkVal = *src.ppunkVal;
      break;
    case VT_ERROR:
      view.scode = *src.pscode;
      break;
    case VT_BOOL:
      view.boolVal = *src.pboolVal;
      break;
    case VT_DECIMAL:
      view.decVal = *src.pdecVal;
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// features always starts as FADF_HAVEVARTYPE, and at most one ownership bit is added;
// release_cells and copy_cell branch on that bit. VT_EMPTY, VT_NULL and any type with flag bits
// set return false, so no array of them can be made.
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
      // Dispatch pointers are stored at pointer size and released and copied as IUnknown, the
      // interface IDispatch derives from.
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

namespace {
// The size is the header up to rgsabound plus one bound per dimension, but never less than
// sizeof(SAFEARRAY), so the whole struct always lies inside the allocation. dims is at most
// 0xFFFF, so the product cannot overflow.
std::size_t descriptor_size(UINT dims) {
  const std::size_t n = offsetof(SAFEARRAY, rgsabound) + std::size_t{dims} * sizeof(SAFEARRAYBOUND);
  return n < sizeof(SAFEARRAY) ? sizeof(SAFEARRAY) : n;
}
}  // namespace

// The result is the product of every dimension's cElements, so bounds of 3 and 4 give 12 and any
// zero-length dimension gives 0. Returns false if size_t would overflow.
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
  // The cap at PTRDIFF_MAX keeps every cell address inside the block representable as a pointer
  // difference.
  return bytes <= static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

// memcpy reads each stored pointer without assuming the cell is aligned for it. The branch order
// checks BSTR first, then VARIANT, and otherwise treats the cell as an interface pointer.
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
  // Zeroing leaves the released cells holding null pointers and zeroed variants, so a later
  // destroy or copy cannot release them a second time.
  if (clear) std::memset(base + from * psa->cbElements, 0, (to - from) * psa->cbElements);
}

// dst is treated as raw memory and nothing in it is released. A BSTR is copied by byte length, so
// embedded nulls and odd lengths survive, and a null BSTR stays null. Interface pointers are
// shared with an AddRef, and plain values are copied byte for byte.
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
    // VariantCopy clears its destination first, and that clear checks the tag; initialising first
    // keeps it from reading the cell's leftover bytes as a variant.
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
}  // namespace kn::detail

using namespace kn::detail;

void VariantInit(VARIANT* v) {
  // Every byte becomes zero, so vt is 0 and every pointer is null. A null v is ignored.
  if (v) std::memset(static_cast<void*>(v), 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // The tag is checked before anything is touched, so a variant with a bad tag is left exactly as
  // it was.
  if (!valid_variant_type(v->vt)) return DISP_E_BADVARTYPE;
  // Only an owned array is destroyed; a VT_BYREF array points at storage that belongs to someone
  // else.
  if ((v->vt & VT_ARRAY) && !(v->vt & VT_BYREF) && v->parray) {
    HRESULT hr = SafeArrayDestroy(v->parray);
    if (FAILED(hr)) return hr;  // locked: the variant keeps its array
  }
  // Empty the variant before releasing, so that a release that reaches back here sees nothing.
  const VARIANT old = *v;
  VariantInit(v);
  // The array, if any, is already gone. These branches release the other owned kinds, and plain
  // values need nothing. A VT_ARRAY tag never equals VT_BSTR, so no array pointer is released
  // here.
  if (old.vt == VT_BSTR) {
    SysFreeString(old.bstrVal);
  } else if (old.vt == VT_DISPATCH) {
    if (old.pdispVal) old.pdispVal->Release();
  } else if (old.vt == VT_UNKNOWN) {
    if (old.punkVal) old.punkVal->Release();
  }
  return S_OK;
}

// Makes a deep copy: a new BSTR, a duplicated array, and an AddRef on interfaces. A VT_BYREF
// source is copied as the same pointer, so dst refers to the same storage. Copying a variant onto
// itself does nothing.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (!valid_variant_type(src->vt)) return DISP_E_BADVARTYPE;
  if (dst == src) return S_OK;
  VARIANT copy = *src;
  if (!(copy.vt & VT_BYREF)) {
    if (copy.vt & VT_ARRAY) {
      if (src->parray) {
        copy.parray = nullptr;
        // SafeArrayCopy writes into copy.parray, which starts null, so on failure copy holds no
        // array and needs no cleanup.
        if (HRESULT hr = SafeArrayCopy(src->parray, &copy.parray); FAILED(hr)) return hr;
      }
    } else if (copy.vt == VT_BSTR) {
      if (src->bstrVal) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                             SysStringByteLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (copy.vt == VT_DISPATCH) {
      if (copy.pdispVal) copy.pdispVal->AddRef();
    } else if (copy.vt == VT_UNKNOWN) {
      if (copy.punkVal) copy.punkVal->AddRef();
    }
  }
  // dst is replaced only once the copy exists, so a failure leaves it as it was.
  if (HRESULT hr = VariantClear(dst); FAILED(hr)) {
    // If dst cannot be cleared (for example, because its array is locked), the new copy is
    // released here so that it does not leak.
    VariantClear(&copy);
    return hr;
  }
  *dst = copy;
  return S_OK;
}

// Works like VariantCopy, except that a VT_BYREF source gives an owned copy of the value it points
// at. For example, VT_BYREF|VT_BSTR gives dst a VT_BSTR with its own string.
HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  VARIANT view;
  if (HRESULT hr = dereference(*src, view); FAILED(hr)) return hr;
  if (dst == src) {
    if (!(src->vt & VT_BYREF)) return S_OK;
    // Copy out of the referenced storage before dst (== src) is overwritten.
    VARIANT copy;
    VariantInit(&copy);
    if (HRESULT hr = VariantCopy(&copy, &view); FAILED(hr)) return hr;
    *dst = copy;  // a VT_BYREF variant owns nothing, so nothing is lost
    return S_OK;
  }
  return VariantCopy(dst, &view);
}

HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // cDims is a USHORT, so more than 0xFFFF dimensions cannot be stored, and an array with zero
  // dimensions has no cells to address.
  if (dims == 0 || dims > 0xFFFF) return E_INVALIDARG;
  // The descriptor comes back zeroed, with cbElements 0, so SafeArrayAllocData refuses it until
  // the caller sets the element size.
  auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, descriptor_size(dims)));
  if (!psa) return E_OUTOFMEMORY;
  psa->cDims = static_cast<USHORT>(dims);
  psa->vt = VT_EMPTY;
  *out = psa;
  return S_OK;
}

HRESULT SafeArrayAllocData(SAFEARRAY* psa) {
  if (!psa || psa->cbElements == 0 || psa->pvData) return E_INVALIDARG;
  std::size_t bytes;
  if (!byte_count(psa, bytes)) return E_OUTOFMEMORY;
  // An array with zero cells still gets a one-byte block, so a non-null pvData always means the
  // data was allocated. calloc zeroes the cells, so owned cells start out null or empty.
  void* data = std::calloc(bytes ? bytes : 1, 1);
  if (!data) return E_OUTOFMEMORY;
  psa->pvData = data;
  return S_OK;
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

// A null array counts as success. A locked array is refused before anything is freed, so its data
// and descriptor both survive.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  HRESULT hr = SafeArrayDestroyData(psa);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(psa);
}

// The descriptor bytes, bounds, features and vt included, are copied whole. Then locks and data
// are reset, and kNotOwned is cleared so the copy owns its new data even when the source's data
// was static or embedded.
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
    // The result needs no check here, because SafeArrayAllocData already got the same count
    // through byte_count for these bounds.
    cell_count(psa, cells);
    if (psa->fFeatures & kKinds) {
      for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t at = i * psa->cbElements;
        hr = copy_cell(psa->fFeatures, psa->cbElements,
                       static_cast<unsigned char*>(copy->pvData) + at,
                       static_cast<unsigned char*>(psa->pvData) + at);
        if (FAILED(hr)) {
          // Cells not yet copied are still zero from calloc, so destroying the partial copy
          // releases only what was copied.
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
