// Classes the platform itself provides, created without registration.
#pragma once

#include "platform/automation/guid.h"

namespace kn {
using builtin_factory_fn = HRESULT (*)(REFIID riid, void** ppv);
// The factory getter of a platform class, or null.
builtin_factory_fn builtin_factory(REFCLSID clsid) noexcept;
}  // namespace kn
