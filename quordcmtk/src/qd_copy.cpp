// The data set of a file as a copy of it carries it: its elements encoded one by one.
#include <QuorDcmtk/quordcmtk.h>

#include <memory>
#include <string>

#include "qd_common.h"

namespace quordcmtk {

namespace {

// The character set (texts are UTF-8 in a copy, which declares its own), digital signatures (which
// the copy would break) and the MAC parameters.
bool LeftOut(const DcmTagKey& tag) {
    const uint16_t group = tag.getGroup(), element = tag.getElement();
    if (group == 0x0008 && element == 0x0005) return true;
    return group == 0xFFFA || group == 0xFFFC || (group == 0x4FFE && element == 0x0001);
}

// Leaves out of every item of the sequence (and of theirs) what LeftOut names.
void Prune(DcmSequenceOfItems& sequence) {
    for (unsigned long i = 0; i < sequence.card(); ++i) {
        DcmItem* item = sequence.getItem(i);
        if (item == nullptr) continue;
        for (unsigned long k = item->card(); k-- > 0;) {
            DcmElement* element = item->getElement(k);
            if (element == nullptr) continue;
            if (LeftOut(element->getTag())) {
                delete item->remove(k);
            } else if (element->ident() == EVR_SQ) {
                Prune(*static_cast<DcmSequenceOfItems*>(element));
            }
        }
    }
}

// The method term of a lossy transfer syntax.
std::string LossyMethod(E_TransferSyntax syntax) {
    const DcmXfer xfer(syntax);
    if (!xfer.isLossy()) return std::string();
    const std::string uid = xfer.getXferID();
    const std::string jpeg = "1.2.840.10008.1.2.4.";
    if (uid.compare(0, jpeg.size(), jpeg) != 0) return std::string();
    const std::string rest = uid.substr(jpeg.size());
    if (rest.size() == 2 && (rest[0] == '5' || rest[0] == '6')) return "ISO_10918_1";
    if (rest.size() == 2 && rest[0] == '8') return "ISO_14495_1";
    if (rest.size() == 2 && rest[0] == '9') return "ISO_15444_1";
    if (rest == "100" || rest == "101") return "ISO_13818_2";
    if (rest.size() == 3 && rest[0] == '1' && rest[1] == '0') return "ISO_14496_10";
    return std::string();
}

}  // namespace

bool ReadDataSetForCopy(const std::string& path, std::vector<EncodedElement>& elements,
                        std::string* lossyMethod) {
    elements.clear();
    if (lossyMethod != nullptr) lossyMethod->clear();
    try {
        detail::SharedFile file =
            detail::LoadShared(path, detail::LoadDepth::kHeaderOnly, detail::TextForm::kUtf8);
        DcmDataset* data = file ? file->getDataset() : nullptr;
        if (data == nullptr) return false;
        if (lossyMethod != nullptr) *lossyMethod = LossyMethod(data->getOriginalXfer());
        for (unsigned long i = 0; i < data->card(); ++i) {
            DcmElement* element = data->getElement(i);
            if (element == nullptr) continue;
            const DcmTagKey tag = element->getTag();
            if (tag.getGroup() <= 0x0002 || tag.getGroup() >= 0x7FE0 || LeftOut(tag)) continue;
            EncodedElement out;
            out.group = tag.getGroup();
            out.element = tag.getElement();
            bool encoded = false;
            if (element->ident() == EVR_SQ) {
                // Pruned on a copy: the parsed file is shared and stays as it was read.
                std::unique_ptr<DcmSequenceOfItems> copy(
                    static_cast<DcmSequenceOfItems*>(static_cast<DcmSequenceOfItems*>(element)->clone()));
                Prune(*copy);
                encoded = detail::EncodeElement(*copy, out.bytes);
            } else {
                encoded = detail::EncodeElement(*element, out.bytes);
            }
            // An element that cannot be encoded again is left out rather than written damaged.
            if (encoded) elements.push_back(std::move(out));
        }
        return true;
    } catch (...) {
        elements.clear();
        return false;
    }
}

bool ReadFirstItemValues(const std::string& path, int group, int element, const std::vector<Tag>& tags,
                         std::vector<std::string>& values) {
    values.clear();
    try {
        if (group < 0 || group > 0xFFFF || element < 0 || element > 0xFFFF) return false;
        detail::SharedFile file =
            detail::LoadShared(path, detail::LoadDepth::kHeaderOnly, detail::TextForm::kUtf8);
        DcmDataset* data = file ? file->getDataset() : nullptr;
        DcmItem* item = nullptr;
        if (data == nullptr ||
            data->findAndGetSequenceItem(DcmTagKey(static_cast<Uint16>(group), static_cast<Uint16>(element)),
                                         item, 0, false)
                .bad() ||
            item == nullptr)
            return false;
        for (const Tag& tag : tags) {
            DcmElement* found = nullptr;
            const bool valid =
                tag.group >= 0 && tag.group <= 0xFFFF && tag.element >= 0 && tag.element <= 0xFFFF;
            if (valid &&
                item->findAndGetElement(
                        DcmTagKey(static_cast<Uint16>(tag.group), static_cast<Uint16>(tag.element)), found,
                        false)
                    .good() &&
                found != nullptr)
                values.push_back(detail::ElementText(*found));
            else
                values.emplace_back();
        }
        return true;
    } catch (...) {
        values.clear();
        return false;
    }
}

}  // namespace quordcmtk
