// The data set of a file as a copy of it carries it: its elements encoded one by one; a deflated
// file inflated for the readers that parse bytes themselves.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcpixseq.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"
#include "prescan/qd_prescan.h"
#include "values/qd_charset.h"
#include "writing/qd_save.h"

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
    for (DcmItem* item : detail::ItemsOf(sequence)) {
        detail::DropElements(*item, [](const DcmElement& element) { return LeftOut(element.getTag()); });
        for (DcmElement* element : detail::ElementsOf(*item))
            if (element->ident() == EVR_SQ) Prune(*static_cast<DcmSequenceOfItems*>(element));
    }
}

// Whether an item of the sequence (or of theirs) holds what LeftOut names.
bool HoldsLeftOut(DcmSequenceOfItems& sequence) {
    for (DcmItem* item : detail::ItemsOf(sequence))
        for (DcmElement* element : detail::ElementsOf(*item))
            if (LeftOut(element->getTag()) ||
                (element->ident() == EVR_SQ && HoldsLeftOut(*static_cast<DcmSequenceOfItems*>(element))))
                return true;
    return false;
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

// The pair of a pixel spacing (between rows, between columns) in the copy's pixels.
void ScaleSpacing(DcmElement& spacing, const PixelGrid& grid) {
    Float64 row = 0.0, column = 0.0;
    if (spacing.getFloat64(row, 0).bad() || spacing.getFloat64(column, 1).bad()) return;
    // Each value in the 16 characters of a DS.
    auto ds = [](double value) {
        char text[32] = "";
        for (int digits = 10; digits > 0; --digits)
            if (std::snprintf(text, sizeof text, "%.*g", digits, value) <= 16) break;
        return std::string(text);
    };
    spacing.putString((ds(row * grid.down) + "\\" + ds(column * grid.across)).c_str());
}

// A position along one axis of the file's pixels, as the copy's pixel holding it, kept inside the
// copy's matrix.
template <typename T>
T OnGrid(T position, double span, unsigned int size) {
    const double moved = std::floor(static_cast<double>(position) / span);
    const double last = size > 0 ? static_cast<double>(size - 1) : 0.0;
    return static_cast<T>(std::clamp(moved, 0.0, last));
}

// The regions of an ultrasound image on the copy's pixels: their corners and reference pixels
// moved onto the copy's grid, their physical deltas (per pixel) scaled by the span.
void RegridRegions(DcmSequenceOfItems& regions, const PixelGrid& grid) {
    for (DcmItem* item : detail::ItemsOf(regions)) {
        const struct {
            DcmTagKey tag;
            double span;
            unsigned int size;
        } corners[] = {{DCM_RegionLocationMinX0, grid.across, grid.columns},
                       {DCM_RegionLocationMinY0, grid.down, grid.rows},
                       {DCM_RegionLocationMaxX1, grid.across, grid.columns},
                       {DCM_RegionLocationMaxY1, grid.down, grid.rows}};
        for (const auto& c : corners) {
            Uint32 v = 0;
            if (item->findAndGetUint32(c.tag, v).good())
                item->putAndInsertUint32(c.tag, OnGrid(v, c.span, c.size));
        }
        const struct {
            DcmTagKey tag;
            double span;
        } references[] = {{DCM_ReferencePixelX0, grid.across}, {DCM_ReferencePixelY0, grid.down}};
        for (const auto& r : references) {
            Sint32 v = 0;
            // A reference pixel may lie outside the image: moved, not clamped.
            if (item->findAndGetSint32(r.tag, v).good())
                item->putAndInsertSint32(r.tag,
                                         static_cast<Sint32>(std::floor(static_cast<double>(v) / r.span)));
        }
        const struct {
            DcmTagKey tag;
            double span;
        } deltas[] = {{DCM_PhysicalDeltaX, grid.across}, {DCM_PhysicalDeltaY, grid.down}};
        for (const auto& d : deltas) {
            Float64 v = 0.0;
            if (item->findAndGetFloat64(d.tag, v).good()) item->putAndInsertFloat64(d.tag, v * d.span);
        }
    }
}

// The element on the copy's grid: a clone of what the file measures in its pixels, scaled; null
// for every other element.
std::unique_ptr<DcmElement> Regridded(DcmElement& element, const PixelGrid& grid) {
    const DcmTagKey tag = element.getTag();
    if (tag == DCM_ImagerPixelSpacing || tag == DCM_NominalScannedPixelSpacing) {
        std::unique_ptr<DcmElement> copy(static_cast<DcmElement*>(element.clone()));
        ScaleSpacing(*copy, grid);
        return copy;
    }
    if (tag == DCM_SequenceOfUltrasoundRegions && element.ident() == EVR_SQ) {
        std::unique_ptr<DcmSequenceOfItems> copy(static_cast<DcmSequenceOfItems*>(element.clone()));
        RegridRegions(*copy, grid);
        return copy;
    }
    return nullptr;
}

// The sequence with the pixel data its items hold in the file's compressed syntax xfer (an icon's)
// decoded, so that it can be written uncompressed; false when one cannot be decoded, or would
// decode to pixels its data does not hold.
bool DecodeNestedPixels(std::unique_ptr<DcmSequenceOfItems>& sequence, E_TransferSyntax xfer) {
    // The decoders are reached through a data set, which finds the pixel data at every depth.
    DcmDataset holder;
    if (holder.insert(sequence.get()).bad()) return false;
    DcmSequenceOfItems* inside = sequence.release();
    const bool decoded = detail::DecodeEveryPixelData(holder, xfer);
    sequence.reset(static_cast<DcmSequenceOfItems*>(holder.remove(inside)));
    return decoded && sequence != nullptr;
}

// The first element of that tag in the first items of the functional group sequences of one item
// of the Shared or Per-frame Functional Groups Sequence.
DcmElement* InFunctionalGroups(DcmItem* groups, const DcmTagKey& tag) {
    if (groups == nullptr) return nullptr;
    for (DcmElement* element : detail::ElementsOf(*groups)) {
        if (element->ident() != EVR_SQ) continue;
        DcmItem* item = static_cast<DcmSequenceOfItems*>(element)->getItem(0);
        DcmElement* found = nullptr;
        if (item != nullptr && item->findAndGetElement(tag, found, false).good() && found != nullptr)
            return found;
    }
    return nullptr;
}

}  // namespace

