// Entry 29: a DICOMDIR written as an XML file in DCMTK's layout.
#include <QuorDcmtk/quordcmtk.h>

#include <fstream>
#include <string>

#include "core/qd_common.h"
#include "values/qd_charset.h"

namespace quordcmtk {
using detail::Load;
using detail::LoadDepth;

bool DicomdirToXml(const std::string& dicomdirPath, const std::string& xmlPath) {
    try {
        DcmFileFormat file;
        if (!Load(dicomdirPath, file, LoadDepth::kWholeFile, false)) return false;
        if (file.loadAllDataIntoMemory().bad()) return false;
        // The records' texts in UTF-8, each record under its own character set when it declares one.
        static_cast<void>(detail::DecodeTextValues(*file.getDataset(), true));  // all loaded above
        const size_t flags = 0;
        return detail::WriteThroughTemporary(xmlPath, [&](const std::string& temp) {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out) return false;
            out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
            if (file.writeXML(out, flags).bad()) return false;
            out.flush();
            return static_cast<bool>(out);
        });
    } catch (...) {
        return false;
    }
}

}  // namespace quordcmtk
