// Walks along the toolkit's items and sequences in time linear in their size. An element or item
// reached by its position (getElement(i), getItem(i), remove(i)) or removed by pointer costs a walk
// from the first one, so a loop over positions is quadratic in their number.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>

#include <functional>
#include <memory>
#include <vector>

namespace quordcmtk::detail {

// The items of a sequence of items, in order.
std::vector<DcmItem*> ItemsOf(DcmSequenceOfItems& sequence);

// The items of a pixel sequence, in order: the offset table, then the fragments.
std::vector<DcmPixelItem*> FragmentsOf(DcmPixelSequence& sequence);

// Takes every item out of a pixel sequence, in order, each off its front in one step; the caller
// puts back what it keeps with insert (at the end, one step each) and the rest goes with the
// pointers. Fewer than it held when one cannot be taken out.
std::vector<std::unique_ptr<DcmPixelItem>> TakeFragments(DcmPixelSequence& sequence);

// The elements of an item, in order.
std::vector<DcmElement*> ElementsOf(DcmItem& item);

// Takes every element out of an item, in order, each off its front in one step; the caller puts
// back what it keeps with insert (in tag order, one step each). Fewer than it held when one cannot
// be taken out.
std::vector<std::unique_ptr<DcmElement>> TakeElements(DcmItem& item);

// Takes out of the item and deletes the elements drop answers true for; the others stay in their
// order. drop sees each element once, first to last, and must not change the item.
void DropElements(DcmItem& item, const std::function<bool(const DcmElement&)>& drop);

}  // namespace quordcmtk::detail
