// Linear walks along items and sequences (see qd_dcmtk_lists.h).
#include "core/qd_dcmtk_lists.h"

#include <memory>
#include <stdexcept>

namespace quordcmtk::detail {

namespace {

// The objects a container holds, in order. nextInContainer steps from the list's current position
// when it is the object given: a walk that nothing else moves along costs one step per object.
template <typename T>
std::vector<T*> Gathered(DcmObject& container, unsigned long count) {
    std::vector<T*> objects;
    objects.reserve(count);
    for (DcmObject* o = container.nextInContainer(nullptr); o != nullptr; o = container.nextInContainer(o))
        objects.push_back(static_cast<T*>(o));
    return objects;
}

}  // namespace

std::vector<DcmItem*> ItemsOf(DcmSequenceOfItems& sequence) {
    return Gathered<DcmItem>(sequence, sequence.card());
}

std::vector<DcmPixelItem*> FragmentsOf(DcmPixelSequence& sequence) {
    return Gathered<DcmPixelItem>(sequence, sequence.card());
}

std::vector<std::unique_ptr<DcmPixelItem>> TakeFragments(DcmPixelSequence& sequence) {
    std::vector<std::unique_ptr<DcmPixelItem>> taken;
    taken.reserve(sequence.card());
    while (sequence.card() > 0) {
        DcmPixelItem* item = nullptr;
        if (sequence.remove(item, 0UL).bad() || item == nullptr) break;
        taken.emplace_back(item);
    }
    return taken;
}

std::vector<DcmElement*> ElementsOf(DcmItem& item) {
    return Gathered<DcmElement>(item, item.card());
}

std::vector<std::unique_ptr<DcmElement>> TakeElements(DcmItem& item) {
    std::vector<std::unique_ptr<DcmElement>> taken;
    taken.reserve(item.card());
    while (item.card() > 0) {
        DcmElement* element = item.remove(0UL);
        if (element == nullptr) break;
        taken.emplace_back(element);
    }
    return taken;
}

void DropElements(DcmItem& item, const std::function<bool(const DcmElement&)>& drop) {
    const std::vector<DcmElement*> elements = ElementsOf(item);
    std::vector<bool> dropped(elements.size());
    bool any = false;
    for (size_t i = 0; i < elements.size(); ++i) {
        dropped[i] = drop(*elements[i]);
        any = any || dropped[i];
    }
    if (!any) return;
    // Every element is taken off the front (one step each) and the kept ones are put back at the
    // end, which is one step each too since they come in tag order.
    std::vector<std::unique_ptr<DcmElement>> taken = TakeElements(item);
    for (size_t i = 0; i < taken.size(); ++i) {
        if (dropped[i] || !taken[i]) continue;
        // The tags were unique in the item, so putting one back cannot clash; were it refused, the
        // whole walk fails rather than lose the element quietly.
        if (item.insert(taken[i].get()).bad()) throw std::runtime_error("an element cannot be put back");
        static_cast<void>(taken[i].release());
    }
}

}  // namespace quordcmtk::detail
