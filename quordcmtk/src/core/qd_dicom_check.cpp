// Whether a file is a DICOM file (entries 1 and 26), and why not (DicomRefusal): its parse, or the
// walk before it, refuses it.
#include "core/qd_dicom_check.h"

#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_regular_file.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "core/qd_common.h"
#include "prescan/qd_meta_header.h"
#include "prescan/qd_prescan.h"

namespace quordcmtk {
using detail::LoadDepth;
using detail::LoadShared;
using detail::SharedFile;
using detail::TextForm;

namespace {

bool HasMetaHeader(DcmFileFormat& file) {
    DcmMetaInfo* meta = file.getMetaInfo();
    return meta && meta->card() > 0;
}

bool IsDicomAt(const std::string& path, LoadDepth depth) {
    try {
        SharedFile file = LoadShared(path, depth, TextForm::kIgnored);
        return file && detail::HoldsDicom(*file);
    } catch (...) {
        return false;
    }
}

}  // namespace

namespace detail {

bool HoldsDicom(DcmFileFormat& file) {
    if (HasMetaHeader(file)) return true;
    // Without meta header: a bare DICOM data set names its SOP class; old ACR-NEMA files do not.
    OFString sopClass;
    return file.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass).good() && !sopClass.empty();
}

}  // namespace detail

bool IsDicomFile(const std::string& path) {
    return IsDicomAt(path, LoadDepth::kWholeFile);
}

bool IsDicomHeader(const std::string& path) {
    return IsDicomAt(path, LoadDepth::kHeaderOnly);
}

std::string DicomRefusal(const std::string& path) {
    try {
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) return "it cannot be opened";
        if (!S_ISREG(st.st_mode)) return Std_NotRegularFileReason(path);
        // The reason a parse of this very file found, when one did: the file is not parsed again.
        std::string kept = detail::KeptRefusal(path);
        if (kept.empty()) {
            if (IsDicomFile(path)) return std::string();
            kept = detail::KeptRefusal(path);
        }
        const std::unique_ptr<FILE, int (*)(FILE*)> in(Std_OpenRegularFile(path), &std::fclose);
        if (!in)
            return kept.empty() ? "it cannot be opened: " + std::generic_category().message(errno) : kept;
        std::string head(static_cast<size_t>(std::min<off_t>(st.st_size, 1 << 16)), '\0');
        head.resize(std::fread(head.data(), 1, head.size(), in.get()));
        const bool withMeta = head.size() >= 132 && head.compare(128, 4, "DICM") == 0;
        // A data set written in implicit VR under a transfer syntax that says explicit VR: its first
        // element carries no VR letters where they belong.
        prescan::FileSource bytes(path, reinterpret_cast<const uint8_t*>(head.data()), head.size(),
                                  static_cast<uint64_t>(st.st_size));
        const prescan::MetaHeader meta = prescan::ReadMetaHeader(bytes, false);
        if (meta.present && meta.whole && !meta.transferSyntax.empty()) {
            const size_t dataSet = static_cast<size_t>(meta.end);
            DcmXfer xfer(meta.transferSyntax.c_str());
            const auto* p = reinterpret_cast<const unsigned char*>(head.data()) + dataSet;
            const bool letters =
                dataSet + 6 <= head.size() && p[4] >= 'A' && p[4] <= 'Z' && p[5] >= 'A' && p[5] <= 'Z';
            // A deflated data set's first bytes are compressed: they hold no VR letters to look at.
            if (xfer.getXfer() != EXS_Unknown && xfer.isExplicitVR() &&
                xfer.getStreamCompression() == ESC_none && dataSet + 6 <= head.size() && !letters)
                return std::string("its data set is written in implicit VR although its transfer syntax (") +
                       xfer.getXferName() + ") says explicit VR";
        }
        if (!kept.empty()) return kept;
        const std::string refused = detail::WalkRefusal(path, detail::WalkExtent::kWholeFile);
        if (!refused.empty()) return refused;
        detail::EnsureInitialised();
        DcmFileFormat file;
        const OFCondition status =
            file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
        if (status.good()) return "it is neither a DICOM file nor a data set naming its SOP class";
        return detail::ParseRefusal(file, status, withMeta);
    } catch (...) {
        return "it cannot be read";
    }
}

bool IsDicomRTFile(const std::string& path) {
    try {
        SharedFile file = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!file) return false;
        DcmDataset* data = file->getDataset();
        OFString sopClass, modality;
        data->findAndGetOFString(DCM_SOPClassUID, sopClass);
        data->findAndGetOFString(DCM_Modality, modality);
        return sopClass == UID_RTStructureSetStorage || modality == "RTSTRUCT";
    } catch (...) {
        return false;
    }
}

}  // namespace quordcmtk
