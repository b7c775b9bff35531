// A stand-in for the gateway library, registered under the GatewayTrace class identifier in a
// test's own registry: it answers each command from a fixed frame (every module and tool kind,
// a two-label trace, one label pair), so that a test can reach the whole object graph of an
// Instrument created through the registry.
#include <cstring>
#include <string>
#include <vector>

#include "instrument/KNInstrumentSvr.h"
#include "platform/automation/safearray.h"
#include "platform/automation/text.h"
#include "platform/com/server.h"

namespace {

// One module line per kind; reply_to finds a slot by the letter at index 3 of each line.
const std::vector<std::string> kModules = {
    R"(LA A 1 "Analyzer<A>" "16910A" "analyzer")", R"(SC B 1 "Scope<B>" "16534A" "scope")",
    R"(PG C 0 "PattGen<C>" "16522A" "pattgen")",   R"(EM D 1 "Emul<D>" "E5900B" "emulator")",
    R"(XY E 1 "Other<E>" "X1" "other")",
};

// Builds the reply for a command from its exact text; any command not matched gets an empty list.
std::vector<std::string> reply_to(const std::string& command) {
  auto ends_with = [&](std::string_view tail) {
    return command.size() >= tail.size() &&
           command.compare(command.size() - tail.size(), tail.size(), tail) == 0;
  };
  // The trailing blank is part of the command, as version_command("") writes it.
  if (command == "version ") return {"A.01.30.00"};
  if (command == "modules") return kModules;
  // Index 15 is the character just after `modules -slot "`, so the line whose slot letter matches
  // is returned; an unknown slot falls through to the checks below.
  if (command.rfind("modules -slot \"", 0) == 0) {
    for (const auto& line : kModules)
      if (line[3] == command[15]) return {line};
  }
  if (command == "tools")
    return {"Listing<1>: Listing", "Compare1: Compare", "F1: File Out", "Chart<1>: Chart"};
  // Any command ending in " -i" gets the same two-label info, whatever source it names.
  if (ends_with(" -i")) {
    return {"Run ID: 1",
            "States: 0..1",
            "Times: 0..1",
            "2 labels",
            R"("ADDR" 16 bits unsigned)",
            R"("CH1" 8 bits yincrement 0.5 (volts/bit) yorigin 0)"};
  }
  if (command.rfind("compare -l", 0) == 0) return {"Label pairs", "Lab1, Lab1_ref (mask=0xFF)"};
  return {};
}

class CCannedGateway final : public kn::implements<CCannedGateway, IKNGatewayTrace> {
 public:
  HRESULT Open(BSTR HostName) noexcept override {
    host_ = kn::to_utf8(HostName);
    return S_OK;
  }
  HRESULT Close() noexcept override { return S_OK; }
  HRESULT SendCommand(BSTR Command, SAFEARRAY** Results) noexcept override {
    // A null Results means no reply is wanted; otherwise it is cleared first, so an empty reply
    // leaves it null.
    if (!Results) return S_OK;
    *Results = nullptr;
    auto lines = reply_to(kn::to_utf8(Command));
    if (lines.empty()) return S_OK;
    *Results = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(lines.size()));
    for (LONG i = 0; i < static_cast<LONG>(lines.size()); ++i) {
      kn::bstr line(lines[static_cast<std::size_t>(i)]);
      // SafeArrayPutElement stores its own copy of the BSTR, so line can be freed when the loop
      // step ends.
      SafeArrayPutElement(*Results, &i, line.get());
    }
    return S_OK;
  }
  HRESULT GetListerData(LONG, LONG, LONG*, SAFEARRAY**) noexcept override { return E_NOTIMPL; }
  HRESULT get_HostName(BSTR* pHostName) noexcept override {
    *pHostName = kn::bstr(host_).detach();
    return S_OK;
  }
  // Whatever label is asked for, the reply is the same two states of two bytes, four bytes in all.
  HRESULT GetModuleData(BSTR, LONG* NumStatesReturned, LONG* NumBytesPerState,
                        SAFEARRAY** Data) noexcept override {
    *NumStatesReturned = 2;
    *NumBytesPerState = 2;
    *Data = SafeArrayCreateVector(VT_UI1, 0, 4);
    void* p = nullptr;
    SafeArrayAccessData(*Data, &p);
    const unsigned char rows[] = {0x1F, 0x00, 0x1F, 0x01};
    std::memcpy(p, rows, sizeof rows);
    SafeArrayUnaccessData(*Data);
    return S_OK;
  }

 private:
  std::string host_;
};

// Registers CCannedGateway under the gateway's class identifier and ProgIDs, with a factory that
// creates it.
const kn::class_entry classes[] = {
    {{CLSID_GatewayTrace, "KNLumen.GatewayTrace.1", "KNLumen.GatewayTrace", "GatewayTrace Class"},
     &kn::factory_of<CCannedGateway>},
};
const kn::type_library typelib{LIBID_KNLumenGateway, "KNLumen Gateway 1.0 Type Library"};

}  // namespace

// Exports the server entry points for this class table and type library.
KN_DEFINE_SERVER_ENTRY_POINTS(classes, typelib)
