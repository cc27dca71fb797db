// Tells a read that failed just now from what a file holds. A refusal is kept so that the next
// question about an unchanged file is answered at once: it must then be the file's own (its bytes),
// never a read that failed on the way (a share or a stick failing one read, no descriptor free).
// Every open and read a parse makes of its file (the first block, the walk before DCMTK, DCMTK's
// own parse) notes its failure here, on the failing call itself: the file is never read again to
// find out.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/ofstd/offile.h>

#include <string>

#include "core/qd_value_reads.h"

namespace quordcmtk::detail {

// Notes on this thread, for the innermost ReadWatch open on it, that opening (opening) or reading a
// file failed with error (an errno value; 0 reads as EIO). Only the first failure is kept.
void NoteReadFailure(bool opening, int error);

// Watches this thread's opens and reads of files while it lives (nested watches each see their own).
class ReadWatch {
  public:
    ReadWatch();
    ~ReadWatch();
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;
    // Why a file could not be read whole while watched ("it cannot be read: Input/output error",
    // "it cannot be opened: Too many open files"); empty when every open and read went through.
    const std::string& Failure() const { return failure_; }

  private:
    friend void NoteReadFailure(bool opening, int error);
    std::string failure_;
    ReadWatch* outer_;
};

// DCMTK's file stream, read through the C library as DCMTK's own (DcmInputFileStream), whose failed
// open or read is noted (NoteReadFailure) and ends the stream with that status. DCMTK's own takes a
// failed read for the end of the file: its parse then goes on with whatever the read left in its
// buffer, or stops as if the file were cut short.
class WatchedFileStream : public DcmInputStream {
  public:
    // identity: the file as the caller's look at it found it, which the values left in it are read
    // from later (see ValueInFile).
    WatchedFileStream(const std::string& path, const FileIdentity& identity, offile_off_t offset = 0);
    WatchedFileStream(const WatchedFileStream&) = delete;
    WatchedFileStream& operator=(const WatchedFileStream&) = delete;
    // Large values left in the file are read from it later, weighed (see qd_value_reads.h).
    DcmInputStreamFactory* newFactory() const override;

  private:
    class Producer : public DcmProducer {
      public:
        Producer(const std::string& path, offile_off_t offset);
        OFBool good() const override { return status_.good(); }
        OFCondition status() const override { return status_; }
        OFBool eos() override;
        offile_off_t avail() override;
        offile_off_t read(void* buf, offile_off_t buflen) override;
        offile_off_t skip(offile_off_t skiplen) override;
        void putback(offile_off_t num) override;

      private:
        void Fail(bool opening, int error);
        OFFile file_;
        OFCondition status_ = EC_Normal;
        offile_off_t size_ = 0;
    };
    Producer producer_;
    std::string path_;
    FileIdentity identity_;
};

}  // namespace quordcmtk::detail