namespace {

// What encoding a copy of a value the parse left in the file takes beside the parse: a text is read
// and kept (its bytes, its UTF-8 and the encoding of it; read into the parse the copy holds alone, at
// least its bytes, the rest taken as it is read); another character string is loaded into the parse
// to be encoded (DCMTK trims its padding); a binary value is encoded a block at a time from the
// file, its encoding alone held. texts: the texts are counted (else they are taken as read).
void ForEncoding(DcmElement& element, bool texts, bool own,
                 const std::function<void(DcmElement&, detail::ValueForm)>& weigh) {
    detail::EveryValueLeftInFile(element, [&](DcmElement& value) {
        if (detail::TextLeftInFile(value)) {
            if (texts) weigh(value, own ? detail::ValueForm::kBytes : detail::ValueForm::kKeptText);
        } else {
            weigh(value, dynamic_cast<DcmByteString*>(&value) != nullptr ? detail::ValueForm::kEncoded
                                                                         : detail::ValueForm::kBytes);
        }
    });
}

// The top-level elements a copy carries: neither the meta header's, nor the pixel data, nor what
// LeftOut names.
bool Copied(const DcmTagKey& tag) {
    return tag.getGroup() > 0x0002 && tag.getGroup() < 0x7FE0 && !LeftOut(tag);
}

// What the encoding of an element holds of what its parse holds: its headers and the values the
// parse read (those it left in the file are weighed as they are read), and whether it holds pixel
// data (an icon's).
struct InParse {
    uint64_t bytes = 0;
    bool pixels = false;
};

void Weigh(DcmObject& object, InParse& held) {
    held.bytes += 12;
    if (object.ident() == EVR_PixelData) {
        held.pixels = true;
        if (object.getLengthField() == DCM_UndefinedLength) {
            // Compressed: the fragments as the parse read them.
            auto& pixels = static_cast<DcmPixelData&>(object);
            E_TransferSyntax syntax = EXS_Unknown;
            const DcmRepresentationParameter* parameter = nullptr;
            DcmPixelSequence* fragments = nullptr;
            pixels.getOriginalRepresentationKey(syntax, parameter);
            if (syntax != EXS_Unknown &&
                pixels.getEncapsulatedRepresentation(syntax, parameter, fragments).good() &&
                fragments != nullptr)
                Weigh(*fragments, held);
            return;
        }
    }
    if (!object.isLeaf()) {
        for (DcmObject* o = object.nextInContainer(nullptr); o != nullptr; o = object.nextInContainer(o))
            Weigh(*o, held);
        return;
    }
    const auto& element = static_cast<DcmElement&>(object);
    held.bytes += element.valueLoaded() ? element.getLengthField() : 0;
}

// Puts into the element (of a parse the copy holds alone) the UTF-8 of the texts the parse left in
// the file, its own or its items' at any depth: the texts are read where they stand, no copy of the
// element made for them. The bytes of UTF-8 put in.
uint64_t ReadTextsInPlace(DcmElement& element, detail::Road& road) {
    if (element.ident() == EVR_SQ) {
        uint64_t read = 0;
        for (DcmItem* item : detail::ItemsOf(static_cast<DcmSequenceOfItems&>(element)))
            for (DcmElement* nested : detail::ElementsOf(*item)) read += ReadTextsInPlace(*nested, road);
        return read;
    }
    if (!detail::TextLeftInFile(element)) return 0;
    std::string utf8;
    detail::ReadTextLeftInFile(element, utf8);
    static_cast<DcmByteString&>(element).putString(utf8.c_str(), static_cast<Uint32>(utf8.size()));
    // The parse holds the text now, and its reader keeps no copy of it.
    road.Give(utf8.size());
    return utf8.size();
}

// A text value of 32-bit length (UT, UC) the parse left in the file: encoded where it is read.
bool LongTextLeftInFile(DcmElement& element) {
    const DcmEVR vr = element.ident();
    return (vr == EVR_UT || vr == EVR_UC) && detail::TextLeftInFile(element);
}

// The encoding's header of a text value of 32-bit length (UT, UC) as DCMTK writes it.
std::string LongTextHeader(const DcmElement& element, uint32_t length) {
    std::string head(12, '\0');
    const uint16_t group = element.getGTag(), number = element.getETag();
    head[0] = static_cast<char>(group & 0xFF), head[1] = static_cast<char>(group >> 8);
    head[2] = static_cast<char>(number & 0xFF), head[3] = static_cast<char>(number >> 8);
    std::memcpy(&head[4], DcmVR(element.ident()).getVRName(), 2);
    for (int k = 0; k < 4; ++k)
        head[8 + static_cast<size_t>(k)] = static_cast<char>((length >> (8 * k)) & 0xFF);
    return head;
}

// A text value of 32-bit length (UT, UC) the parse left in the file, encoded from its UTF-8 as DCMTK
// encodes it (its odd length padded with a space): made a piece at a time into the encoding when
// pieces is its UTF-8's length (see Utf8InPieces), taken on the road first; else from its UTF-8 where
// the reader made it. The text is never held twice. False for any other element.
bool EncodeTextInPlace(DcmElement& element, const uint64_t* pieces, detail::Road& road, std::string& bytes) {
    if (!LongTextLeftInFile(element)) return false;
    if (pieces != nullptr) {
        const uint64_t length = *pieces + *pieces % 2;
        if (length >= DCM_UndefinedLength) return false;
        if (!road.Take(element, detail::ValueForm::kBytes, 12 + length))
            throw detail::ValueRefused(detail::ValueRefusal());
        bytes.clear();
        bytes.reserve(12 + length);
        bytes.append(LongTextHeader(element, static_cast<uint32_t>(length)));
        if (!detail::AppendUtf8InPieces(element, bytes))
            throw detail::RefuseValue("it cannot be read: the value of " + detail::ElementName(element) +
                                      " cannot be read from it");
        if (bytes.size() % 2 != 0) bytes += ' ';
        // Bytes the set reads otherwise than foreseen: the header says what was written.
        if (bytes.size() != 12 + length) {
            if (bytes.size() - 12 >= DCM_UndefinedLength) return false;
            const std::string head = LongTextHeader(element, static_cast<uint32_t>(bytes.size() - 12));
            bytes.replace(0, head.size(), head);
        }
        return true;
    }
    std::string text;
    detail::ReadTextLeftInFile(element, text);
    if (text.size() % 2 != 0) text += ' ';
    if (text.size() >= DCM_UndefinedLength) return false;
    text.insert(0, LongTextHeader(element, static_cast<uint32_t>(text.size())));
    bytes = std::move(text);
    return true;
}

// The element encoded for a copy (see ReadDataSetForCopy): the texts the parse left in the file read
// in UTF-8, what it measures in the file's pixels on the copy's grid (regrid), a sequence pruned of
// what LeftOut names and its pixel data decoded from the file's syntax xfer. own: the copy holds the
// parse alone, and changes the element where it stands rather than on a copy of it (a sequence
// without pixel data gives its items up as they are encoded); pixels: the element holds pixel data.
// What encoding the values left in the file takes is taken on the road before it is made
// (ValueRefused when it cannot be). False when the element cannot be encoded again; icon then tells
// whether for pixel data of its items that cannot be decoded (such a sequence is left out).
bool Encode(DcmElement& parsed, bool own, bool pixels, const PixelGrid* regrid, E_TransferSyntax xfer,
            const uint64_t* pieces, detail::Road& road, std::string& bytes, bool& icon) {
    icon = false;
    if (EncodeTextInPlace(parsed, pieces, road, bytes)) return true;
    // Texts the parse left in the file are carried in UTF-8 as the others are, on a copy (a parse the
    // copy holds alone has them read in place before it is weighed).
    std::unique_ptr<DcmElement> read;
    if (!own) read = detail::WithTextsLeftInFileRead(parsed);
    // What encoding its other values takes, taken before it is made; their reads then weigh nothing
    // more.
    ForEncoding(parsed, false, own, [&](DcmElement& value, detail::ValueForm form) {
        if (!road.Take(value, form, value.getLengthField()))
            throw detail::ValueRefused(detail::ValueRefusal());
    });
    const detail::WeighedRead weighed;
    DcmElement* element = read ? read.get() : &parsed;
    std::unique_ptr<DcmElement> moved;
    if (regrid != nullptr) moved = Regridded(*element, *regrid);
    if (moved) {
        if (moved->ident() == EVR_SQ) Prune(*static_cast<DcmSequenceOfItems*>(moved.get()));
        return detail::EncodeElement(*moved, bytes);
    }
    if (element->ident() != EVR_SQ) return detail::EncodeElement(*element, bytes);
    auto* sequence = static_cast<DcmSequenceOfItems*>(element);
    // Encoded as it stands when nothing in it goes; else pruned where it stands when the copy holds
    // the parse alone, on a copy otherwise (a copy of a sequence of half a million items costs as
    // much memory as the parse); its pixels decoded on a copy.
    if (own && !pixels) {
        // Each item given up once encoded: the parse turns into the encoding, never both whole.
        Prune(*sequence);
        return detail::EncodeGivingUp(*sequence, bytes);
    }
    if (!HoldsLeftOut(*sequence) && detail::EncodeElement(*sequence, bytes)) return true;
    if (own) {
        Prune(*sequence);
        if (detail::EncodeElement(*sequence, bytes)) return true;
    }
    std::unique_ptr<DcmSequenceOfItems> copy(static_cast<DcmSequenceOfItems*>(sequence->clone()));
    Prune(*copy);
    if (detail::EncodeElement(*copy, bytes)) return true;
    icon = !DecodeNestedPixels(copy, xfer);
    return !icon && detail::EncodeElement(*copy, bytes);
}

}  // namespace

