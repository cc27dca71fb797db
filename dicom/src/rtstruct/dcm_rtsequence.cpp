// The RT parser's sequences: columns, the items reader and the lookups.
#include <Dicom/dcm_rtsequence.h>

namespace {

void ReleaseElement(TDicomElt* element, TListeObj<TDicomElt>*) {
    delete element;
}
void ReleaseColumn(TDicomListeElt* column, TListeObj<TDicomListeElt>*) {
    delete column;
}

// What the heap holds for a column and its cell in the list of columns, and for an empty place (a
// bare element and its cell in its column).
constexpr uint64_t kColumnBytes =
    TDicomParser::Block(sizeof(TDicomListeElt)) + TDicomParser::Block(sizeof(TCell<TDicomListeElt*>));
constexpr uint64_t kPlaceBytes =
    TDicomParser::Block(sizeof(TDicomElt)) + TDicomParser::Block(sizeof(TCell<TDicomElt*>));

// The depth of nested sequences is bounded, so that a crafted file cannot exhaust the stack.
struct DepthGuard {
    TDicomParser& parser;
    bool ok;
    explicit DepthGuard(TDicomParser& p) : parser(p), ok(++p.depth <= TDicomParser::kMaxDepth) {}
    ~DepthGuard() { --parser.depth; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Columns

TDicomListeElt::TDicomListeElt(const TDicomTag& tag) {
    Release = ReleaseElement;
    if (tag.kind == 0) {
        group = tag.group;
        element = tag.element;
        vrType = 0;
    } else {
        group = -1;
        element = -1;
        vrType = -1;
    }
}

bool TDicomListeElt::ReadDicomElt(TDicomParser& parser) {
    bytesRead = 0;
    std::unique_ptr<TDicomElt> read = TDicomElt::ReadData(parser);
    if (!read) return false;
    bytesRead += read->bytesRead;
    vrType = read->GetVrType();
    TDicomElt* element_ = Add(read.release());
    if (group == 0x0002 && element == 0x0010 && element_->GetData() != nullptr)
        parser.NoteTransferSyntax(element_->GetData());
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Sequences

DCM_SEQUENCE::DCM_SEQUENCE() {
    Release = ReleaseColumn;
}

bool DCM_SEQUENCE::ReadSequence(TDicomParser& parser) {
    bytesRead = 0;
    uint32_t length = 0;
    if (!parser.Skip(2) || !parser.Read(&length, 4)) return false;
    return ReadItems(parser, parser.Order32(length));
}

bool DCM_SEQUENCE::ReadItems(TDicomParser& parser, uint32_t length) {
    DepthGuard guard(parser);
    if (!guard.ok) return false;
    // The sequence itself and its cell in the column that holds it.
    if (!parser.Holds(TDicomParser::Held::kElement, TDicomParser::Block(sizeof(DCM_SEQUENCE)) +
                                                        TDicomParser::Block(sizeof(TCell<TDicomElt*>))))
        return false;
    bytesRead = 0;
    itemCount = 0;
    const bool undefined = length == 0xFFFFFFFFu;
    if (!undefined && length > parser.Left()) return false;
    // Positions, not delimiters alone, bound the sequence and its items: a sequence of undefined
    // length may hold items of defined length and the reverse, and both forms are common.
    const size_t start = parser.Position();
    const size_t end = start + (undefined ? 0 : length);
    TDicomTag& tag = parser.current;
    auto finish = [&] {
        bytesRead = static_cast<int64_t>(parser.Position() - start) + 6;
        return true;
    };

    while (undefined || parser.Position() < end) {
        tag.ReadGrpAndElt(parser);
        if (tag.kind < 0) return false;
        if (undefined && tag.kind == 3) return finish();
        if (tag.kind != 1) return false;
        const bool itemUndefined = tag.length == -1;
        const size_t itemLength = static_cast<uint32_t>(tag.length);
        if (!itemUndefined && itemLength > parser.Left()) return false;
        const size_t itemEnd = parser.Position() + (itemUndefined ? 0 : itemLength);
        if (!undefined && !itemUndefined && itemEnd > end) return false;

        // The first item makes one column per element; later items fill the column of their tag,
        // a tag first met gets a new column with one placeholder per earlier item.
        First();
        int position = 0;
        for (;;) {
            if (!itemUndefined && parser.Position() >= itemEnd) {
                if (parser.Position() > itemEnd) return false;
                break;
            }
            if (!undefined && parser.Position() >= end) return false;
            tag.ReadGrpAndElt(parser);
            if (tag.kind < 0) return false;
            if (tag.kind == 2 && itemUndefined) break;
            if (tag.kind != 0) return false;
            TDicomListeElt* column = nullptr;
            if (itemCount == 0) {
                if (!parser.Holds(TDicomParser::Held::kColumn, kColumnBytes)) return false;
                column = new TDicomListeElt(tag);
                Add(column);
            } else {
                column = GetCurrent();
                if (column == nullptr || !(*column == tag)) {
                    int32_t steps = 0;
                    const TDicomListeElt* found = FindTag(tag, &steps);
                    if (!parser.Steps(static_cast<uint64_t>(steps))) return false;
                    if (found == nullptr) {
                        // A new column, with an empty place for each item read before.
                        if (!parser.Holds(TDicomParser::Held::kColumn, kColumnBytes) ||
                            !parser.Holds(TDicomParser::Held::kPlace, kPlaceBytes,
                                          static_cast<uint64_t>(itemCount)))
                            return false;
                        GoTo(position);
                        AddTag(tag);
                        Prev();
                    }
                    column = GetCurrent();
                }
            }
            if (column == nullptr || !column->ReadDicomElt(parser)) return false;
            if (itemCount > 0) Next();
            ++position;
        }
        ++itemCount;
        // An item that lacks a tag holds a placeholder in its column, so that index n of every
        // column stays item n.
        const int32_t n = GetCount();
        for (int32_t i = 0; i < n; ++i) {
            TDicomListeElt* column = TListeObj<TDicomListeElt>::GetAt(i);
            if (column->GetCount() < itemCount &&
                !parser.Holds(TDicomParser::Held::kPlace, kPlaceBytes,
                              static_cast<uint64_t>(itemCount - column->GetCount())))
                return false;
            while (column->GetCount() < itemCount) column->Add(new TDicomElt());
        }
    }
    if (undefined || parser.Position() != end) return false;
    return finish();
}

TDicomListeElt* DCM_SEQUENCE::FindTag(const TDicomTag& tag, int32_t* steps) {
    // Every column is searched, those before the current one too: a tag met again after an item
    // that put it out of place must land in its own column, not in a second one that lookups never
    // reach.
    const int32_t n = GetCount();
    for (int32_t i = 0; i < n; ++i) {
        TDicomListeElt* column = GetCurrent();
        if (column != nullptr && *column == tag) {
            if (steps != nullptr) *steps = i;
            return column;
        }
        Next();  // after the last comes the first
    }
    if (steps != nullptr) *steps = n;
    GoTo(n - 1);
    return nullptr;
}

TDicomListeElt* DCM_SEQUENCE::AddTag(const TDicomTag& tag) {
    auto* column = new TDicomListeElt(tag);
    Insert(column);
    for (int i = 0; i < itemCount; ++i) column->Add(new TDicomElt());
    return column;
}

// ---------------------------------------------------------------------------------------------------
// Lookups

TDicomElt* DCM_SEQUENCE::GetDicomElt(short group, short element, int index, bool recurse) {
    if (index == -1) return GetDicomElt(group, element, recurse);
    if (index < 0) return nullptr;
    const int32_t n = GetCount();
    for (int32_t i = 0; i < n; ++i) {
        TDicomListeElt* column = TListeObj<TDicomListeElt>::GetAt(i);
        if (column->GetCount() <= index) continue;
        if (column->group == group && column->element == element) return column->GetAt(index);
        if (recurse && column->vrType == -1) {
            DCM_SEQUENCE* nested = column->GetAt(index)->GetSq();
            return nested != nullptr ? nested->GetDicomElt(group, element, recurse) : nullptr;
        }
    }
    return nullptr;
}

TDicomElt* DCM_SEQUENCE::GetDicomElt(short group, short element, bool recurse) {
    if (GetCount() > 0 && TListeObj<TDicomListeElt>::GetAt(0)->GetCount() == 0) return nullptr;
    return GetDicomElt(group, element, 0, recurse);
}

char* DCM_SEQUENCE::GetData(short group, short element, int index, bool recurse) {
    TDicomElt* found = GetDicomElt(group, element, index, recurse);
    return found != nullptr ? found->GetData() : nullptr;
}

char* DCM_SEQUENCE::GetData(short group, short element, bool recurse) {
    TDicomElt* found = GetDicomElt(group, element, recurse);
    return found != nullptr ? found->GetData() : nullptr;
}

DCM_SEQUENCE* DCM_SEQUENCE::GetSousSequence(short group, short element, int index, bool recurse) {
    TDicomElt* found = GetDicomElt(group, element, index, recurse);
    return found != nullptr ? found->GetSq() : nullptr;
}

DCM_SEQUENCE* DCM_SEQUENCE::GetSousSequence(short group, short element, bool recurse) {
    TDicomElt* found = GetDicomElt(group, element, recurse);
    return found != nullptr ? found->GetSq() : nullptr;
}

int DCM_SEQUENCE::GetItemCount() {
    return GetCount() > 0 ? TListeObj<TDicomListeElt>::GetAt(0)->GetCount() : 0;
}
