// The compare tool and its label pairs.
#pragma once

#include <string>

#include "instrument/tools.h"

namespace kn::inst {

class CCompareLabelPair final : public implements<CCompareLabelPair, ICompareLabelPair,
                                                  IinitCompareLabelPair, ISupportErrorInfo> {
 public:
  HRESULT get_Name(BSTR* Name) noexcept override;
  HRESULT get_Mask(BSTR* Mask) noexcept override;
  // Stores the new mask only when the instrument took it.
  HRESULT put_Mask(BSTR Mask) noexcept override;
  // A mask clause that does not read "(mask=0x<hex>)" fails with E_FAIL and a text naming the
  // line.
  HRESULT Init(BSTR CompareName, BSTR PairInfo, IKNGatewayTrace* Gateway) noexcept override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == ICompareLabelPair::iid || riid == IinitCompareLabelPair::iid ? S_OK : S_FALSE;
  }

 private:
  com_ptr<IKNGatewayTrace> gateway_;
  std::string compare_name_;
  std::string name_;
  std::string mask_;
};

class CCompareLabelPairs final
    : public implements<
          CCompareLabelPairs,
          collection_facade<CCompareLabelPairs, ICompareLabelPairs, ICompareLabelPair>,
          IinitCompareLabelPairs, ISupportErrorInfo> {
 public:
  HRESULT Init(BSTR CompareName, IKNGatewayTrace* Gateway) noexcept override;
  // Refills the list from "compare -l": the first line is a heading, every further line a pair.
  // A malformed pair line fails the update with its text; the list is then empty.
  HRESULT Update() noexcept override;

 private:
  friend collection_facade;
  // `Item`: the position that key selects.
  std::size_t find(const VARIANT& key) const;

  com_ptr<IKNGatewayTrace> gateway_;
  std::string compare_name_;
};

class CCompareTool final
    : public implements<CCompareTool, tool_facade<ICompareTool>, IinitTool, ISupportErrorInfo> {
 public:
  HRESULT Execute(LONG* NumberOfDifferences) noexcept override;
  HRESULT get_Differences(LONG* NumberOfDifferences) noexcept override;
  HRESULT get_CompareLabelPairs(ICompareLabelPairs** Pairs) noexcept override;
  HRESULT Init(BSTR Name, BSTR Type, IKNGatewayTrace* Gateway) noexcept override;
  HRESULT SendCommandToName(BSTR Command, BSTR* Output) noexcept override {
    return tool_facade::SendCommandToName(Command, Output);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == ICompareTool::iid || riid == ITool::iid ? S_OK : S_FALSE;
  }

 private:
  com_ptr<IKNGatewayTrace> gateway_;
  com_ptr<CCompareLabelPairs> pairs_;
};

}  // namespace kn::inst
