// What a VARIANT or a SAFEARRAY owns, and the one place that releases and copies it. A VARIANT
// may hold an array of VARIANTs, so releasing and copying recurse through both types: that code
// lives here, below the rest of variant and safearray, which both use it. Not a public header.
#pragma once

#include <cstddef>

#include "platform/automation/safearray.h"
#include "platform/automation/types.h"
#include "platform/automation/variant.h"

namespace kn::detail {
bool valid_variant_type(VARTYPE vt);
// A shallow view of what src holds, with a VT_BYREF source read through its pointer.
HRESULT dereference(const VARIANT& src, VARIANT& view);

inline constexpr USHORT kNotOwned = FADF_STATIC | FADF_EMBEDDED | FADF_AUTO;
inline constexpr USHORT kKinds = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;

// Size and features of an array element of type vt; false for a type that no array holds.
bool element_info(VARTYPE vt, ULONG& size, USHORT& features);
// Bounds through a plain pointer: the descriptor is allocated with room for all of them.
inline SAFEARRAYBOUND* bounds(SAFEARRAY* psa) {
  return psa->rgsabound;
}
bool cell_count(SAFEARRAY* psa, std::size_t& cells);
// False when the byte size overflows or is beyond what one allocation can hold.
bool byte_count(SAFEARRAY* psa, std::size_t& bytes);
// Releases what cells [from, to) own; with `clear`, the cells are zeroed afterwards (not needed
// when the data is about to be freed). Cells of plain values own nothing.
void release_cells(SAFEARRAY* psa, std::size_t from, std::size_t to, bool clear);
// Copies one element from src to dst (both cells of this array's element type); dst holds
// nothing that needs releasing.
HRESULT copy_cell(USHORT features, ULONG size, void* dst, const void* src);
}  // namespace kn::detail
