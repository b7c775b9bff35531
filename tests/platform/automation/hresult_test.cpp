/*
 * Checks kn::hresult_message against a table of platform error codes and against codes that have
 * no platform text. Each table row opens with __LINE__, followed by the columns the lambda
 * receives. The expected texts keep their trailing "\r\n" because the comparison is exact. Codes
 * without text must give an empty string, since the error display picks its fallback on that
 * emptiness.
 */
#include "platform/automation/hresult.h"

#include <gtest/gtest.h>

#include "tests/support/case_table.h"

namespace {

// Even S_OK has a message. The line end is part of every expected value, so a result that trimmed
// it would fail each row.
TEST(HresultMessage, GivesThePlatformTextWithLineEnd) {
  const kn::test::table<HRESULT, const char*> cases = {
      {__LINE__, E_INVALIDARG, "The parameter is incorrect.\r\n"},
      {__LINE__, E_FAIL, "Unspecified error\r\n"},
      {__LINE__, E_OUTOFMEMORY,
       "Not enough memory resources are available to complete this operation.\r\n"},
      {__LINE__, E_NOINTERFACE, "No such interface supported\r\n"},
      {__LINE__, E_POINTER, "Invalid pointer\r\n"},
      {__LINE__, E_NOTIMPL, "Not implemented\r\n"},
      {__LINE__, E_UNEXPECTED, "Catastrophic failure\r\n"},
      {__LINE__, E_ACCESSDENIED, "Access is denied.\r\n"},
      {__LINE__, DISP_E_MEMBERNOTFOUND, "Member not found.\r\n"},
      {__LINE__, DISP_E_PARAMNOTFOUND, "Parameter not found.\r\n"},
      {__LINE__, DISP_E_TYPEMISMATCH, "Type mismatch.\r\n"},
      {__LINE__, DISP_E_UNKNOWNNAME, "Unknown name.\r\n"},
      {__LINE__, DISP_E_EXCEPTION, "Exception occurred.\r\n"},
      {__LINE__, DISP_E_OVERFLOW, "Out of present range.\r\n"},
      {__LINE__, DISP_E_BADPARAMCOUNT, "Invalid number of parameters.\r\n"},
      {__LINE__, DISP_E_BADINDEX, "Invalid index.\r\n"},
      {__LINE__, DISP_E_ARRAYISLOCKED, "Memory is locked.\r\n"},
      {__LINE__, REGDB_E_CLASSNOTREG, "Class not registered\r\n"},
      {__LINE__, CLASS_E_NOAGGREGATION,
       "Class does not support aggregation (or class object is remote)\r\n"},
      {__LINE__, CO_E_CLASSSTRING, "Invalid class string\r\n"},
      {__LINE__, S_OK, "The operation completed successfully.\r\n"},
  };
  // The lambda is called once per row with the code and its expected text.
  kn::test::for_each_row(
      cases, [&](HRESULT hr, const char* text) { EXPECT_EQ(kn::hresult_message(hr), text); });
}

// The error display falls back to "IDispatch error #n" / "Unknown error 0x..." exactly when the
// table has nothing, so these must stay empty.
TEST(HresultMessage, IsEmptyWhereThePlatformHasNoText) {
  // The values are written as unsigned literals and cast one by one, since narrowing them to
  // HRESULT inside the brace list would not compile.
  const HRESULT codes[] = {static_cast<HRESULT>(0x80040200), static_cast<HRESULT>(0x80040201),
                           static_cast<HRESULT>(0x80040205), static_cast<HRESULT>(0x8004FFFF),
                           static_cast<HRESULT>(0x12345678), static_cast<HRESULT>(0x80004006),
                           static_cast<HRESULT>(0xFFFFFFFF)};
  for (HRESULT hr : codes) {
    // With any failure in this loop, the code is printed in hexadecimal, because the EXPECT itself
    // only shows the two strings.
    SCOPED_TRACE(testing::Message() << std::hex << hr);
    EXPECT_EQ(kn::hresult_message(hr), "");
  }
}
}  // namespace
