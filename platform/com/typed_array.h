// Typed columns to and from the one-dimensional automation arrays that carry them between
// components.
#pragma once

#include "platform/automation/safearray.h"
#include "platform/data/typed_column.h"

namespace kn {

// The column as a one-dimensional array, lower bound 0, of its element type (BSTR elements from
// UTF-8 text). Throws hresult_error(E_OUTOFMEMORY).
safearray to_safearray(const typed_column& column);

// The elements of a one-dimensional array of one of the column element types (BSTR elements as
// UTF-8 text; a null BSTR is empty text). A null array is an empty column. Throws hresult_error
// with a description for more dimensions or another element type.
typed_column from_safearray(SAFEARRAY* array);

}  // namespace kn
