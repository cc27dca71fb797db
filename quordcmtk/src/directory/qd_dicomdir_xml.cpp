// Entry 29: a DICOMDIR written as an XML file in DCMTK's layout.
#include <QuorDcmtk/quordcmtk.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "core/qd_common.h"
#include "directory/qd_dicomdir_shown.h"
#include "values/qd_charset.h"

namespace quordcmtk {
using detail::Load;
using detail::LoadDepth;

namespace {

// A file written a block at a time: DCMTK ends each line of its XML with a flush, which a plain file
// stream turns into a write of the line (tens of thousands of records made a write each of every
// element's line, more time than the rest of the XML).
class BlockFile : public std::filebuf {
  public:
    BlockFile() : block_(kBlock) { pubsetbuf(block_.data(), static_cast<std::streamsize>(block_.size())); }
    // Writes what is held: the file is then whole.
    bool Finish() { return std::filebuf::sync() == 0; }

  protected:
    int sync() override { return 0; }  // a line's flush waits for the block

  private:
    static constexpr size_t kBlock = size_t{1} << 20;
    std::vector<char> block_;
};

}  // namespace

bool DicomdirToXml(const std::string& dicomdirPath, const std::string& xmlPath, std::string* why) {
    if (why != nullptr) why->clear();
    try {
        const detail::Road road(dicomdirPath);
        DcmFileFormat file;
        if (!Load(dicomdirPath, file, LoadDepth::kWholeFile, false)) {
            if (why != nullptr) *why = DicomRefusal(dicomdirPath);
            return false;
        }
        // The values the XML shows are brought in (weighed first); those it writes as hidden stay in
        // the file. The records' texts in UTF-8, each record under its own character set when it
        // declares one.
        detail::LoadShownValues(file);
        detail::DecodeTextValues(*file.getDataset(), true);
        const size_t flags = 0;
        return detail::WriteThroughTemporary(xmlPath, [&](const std::string& temp) {
            BlockFile block;
            if (block.open(temp, std::ios::out | std::ios::binary | std::ios::trunc) == nullptr) return false;
            std::ostream out(&block);
            out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
            if (file.writeXML(out, flags).bad() || !out) return false;
            return block.Finish() && block.close() != nullptr;
        });
    } catch (const detail::ValueRefused& e) {
        if (why != nullptr) *why = e.what();
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace quordcmtk
