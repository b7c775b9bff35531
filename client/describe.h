// The members of an object as its type information lists them: `knlumen describe` and Python's
// knlumen.describe print the same text.
#pragma once

#include <string>

#include "platform/automation/interfaces.h"

namespace kn::client {

// A head line naming the interface, its id, `what` (the object as the user named it) and the
// number of members, then one line a member in declaration order: dispatch id, kind, signature
// in Basic's words (Name(a As VT_BSTR, [b As VT_I4 = 1]) As VT_I4) and the help string after a '.
// Throws std::runtime_error "<what>: the object offers no type information", or hresult_error
// when the type information fails.
std::string describe_object(IDispatch* object, const std::string& what);

}  // namespace kn::client
