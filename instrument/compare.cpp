/*
 * Models a compare tool: its label pairs are read from the instrument's "compare -l" reply, and
 * each pair's mask can be changed by sending a command to the tool's name. CCompareTool::Init
 * creates the pair collection under the tool's name, and each read of CompareLabelPairs refreshes
 * that collection before returning it. Execute runs the comparison and then reads the difference
 * count the same way get_Differences does.
 */
#include "instrument/compare.h"

#include "instrument/core/replies.h"

namespace kn::inst {

HRESULT CCompareLabelPair::Init(BSTR CompareName, BSTR PairInfo,
                                IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    // The line is parsed before any member is set, so a malformed line leaves gateway_ null and
    // later put_Mask calls fail with E_UNEXPECTED.
    label_pair_line line = checked(parse_pair_line(text_of(PairInfo)));
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    compare_name_ = text_of(CompareName);
    name_ = std::move(line.name);
    mask_ = std::move(line.mask);
    return S_OK;
  });
}

HRESULT CCompareLabelPair::get_Name(BSTR* Name) noexcept {
  if (!Name) return E_POINTER;
  *Name = nullptr;
  return guard(source(), [&] {
    *Name = new_bstr(name_);
    return S_OK;
  });
}

HRESULT CCompareLabelPair::get_Mask(BSTR* Mask) noexcept {
  if (!Mask) return E_POINTER;
  *Mask = nullptr;
  return guard(source(), [&] {
    *Mask = new_bstr(mask_);
    return S_OK;
  });
}

HRESULT CCompareLabelPair::put_Mask(BSTR Mask) noexcept {
  return guard(source(), [&] {
    if (!gateway_) throw hresult_error(E_UNEXPECTED, "The label pair was never initialised");
    std::string mask = text_of(Mask);
    // The mask text follows "=" unchanged, for example "compare -m <pair>=0x0F -n "<tool>"". When
    // send_command throws, the assignment below is skipped.
    send_command(gateway_.get(), compare_mask_command(compare_name_, name_, mask));
    mask_ = std::move(mask);
    return S_OK;
  });
}

HRESULT CCompareLabelPairs::Init(BSTR CompareName, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    compare_name_ = text_of(CompareName);
    return S_OK;
  });
}

HRESULT CCompareLabelPairs::Update() noexcept {
  return guard(source(), [&] {
    // Cleared first, so any failure below leaves an empty list rather than stale pairs.
    items_.clear();
    if (!gateway_) throw hresult_error(E_UNEXPECTED, "The label pairs were never initialised");
    std::vector<std::string> lines =
        send_for_lines(gateway_.get(), compare_pairs_command(compare_name_));
    item_list built;
    bstr compare_name(compare_name_);
    // Starts at 1 to skip the heading line; a reply of zero or one lines gives an empty list.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      com_ptr<CCompareLabelPair> pair = make_self<CCompareLabelPair>();
      bstr info(lines[i]);
      // Failures of single lines are ignored: the other pairs stay usable.
      if (FAILED(pair->Init(compare_name.get(), info.get(), gateway_.get()))) continue;
      built.add(pair.as<IDispatch>());
    }
    clear_error_info();  // a skipped line's error is not this call's
    // The swap happens only after every line has been processed, so the list never shows a partial
    // fill.
    items_.swap(built);
    return S_OK;
  });
}

std::size_t CCompareLabelPairs::find(const VARIANT& key) const {
  return find_item(items_, collection_kind::label_pairs, key,
                   [](IDispatch* p) { return read_text(p, &ICompareLabelPair::get_Name); });
}

HRESULT CCompareTool::Init(BSTR Name, BSTR Type, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    init_inner(Name, Type, Gateway);
    com_ptr<CCompareLabelPairs> pairs = make_self<CCompareLabelPairs>();
    check(pairs->Init(Name, Gateway));
    pairs_ = std::move(pairs);
    return S_OK;
  });
}

HRESULT CCompareTool::get_Differences(LONG* NumberOfDifferences) noexcept {
  if (!NumberOfDifferences) return E_POINTER;
  *NumberOfDifferences = 0;
  return guard(source(), [&] {
    *NumberOfDifferences = checked(parse_differences(query_name(compare_info_command())));
    return S_OK;
  });
}

HRESULT CCompareTool::Execute(LONG* NumberOfDifferences) noexcept {
  if (!NumberOfDifferences) return E_POINTER;
  *NumberOfDifferences = 0;
  HRESULT hr = guard(source(), [&] {
    send_to_name(compare_execute_command());
    return S_OK;
  });
  // The count is read only when "compare -x" was sent without error; otherwise that failure code
  // is returned and the count stays zero.
  return FAILED(hr) ? hr : get_Differences(NumberOfDifferences);
}

HRESULT CCompareTool::get_CompareLabelPairs(ICompareLabelPairs** Pairs) noexcept {
  if (!Pairs) return E_POINTER;
  *Pairs = nullptr;
  return guard(source(), [&] {
    if (!pairs_) throw hresult_error(E_UNEXPECTED, "The compare tool was never initialised");
    // Each access refreshes the pairs from the instrument, so a caller holding the collection sees
    // the list from the last read.
    check(pairs_->Update());
    com_ptr<ICompareLabelPairs> pairs(pairs_);
    // copy_to gives the caller its own reference to the same collection object.
    pairs.copy_to(Pairs);
    return S_OK;
  });
}

}  // namespace kn::inst
