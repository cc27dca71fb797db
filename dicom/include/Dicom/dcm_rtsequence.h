// The RT parser's sequences. A sequence is kept as a table: one column (TDicomListeElt) per distinct
// tag met in its items, each holding that tag's elements in item order, so an item is an index into
// the columns. A tag first met in item n gets n - 1 placeholders before its value, and an item that
// lacks a tag gets a placeholder in that column, so index n of every column is item n.
// The same class is the root of a whole RT file, one column per top-level element. A sequence owns
// its columns, a column its elements; every pointer the lookups return is borrowed from the tree and
// lives as long as its root.
#pragma once

#include <Dicom/tdicomelt.h>
#include <Dicom/tlinkedlist.h>

#include <cstdint>

class TDicomListeElt : public TListeObj<TDicomElt> {
  public:
    // An empty column for the tag: its group and element and vrType 0 for an ordinary tag (kind 0);
    // group, element and vrType -1 otherwise.
    explicit TDicomListeElt(const TDicomTag& tag);
    TDicomListeElt(const TDicomListeElt&) = delete;
    TDicomListeElt& operator=(const TDicomListeElt&) = delete;

    // Reads one element into the column (bytesRead counts it); the transfer syntax (0002,0010) is
    // noted with the parser. False, nothing appended, when it cannot be read.
    [[nodiscard]] bool ReadDicomElt(TDicomParser& parser);
    bool operator==(const TDicomTag& tag) const { return group == tag.group && element == tag.element; }

    int64_t bytesRead = 0;
    int16_t group = -1;
    int16_t element = -1;
    short vrType = 0;  // of the last element read: 1, 2, 4 for values, -1 for sequences
};

class DCM_SEQUENCE : public TDicomElt, public TListeObj<TDicomListeElt> {
  public:
    // A root: no columns, itemCount 0.
    DCM_SEQUENCE();
    ~DCM_SEQUENCE() override = default;

    char* GetData() const override { return nullptr; }
    DCM_SEQUENCE* GetSq() override { return this; }
    short GetVrType() const override { return -1; }

    // Called after the VR "SQ": 2 reserved bytes, the 4-byte length, then the items.
    [[nodiscard]] bool ReadSequence(TDicomParser& parser);
    // The items of a sequence whose length is known (read in implicit VR data after its length).
    // Sequence and items may each have a defined or an undefined length, in any mix; a defined
    // length bounds its content. An empty sequence (defined length 0, or a sequence delimitation
    // at once) is read as empty. False for a sequence that does not open with an item, a
    // delimitation inside an item of defined length or a sequence delimitation inside an item,
    // content running past its defined length, a missing final delimitation, a read past the end,
    // too deep a nesting or a tree past the parser's ceiling; the columns read so far stay.
    [[nodiscard]] bool ReadItems(TDicomParser& parser, uint32_t length);

    // The column of the tag, searched from the current column to the last, then from the first;
    // left current. Null (last current) when none matches. steps, when given, receives the columns
    // passed.
    TDicomListeElt* FindTag(const TDicomTag& tag, int32_t* steps = nullptr);
    // A column for the tag inserted before the current one, holding one placeholder per item read.
    TDicomListeElt* AddTag(const TDicomTag& tag);

    // The element (group, element) at the index in the columns; with recurse, the first sequence
    // column met is searched instead (its element at the index, first item of every deeper level),
    // and its answer ends the search. Index -1 is the form without index: index 0, or null when the
    // first column holds no element. Null when nothing matches.
    TDicomElt* GetDicomElt(short group, short element, int index, bool recurse);
    TDicomElt* GetDicomElt(short group, short element, bool recurse);
    char* GetData(short group, short element, int index, bool recurse);
    char* GetData(short group, short element, bool recurse);
    DCM_SEQUENCE* GetSousSequence(short group, short element, int index, bool recurse);
    DCM_SEQUENCE* GetSousSequence(short group, short element, bool recurse);

    // Items of the first column, 0 without columns.
    int GetItemCount();

    int itemCount = 0;
};
