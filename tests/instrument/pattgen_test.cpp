// The pattern generator: stimulus files and vectors, written with quoted labels and read back
// as one text.
#include "instrument/pattgen.h"

#include <gtest/gtest.h>

#include "tests/instrument/fake_gateway.h"

namespace kn::inst {
namespace {

using kn::test::FakeGateway;
using lines = std::vector<std::string>;

// Each test gets a fresh fake gateway and a pattern-generator module initialised from a module
// line for slot C, so every command sent names slot C.
class PattgenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(module->Init(bstr(R"(PG C 0 "PattGen<C>" "16522A" "pg")").get(), gw.get()), S_OK);
  }
  // Reads a vector through get_Vector and returns it as UTF-8. A failing call records a test
  // failure but still returns whatever the string holds.
  std::string vector(LONG number) {
    bstr values;
    EXPECT_EQ(module->get_Vector(number, values.put()), S_OK);
    return values.utf8();
  }
  com_ptr<FakeGateway> gw = make_self<FakeGateway>();
  com_ptr<CPattgenModule> module = make_self<CPattgenModule>();
};

// Writes quote each label the way quote_vector_list does and put -slot last, while reads put -slot
// first. Reply lines are joined with ", ", and an empty reply gives an empty text. Negative vector
// numbers pass through unchanged, and a file name with a blank is sent quoted.
TEST_F(PattgenTest, VectorsAreWrittenQuotedAndReadBackJoined) {
  ASSERT_EQ(module->put_Vector(5, bstr("ADDR=1F00, DATA=00").get()), S_OK);
  gw->answer({"ADDR=1F00", "DATA=00"});
  EXPECT_EQ(vector(5), "ADDR=1F00, DATA=00");
  gw->answer({"ADDR=1F00"});
  EXPECT_EQ(vector(-2), "ADDR=1F00");
  EXPECT_EQ(vector(7), "");
  ASSERT_EQ(module->put_Vector(-1, bstr(" A = 1").get()), S_OK);
  ASSERT_EQ(module->LoadFile(bstr("stim file.vec").get()), S_OK);
  EXPECT_EQ(gw->take_sent(), (lines{
                                 R"(pattgen -v 5 "ADDR"=1F00, "DATA"=00 -slot "C")",
                                 R"(pattgen -slot "C" -v 5)",
                                 R"(pattgen -slot "C" -v -2)",
                                 R"(pattgen -slot "C" -v 7)",
                                 R"(pattgen -v -1  "A" = 1 -slot "C")",
                                 R"(pattgen -f "stim file.vec" -slot "C")",
                             }));
}

// A refusal reaches the caller as E_INVALIDARG with the gateway's text. A failed get_Vector leaves
// its output string null.
TEST_F(PattgenTest, RejectionsPassOnUnchanged) {
  gw->refuse("!ERROR File not found");
  HRESULT hr = module->LoadFile(bstr("missing.vec").get());
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(kn::test::error_of(hr).description, "!ERROR File not found");
  gw->refuse("!ERROR No such vector");
  bstr values;
  EXPECT_EQ(module->get_Vector(99, values.put()), E_INVALIDARG);
  EXPECT_TRUE(values.null());
}

}  // namespace
}  // namespace kn::inst
