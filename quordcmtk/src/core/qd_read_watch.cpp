// Failed opens and reads told from what a file holds (see qd_read_watch.h).
#include "core/qd_read_watch.h"

#include <dcmtk/dcmdata/dcerror.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace quordcmtk::detail {

namespace {

thread_local ReadWatch* innermostWatch = nullptr;

std::string FailureText(bool opening, int error) {
    return std::string(opening ? "it cannot be opened: " : "it cannot be read: ") +
           std::generic_category().message(error != 0 ? error : EIO);
}

}  // namespace

void NoteReadFailure(bool opening, int error) {
    if (innermostWatch != nullptr && innermostWatch->failure_.empty())
        innermostWatch->failure_ = FailureText(opening, error);
}

ReadWatch::ReadWatch() : outer_(innermostWatch) {
    innermostWatch = this;
}

ReadWatch::~ReadWatch() {
    innermostWatch = outer_;
}

WatchedFileStream::WatchedFileStream(const std::string& path, const FileIdentity& identity,
                                     offile_off_t offset)
    : DcmInputStream(&producer_), producer_(path, offset), path_(path), identity_(identity) {}

DcmInputStreamFactory* WatchedFileStream::newFactory() const {
    if (currentProducer() != &producer_) return nullptr;  // a compression filter is installed
    return new ValueInFile(path_, tell(), identity_);
}

WatchedFileStream::Producer::Producer(const std::string& path, offile_off_t offset) {
    if (!file_.fopen(path.c_str(), "rb")) {
        Fail(true, file_.getLastError());
        return;
    }
    // Its size as DCMTK's own stream takes it, once, at the start.
    if (file_.fseek(0, SEEK_END) != 0 || (size_ = file_.ftell()) < 0 || file_.fseek(offset, SEEK_SET) != 0)
        Fail(false, file_.getLastError());
}

void WatchedFileStream::Producer::Fail(bool opening, int error) {
    NoteReadFailure(opening, error);
    status_ = makeOFCondition(OFM_dcmdata, 18, OF_error, FailureText(opening, error).c_str());
}

OFBool WatchedFileStream::Producer::eos() {
    return !status_.good() || !file_.open() || file_.eof() || file_.ftell() >= size_;
}

offile_off_t WatchedFileStream::Producer::avail() {
    if (!status_.good() || !file_.open()) return 0;
    const offile_off_t at = file_.ftell();
    return at >= 0 && at < size_ ? size_ - at : 0;
}

offile_off_t WatchedFileStream::Producer::read(void* buf, offile_off_t buflen) {
    if (buf == nullptr || buflen <= 0) return 0;
    size_t got = 0;
    if (status_.good() && file_.open()) {
        errno = 0;
        got = file_.fread(buf, 1, static_cast<size_t>(buflen));
        // A short read at the end of the file is the file's own; one short of it failed.
        if (got < static_cast<size_t>(buflen) && (file_.error() || !file_.eof())) Fail(false, errno);
    }
    // DCMTK's parse goes on after a read that failed and uses bytes it asked for unchecked: it gets
    // zeros, never bytes nobody set (the failure stays noted).
    if (got < static_cast<size_t>(buflen))
        std::memset(static_cast<char*>(buf) + got, 0, static_cast<size_t>(buflen) - got);
    return static_cast<offile_off_t>(got);
}

offile_off_t WatchedFileStream::Producer::skip(offile_off_t skiplen) {
    if (!status_.good() || !file_.open() || skiplen <= 0) return 0;
    const offile_off_t at = file_.ftell();
    const offile_off_t step = size_ - at < skiplen ? size_ - at : skiplen;
    if (step <= 0) return 0;
    if (file_.fseek(step, SEEK_CUR) != 0) {
        Fail(false, file_.getLastError());
        return 0;
    }
    return step;
}

void WatchedFileStream::Producer::putback(offile_off_t num) {
    if (!status_.good() || !file_.open() || num <= 0) return;
    if (num > file_.ftell())
        status_ = EC_PutbackFailed;
    else if (file_.fseek(-num, SEEK_CUR) != 0)
        Fail(false, file_.getLastError());
}

}  // namespace quordcmtk::detail
