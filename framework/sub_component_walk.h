// Walks a component's sub-components in the order they were added, up to the
// first null entry, giving each that answers the interface I.
#pragma once

#include "com/ptr.h"
#include "framework/item_list.h"

template <class I, class Function>
void ForEachSubComponent(const CItemList<IUnknown*>& list, Function function) {
  for (POSITION p = list.GetHeadPosition(); p;) {
    IUnknown* sub = list.GetNext(p);
    if (!sub) break;
    Kr4ComPtr<I> answer;
    if (SUCCEEDED(answer.QueryFrom(sub)) && answer) function(answer.Get());
  }
}
