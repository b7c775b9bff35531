// How a label's value is encoded: the type library's enumeration, declared here without any
// automation type so that the plain core and the interfaces share the one definition.
#pragma once

#include <cstdint>

enum KNValueType : std::int32_t {
  KNValueTypeUnsignedInteger = 1,  // unsigned integer, big-endian
  KNValueTypeSignedInteger = 2,    // two's-complement integer, big-endian
  KNValueTypeTime = 3,             // signed count of picoseconds, big-endian
  KNValueTypeAnalog = 4,           // volts = raw x y-increment + y-origin
  KNValueTypeString = 5,           // fixed-width text in a named format
};
