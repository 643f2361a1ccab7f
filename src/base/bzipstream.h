// bzip2 filter streams over the framework's stream classes, their filter
// class factory, and CBZip, the whole-file compressor used by the transfer.
// The compressed files are ordinary bzip2 files.
#pragma once

#include <bzlib.h>

#include <limits>

#include <wx/defs.h>
#include <wx/stream.h>
#include <wx/string.h>

// Decompressing input stream over a parent stream that it does not own.
// Several bzip2 streams one after the other are read as one (like the
// bzip2 program); bytes after the last stream that do not begin another
// bzip2 stream are ignored. When the data ends cleanly the stream reports
// wxSTREAM_EOF; corrupt data, data that is not bzip2 at all (an empty parent
// included), a stream cut short or a failing parent give
// wxSTREAM_READ_ERROR.
class wxBZipInputStream : public wxFilterInputStream {
public:
    wxBZipInputStream(wxInputStream& stream, bool bLessMemory = false);
    virtual ~wxBZipInputStream();

    // True when the read error came from the parent stream, not from the
    // data.
    bool ParentFailed() const { return m_parentFailed; }
    // Bytes of the parent that the bzip2 streams decoded to their end took:
    // once the data ended cleanly, what followed them is the rest.
    wxUint64 StreamBytes() const { return m_streamsFed; }

protected:
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    enum { BUFFER_SIZE = 5000 };
    bool Fetch();
    bool Restart();
    void Finish(bool ok);

    bz_stream* m_hZip = nullptr;
    char m_pBuffer[BUFFER_SIZE];
    bool m_bLessMemory;
    bool m_parentEnded = false;
    bool m_done = false;
    bool m_failed = false;
    bool m_parentFailed = false;
    int m_streamsDone = 0;     // bzip2 streams decoded to their end
    wxUint64 m_streamFed = 0;  // bytes taken by the stream in progress
    wxUint64 m_streamsFed = 0; // bytes taken by the streams decoded to their end

    wxDECLARE_NO_COPY_CLASS(wxBZipInputStream);
};

// Compressing output stream over a parent stream that it does not own.
// Each Write compresses its bytes and passes the compressed output on to the
// parent; Close (or, failing that, the destructor) finishes the bzip2
// stream. LastWrite reports the input bytes taken. Failures are shown
// through the notifier ("BrokeC %i", "Broke", "ErrorFK") and leave the
// stream in wxSTREAM_WRITE_ERROR.
class wxBZipOutputStream : public wxFilterOutputStream {
public:
    // nCompressionFactor: bzip2 block size 1-9, in units of 100,000 bytes.
    wxBZipOutputStream(wxOutputStream& stream, wxInt32 nCompressionFactor = 4);
    virtual ~wxBZipOutputStream();

    // Finishes the bzip2 stream; true when it was finished completely and
    // nothing failed before.
    bool Close() override;

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override;

private:
    enum { BUFFER_SIZE = 5000 };
    // Passes `size` compressed bytes to the parent; false (and "Broke") when
    // the parent takes fewer.
    bool PutOut(const char* data, size_t size);
    void Fail() { m_lasterror = wxSTREAM_WRITE_ERROR; }

    bz_stream* m_hZip = nullptr;
    char m_pBuffer[BUFFER_SIZE];
    bool m_finished = false;

    wxDECLARE_NO_COPY_CLASS(wxBZipOutputStream);
};

// A decompressing input and a compressing output in one object.
class wxBZipStream : public wxBZipInputStream, public wxBZipOutputStream {
public:
    wxBZipStream(wxInputStream& istream, wxOutputStream& ostream);
    virtual ~wxBZipStream();
};

// Makes the bzip2 streams known to the framework's filter class factories
// ("bzip", "bzip2", ".bz", ".bz2", ...). New streams never own the parent.
class wxBZipClassFactory : public wxFilterClassFactory {
public:
    wxBZipClassFactory();

    wxFilterInputStream* NewStream(wxInputStream& stream) const override;
    wxFilterOutputStream* NewStream(wxOutputStream& stream) const override;
    wxFilterInputStream* NewStream(wxInputStream* stream) const override;
    wxFilterOutputStream* NewStream(wxOutputStream* stream) const override;

    const wxChar* const* GetProtocols(wxStreamProtocolType type = wxSTREAM_PROTOCOL) const override;

private:
    wxDECLARE_DYNAMIC_CLASS(wxBZipClassFactory);
};

// Whole-file bzip2 compression. Both operations stream through fixed-size
// buffers, so memory does not grow with the file. Each returns true only when
// everything succeeded; on any failure after the target was opened the
// target is removed. The source is never touched.
class CBZip {
public:
    virtual ~CBZip() = default;

    // Compresses the source file into the target file (block size 9).
    bool Compress(const wxString& source, const wxString& target);
    // The errno of the write of the target that failed in the last
    // Compress (ENOSPC: the disk is full); 0 when no write failed.
    int WriteError() const { return m_writeError; }
    // Decompresses a bzip2 source file into the target file. Output beyond
    // `limit` bytes fails the whole decompression (the target is removed),
    // so a small hostile file cannot fill the disk.
    bool Decompress(const wxString& source, const wxString& target,
                    wxUint64 limit = std::numeric_limits<wxUint64>::max());
    // The size of the source file decompressed, found without writing
    // anything; false when the source cannot be read, is not whole bzip2
    // data, or decompresses to more than `limit` bytes. Tells content that
    // is refused from a failure to write it.
    static bool DecompressedSize(const wxString& source, wxUint64 limit, wxUint64& size);

    // What reading the whole source file decompressed finds, writing
    // nothing. Every bzip2 block is checked against its own CRC once it is
    // decompressed whole, so kWhole, and kOverLimit past the largest block
    // (kMaxBlockOutput), vouch for the bytes before `limit`: they are those
    // that were compressed.
    enum class Check {
        kWhole,      // whole bzip2 data; `size` is what it decompresses to
        kOverLimit,  // more than `limit` bytes came out (`size` is `limit` + 1)
        kCorrupt,    // not bzip2 data, a check failed, or cut short
        kUnreadable, // the file could not be opened or read here
    };
    // With `trailing`, a kWhole source gives the count of bytes after its
    // bzip2 data (which is otherwise ignored, as the bzip2 program does).
    static Check Examine(const wxString& source, wxUint64 limit, wxUint64& size, wxUint64* trailing = nullptr);
    // The most one bzip2 block can decompress to: 900,000 symbols, each
    // five of which may stand for a run of 255 bytes.
    static constexpr wxUint64 kMaxBlockOutput = 900000ull / 5 * 255 + 1024;

private:
    int m_writeError = 0;
};