bool ReadFrameValues(const std::string& path, int frame, const std::vector<Tag>& tags,
                     std::vector<std::string>& values, std::vector<bool>* sameInEveryFrame) {
    values.clear();
    if (sameInEveryFrame != nullptr) sameInEveryFrame->clear();
    try {
        detail::Road road(path);
        if (frame < 0) return false;
        detail::SharedFile file =
            detail::LoadShared(path, detail::LoadDepth::kHeaderOnly, detail::TextForm::kAsked);
        DcmDataset* data = file ? file->getDataset() : nullptr;
        if (data == nullptr) return false;
        DcmItem* shared = nullptr;
        DcmSequenceOfItems* perFrame = nullptr;
        static_cast<void>(data->findAndGetSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0, false));
        static_cast<void>(data->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrame, false));
        if (shared == nullptr && perFrame == nullptr) return false;
        const std::vector<DcmItem*> frames =
            perFrame != nullptr ? detail::ItemsOf(*perFrame) : std::vector<DcmItem*>();
        DcmItem* own =
            static_cast<size_t>(frame) < frames.size() ? frames[static_cast<size_t>(frame)] : nullptr;
        for (const Tag& t : tags) {
            std::string text;
            bool same = true;
            if (t.group >= 0 && t.group <= 0xFFFF && t.element >= 0 && t.element <= 0xFFFF) {
                const DcmTagKey key(static_cast<Uint16>(t.group), static_cast<Uint16>(t.element));
                if (DcmElement* found = InFunctionalGroups(shared, key)) {
                    text = detail::ElementText(*found);
                } else if (DcmElement* mine = InFunctionalGroups(own, key)) {
                    text = detail::ElementText(*mine);
                    for (size_t k = 0; same && k < frames.size(); ++k) {
                        DcmElement* other = InFunctionalGroups(frames[k], key);
                        // Each frame's text goes once compared: only what is handed out stays taken.
                        const uint64_t taken = road.Taken();
                        same = other != nullptr && detail::ElementText(*other) == text;
                        road.Give(road.Taken() - taken);
                    }
                }
            }
            values.push_back(std::move(text));
            if (sameInEveryFrame != nullptr) sameInEveryFrame->push_back(same);
        }
        return true;
    } catch (...) {
        values.clear();
        if (sameInEveryFrame != nullptr) sameInEveryFrame->clear();
        return false;
    }
}

