// IUnknown and the interface identity helpers, declared with IDispatch below VARIANT.
#pragma once

#include "platform/automation/interfaces.h"