bool ReadDataSetForCopy(const std::string& path, std::vector<EncodedElement>& elements,
                        std::string* lossyMethod, const PixelGrid* regrid) {
    elements.clear();
    if (lossyMethod != nullptr) lossyMethod->clear();
    try {
        detail::Road road(path);
        detail::SharedFile file =
            detail::LoadShared(path, detail::LoadDepth::kHeaderOnly, detail::TextForm::kUtf8);
        DcmDataset* data = file ? file->getDataset() : nullptr;
        if (data == nullptr) return false;
        // The copy takes the parse over from the kept one: each element leaves it once encoded, so that
        // the parse and the encodings are never held whole together. (A parse someone else holds stays
        // whole, its encodings beside it.)
        detail::ForgetCachedFile(path);
        const bool own = file.use_count() == 1;
        // What no copy carries and nothing read for it needs at its front (elements of the meta
        // header's groups stored in the data set) goes first: each element encoded then leaves the
        // front of the data set.
        while (own && data->card() > 0 && data->getElement(0)->getGTag() <= 0x0002) delete data->remove(0UL);
        const E_TransferSyntax xfer = data->getOriginalXfer();
        if (lossyMethod != nullptr) *lossyMethod = LossyMethod(xfer);
        // What the copy takes of the values the parse left in the file, weighed before the first is
        // read.
        const auto refuse = [] { throw detail::ValueRefused(detail::ValueRefusal()); };
        // A long text whose UTF-8 is made a piece at a time weighs its encoding alone (its length
        // known once its bytes are read through, after they are found to fit).
        std::map<const DcmElement*, uint64_t> inPieces;
        {
            detail::Forecast forecast(road);
            for (DcmElement* parsed : detail::ElementsOf(*data)) {
                if (!Copied(parsed->getTag())) continue;
                if (LongTextLeftInFile(*parsed)) {
                    const uint64_t length = parsed->getLengthField();
                    uint64_t utf8 = 0;
                    if (!forecast.Add(*parsed, detail::ValueForm::kBytes, length)) refuse();
                    const bool pieces = detail::Utf8InPieces(*parsed, utf8);
                    if (pieces) inPieces[parsed] = utf8;
                    if (!forecast.Add(
                            *parsed, detail::ValueForm::kBytes,
                            pieces ? utf8 - length + 13
                                   : detail::FormWeight(detail::ValueForm::kKeptText, length) - length))
                        refuse();
                    continue;
                }
                ForEncoding(*parsed, true, own, [&](DcmElement& value, detail::ValueForm form) {
                    if (!forecast.Add(value, form, value.getLengthField())) refuse();
                });
            }
        }
        for (DcmElement* parsed : detail::ElementsOf(*data)) {
            const DcmTagKey tag = parsed->getTag();
            if (!Copied(tag)) continue;
            const uint64_t taken = road.Taken();
            // The encoding of what the parse holds of the element, made beside it: a long one (a
            // deflated data set's value, a sequence of many items) is taken while both are held,
            // with the texts read into it first. (A sequence that gives its items up as they are
            // encoded has its encoding's whole block from the first: what the items free is no room
            // for it.)
            InParse held;
            Weigh(*parsed, held);
            const uint64_t encoding =
                held.bytes + (own && !LongTextLeftInFile(*parsed) ? ReadTextsInPlace(*parsed, road) : 0);
            if (encoding > DCM_MaxReadLength && !road.Take(*parsed, detail::ValueForm::kEncoding, encoding))
                refuse();
            std::string bytes;
            // A sequence whose icon cannot be decoded is left out (a copy written uncompressed cannot
            // hold it); any other element that cannot be encoded again refuses the copy, never
            // written damaged nor left out.
            bool icon = false;
            const auto pieces = inPieces.find(parsed);
            const bool encoded =
                Encode(*parsed, own, held.pixels, regrid, xfer,
                       pieces != inPieces.end() ? &pieces->second : nullptr, road, bytes, icon);
            if (!encoded && !icon)
                throw detail::RefuseValue("it cannot be copied whole: the value of " +
                                          detail::ElementName(*parsed) + " cannot be written again");
            if (own) {
                // The element leaves the parse, whose weight held it: what stays taken is what its
                // encoding holds beyond that (the values the parse left in the file).
                road.Give(road.Taken() - taken);
                if (bytes.size() > held.bytes &&
                    !road.Take(*parsed, detail::ValueForm::kBytes, bytes.size() - held.bytes))
                    refuse();
                static_cast<void>(data->remove(parsed));
                delete parsed;
            }
            if (encoded) elements.push_back({tag.getGroup(), tag.getElement(), std::move(bytes)});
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
        const detail::Road road(path);
        if (group < 0 || group > 0xFFFF || element < 0 || element > 0xFFFF) return false;
        detail::SharedFile file =
            detail::LoadShared(path, detail::LoadDepth::kHeaderOnly, detail::TextForm::kAsked);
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

bool InflatedFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string* why) {
    bytes.clear();
    const auto refuse = [&](const std::string& text) {
        bytes.clear();
        if (why != nullptr) *why = text;
        return false;
    };
    try {
        detail::EnsureInitialised();
        // The data set inflated as it is stored, after the file's own meta header: what DCMTK would
        // write again from a parse of it (a second parse of the whole file, as costly as the
        // reader's own), without the parse.
        std::string refusal;
        switch (detail::InflateDataSet(path, bytes, refusal)) {
            case detail::Inflation::kDone:
                if (why != nullptr) why->clear();
                return true;
            case detail::Inflation::kRefused: return refuse(refusal);
            case detail::Inflation::kOther: break;
        }
        DcmFileFormat file;
        // Texts stay as the file has them: the reader decodes them by the file's character set.
        if (!detail::Load(path, file, detail::LoadDepth::kWholeFile, false)) {
            const std::string refusal = DicomRefusal(path);
            return refuse(refusal.empty() ? "it cannot be read" : refusal);
        }
        if (file.getDataset()->getOriginalXfer() != EXS_DeflatedLittleEndianExplicit)
            return refuse("its data set is not deflated");
        // DCMTK hands the encoded bytes over a buffer at a time.
        std::vector<uint8_t> chunk(1 << 20);
        DcmOutputBufferStream stream(chunk.data(), static_cast<offile_off_t>(chunk.size()));
        file.transferInit();
        OFCondition status;
        do {
            status = file.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr, EGL_recalcGL,
                                EPD_noChange, 0, 0, 0, EWM_updateMeta);
            void* written = nullptr;
            offile_off_t length = 0;
            stream.flushBuffer(written, length);
            const auto* at = static_cast<const uint8_t*>(written);
            if (length > 0) bytes.insert(bytes.end(), at, at + length);
        } while (status == EC_StreamNotifyClient);
        file.transferEnd();
        if (status.bad()) return refuse(std::string("it cannot be written again: ") + status.text());
        if (why != nullptr) why->clear();
        return true;
    } catch (const std::bad_alloc&) {
        return refuse("there is not enough memory to inflate it");
    } catch (const std::exception& e) {
        return refuse(std::string("it cannot be read: ") + e.what());
    }
}

}  // namespace quordcmtk
