/*
 * Wraps the bzip2 library as wx filter streams and uses them to move whole files in and out of
 * bzip2 form. The input stream pulls compressed bytes from its parent in BUFFER_SIZE blocks and
 * decompresses them into the caller's buffer. After each complete bzip2 stream it restarts the
 * decompressor, so concatenated streams read as one. The output stream compresses each write
 * straight through to its parent and finishes the bzip2 stream on Close, or else in its
 * destructor. A class factory registers the filter with wx under the bzip names, and CBZip copies
 * files through these streams with CopyAll, removing the target on failure, while Examine only
 * counts the uncompressed bytes.
 */
#include "base/bzipstream.h"

#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <limits>
#include <vector>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include "base/fileutil.h"
#include "platform/notifier.h"

namespace {

// Files are moved through buffers of this size.
constexpr size_t kFileChunk = 64 * 1024;

// Notices go through the platform notifier, not the wx log.
void ShowMessage(const wxString& text) { GetNotifier().Message(text, "Message"); }

} // namespace

// --- decompressing stream ---------------------------------------------------

wxBZipInputStream::wxBZipInputStream(wxInputStream& stream, bool bLessMemory)
    : wxFilterInputStream(stream), m_bLessMemory(bLessMemory)
{
    m_hZip = new bz_stream();
    // On failure the stream starts out done and failed, so every read returns 0 with a read error
    // and the destructor has no engine to end.
    if (BZ2_bzDecompressInit(m_hZip, 0, bLessMemory ? 1 : 0) != BZ_OK) {
        delete m_hZip;
        m_hZip = nullptr;
        wxLogSysError("Could not initialize bzip decompression engine!");
        m_failed = m_done = true;
        m_lasterror = wxSTREAM_READ_ERROR;
    }
}

wxBZipInputStream::~wxBZipInputStream()
{
    // m_hZip is null when the constructor or Restart could not initialise the engine.
    if (m_hZip) {
        BZ2_bzDecompressEnd(m_hZip);
        delete m_hZip;
    }
}

// A short read is accepted when the parent reports no error or its end; only a read of zero bytes
// marks the parent as ended, so input that arrives in short pieces keeps being fetched. A real
// parent error returns false.
bool wxBZipInputStream::Fetch()
{
    m_parent_i_stream->Read(m_pBuffer, BUFFER_SIZE);
    const size_t got = m_parent_i_stream->LastRead();
    if (got < BUFFER_SIZE) {
        const wxStreamError err = m_parent_i_stream->GetLastError();
        if (err != wxSTREAM_NO_ERROR && err != wxSTREAM_EOF)
            return false;
        if (got == 0)
            m_parentEnded = true;
    }
    m_hZip->next_in = m_pBuffer;
    m_hZip->avail_in = static_cast<unsigned>(got);
    return true;
}

// Starts a fresh decompressor for a bzip2 stream that may follow the one
// just ended (whose bytes are counted), keeping the input it has not taken
// yet and the room left in the caller's buffer.
bool wxBZipInputStream::Restart()
{
    // Reinitialising clears the whole bz_stream, so the input window and output room are saved
    // first; without restoring them, bytes of a following stream already fetched, and the place in
    // the caller's buffer, would be lost.
    char* nextIn = m_hZip->next_in;
    const unsigned availIn = m_hZip->avail_in;
    char* nextOut = m_hZip->next_out;
    const unsigned availOut = m_hZip->avail_out;
    BZ2_bzDecompressEnd(m_hZip);
    *m_hZip = bz_stream();
    if (BZ2_bzDecompressInit(m_hZip, 0, m_bLessMemory ? 1 : 0) != BZ_OK) {
        // With the engine gone, OnSysRead's null check ends every later read.
        delete m_hZip;
        m_hZip = nullptr;
        wxLogSysError("Could not initialize bzip decompression engine!");
        return false;
    }
    m_hZip->next_in = nextIn;
    m_hZip->avail_in = availIn;
    m_hZip->next_out = nextOut;
    m_hZip->avail_out = availOut;
    // m_streamFed counts input taken by the stream just completed; it is folded into the running
    // total for completed streams and restarted for the next one.
    m_streamsFed += m_streamFed;
    m_streamFed = 0;
    return true;
}

// Reading ends for good; OnSysRead turns the flags into wxSTREAM_EOF or a read error.
void wxBZipInputStream::Finish(bool ok)
{
    m_done = true;
    m_failed = !ok;
}

size_t wxBZipInputStream::OnSysRead(void* buffer, size_t size)
{
    // A zero-size request changes neither state nor error.
    if (size == 0)
        return 0;
    if (m_done || !m_hZip) {
        m_lasterror = m_failed ? wxSTREAM_READ_ERROR : wxSTREAM_EOF;
        return 0;
    }
    // The library counts in unsigned int.
    if (size > 0x40000000u)
        size = 0x40000000u;
    // The loop fills the buffer until it is full or reading finishes; produced is measured as size
    // minus avail_out, so it spans restarts. Example: size 100, a first stream yields 40 and ends,
    // Restart keeps avail_out 60, the next stream yields 60, produced is 100.
    m_hZip->next_out = static_cast<char*>(buffer);
    m_hZip->avail_out = static_cast<unsigned>(size);

    size_t produced = 0;
    while (m_hZip->avail_out > 0) {
        // The parent is only read when the window is empty and the parent has not yet ended.
        if (m_hZip->avail_in == 0 && !m_parentEnded && !Fetch()) {
            m_parentFailed = true;
            Finish(false);
            break;
        }
        // m_streamFed of 0 means no byte of a new stream has been consumed since the last restart.
        if (m_hZip->avail_in == 0 && m_parentEnded && m_streamFed == 0) {
            // Nothing of a further stream: a clean end when at least one
            // stream was complete, otherwise there was no bzip2 data at all.
            Finish(m_streamsDone > 0);
            break;
        }
        const unsigned inBefore = m_hZip->avail_in;
        const unsigned outBefore = m_hZip->avail_out;
        const int rc = BZ2_bzDecompress(m_hZip);
        m_streamFed += inBefore - m_hZip->avail_in;
        produced = size - m_hZip->avail_out;
        // Leftover input is fed to the fresh decompressor in the same call.
        if (rc == BZ_STREAM_END) {
            ++m_streamsDone;
            if (!Restart()) {
                Finish(false);
                break;
            }
            continue;
        }
        // With no complete stream yet, bad magic falls to the failure below instead.
        if (rc == BZ_DATA_ERROR_MAGIC && m_streamsDone > 0) {
            // What follows a complete stream is not another stream: ignore
            // it, as the bzip2 program does.
            Finish(true);
            break;
        }
        if (rc != BZ_OK) {
            Finish(false);
            break;
        }
        if (m_parentEnded && m_hZip->avail_in == 0 && m_hZip->avail_in == inBefore && m_hZip->avail_out == outBefore) {
            Finish(false); // the stream was cut short
            break;
        }
    }

    // Bytes produced before a finish are still returned; the status tells the caller no more will
    // come.
    if (m_done)
        m_lasterror = m_failed ? wxSTREAM_READ_ERROR : wxSTREAM_EOF;
    return produced;
}

// --- compressing stream -----------------------------------------------------

wxBZipOutputStream::wxBZipOutputStream(wxOutputStream& stream, wxInt32 nCompressionFactor)
    : wxFilterOutputStream(stream)
{
    m_hZip = new bz_stream();
    // The factor is bzlib's block size in units of 100k; verbosity and work factor are left at
    // their defaults.
    if (BZ2_bzCompressInit(m_hZip, nCompressionFactor, 0, 0) != BZ_OK) {
        delete m_hZip;
        m_hZip = nullptr;
        wxLogSysError("Could not initialize bzip compression engine!");
        Fail();
    }
}

wxBZipOutputStream::~wxBZipOutputStream()
{
    // A stream that was written to but not closed is finished here, so that
    // what went in is never left as a cut-off bzip2 stream.
    if (m_hZip && !m_finished && m_lasterror == wxSTREAM_NO_ERROR)
        Close();
    if (m_hZip) {
        BZ2_bzCompressEnd(m_hZip);
        delete m_hZip;
    }
}

// A partial write by the parent counts as failure: the stream is failed and a notice shown.
bool wxBZipOutputStream::PutOut(const char* data, size_t size)
{
    if (size == 0)
        return true;
    m_parent_o_stream->Write(data, size);
    if (m_parent_o_stream->LastWrite() != size) {
        ShowMessage("Broke");
        Fail();
        return false;
    }
    return true;
}

size_t wxBZipOutputStream::OnSysWrite(const void* buffer, size_t size)
{
    // Once finished or failed, every write is refused and the failure kept.
    if (!m_hZip || m_finished || m_lasterror != wxSTREAM_NO_ERROR) {
        Fail();
        return 0;
    }
    if (size == 0)
        return 0;
    char out[BUFFER_SIZE];
    size_t taken = 0;
    while (taken < size) {
        // Input is split into pieces of at most 1 GiB because the library counts in unsigned int;
        // each piece is compressed with BZ_RUN and the output flushed after every call until the
        // library has taken all of it. On failure the bytes taken so far are returned.
        const size_t piece = std::min<size_t>(size - taken, 0x40000000u);
        m_hZip->next_in = const_cast<char*>(static_cast<const char*>(buffer)) + taken;
        m_hZip->avail_in = static_cast<unsigned>(piece);
        do {
            m_hZip->next_out = out;
            m_hZip->avail_out = BUFFER_SIZE;
            const int rc = BZ2_bzCompress(m_hZip, BZ_RUN);
            if (rc != BZ_RUN_OK) {
                ShowMessage(wxString::Format("BrokeC %i", rc));
                Fail();
                return taken + (piece - m_hZip->avail_in);
            }
            if (!PutOut(out, BUFFER_SIZE - m_hZip->avail_out))
                return taken + (piece - m_hZip->avail_in);
        } while (m_hZip->avail_in > 0);
        taken += piece;
    }
    return taken;
}

// Returns false when an error is already recorded, so the destructor never retries a failed
// stream.
bool wxBZipOutputStream::Close()
{
    if (!m_hZip || m_lasterror != wxSTREAM_NO_ERROR)
        return false;
    // BZ_FINISH is repeated, each output block flushed, until BZ_STREAM_END; m_finished lets a
    // second Close go straight to closing the filter.
    if (!m_finished) {
        m_hZip->next_in = nullptr;
        m_hZip->avail_in = 0;
        int rc;
        do {
            m_hZip->next_out = m_pBuffer;
            m_hZip->avail_out = BUFFER_SIZE;
            rc = BZ2_bzCompress(m_hZip, BZ_FINISH);
            if (rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
                ShowMessage("ErrorFK");
                Fail();
                return false;
            }
            if (!PutOut(m_pBuffer, BUFFER_SIZE - m_hZip->avail_out))
                return false;
        } while (rc != BZ_STREAM_END);
        m_finished = true;
    }
    // Success also requires the parent stream to be still OK.
    return wxFilterOutputStream::Close() && m_parent_o_stream->IsOk();
}

// --- both in one ------------------------------------------------------------

wxBZipStream::wxBZipStream(wxInputStream& istream, wxOutputStream& ostream)
    : wxBZipInputStream(istream, false), wxBZipOutputStream(ostream, 4)
{}

wxBZipStream::~wxBZipStream() = default;

// --- class factory ----------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(wxBZipClassFactory, wxFilterClassFactory);

namespace {
// Only this global instance pushes itself to the front of wx's filter factory list; other
// instances do not register.
wxBZipClassFactory g_wxBZipClassFactory;
}

wxBZipClassFactory::wxBZipClassFactory()
{
    if (this == &g_wxBZipClassFactory)
        PushFront();
}

// Every factory stream uses the normal memory mode for reading and compression factor 4 for
// writing.
wxFilterInputStream* wxBZipClassFactory::NewStream(wxInputStream& stream) const
{
    return new wxBZipInputStream(stream, false);
}

wxFilterOutputStream* wxBZipClassFactory::NewStream(wxOutputStream& stream) const
{
    return new wxBZipOutputStream(stream, 4);
}

// The pointer forms dereference the stream, so it must not be null.
wxFilterInputStream* wxBZipClassFactory::NewStream(wxInputStream* stream) const
{
    return new wxBZipInputStream(*stream, false);
}

wxFilterOutputStream* wxBZipClassFactory::NewStream(wxOutputStream* stream) const
{
    return new wxBZipOutputStream(*stream, 4);
}

// Each list ends with nullptr; any other protocol type gets an empty list.
const wxChar* const* wxBZipClassFactory::GetProtocols(wxStreamProtocolType type) const
{
    static const wxChar* const protocols[] = {wxT("bzip"), wxT("bzip2"), nullptr};
    static const wxChar* const mimetypes[] = {wxT("application/x-bzip"), wxT("application/x-bzip-compressed-tar"),
                                              nullptr};
    static const wxChar* const encodings[] = {wxT("bzip"), wxT("bzip2"), nullptr};
    static const wxChar* const extensions[] = {wxT(".bz"), wxT(".bz2"), nullptr};
    static const wxChar* const empty[] = {nullptr};
    switch (type) {
    case wxSTREAM_PROTOCOL: return protocols;
    case wxSTREAM_MIMETYPE: return mimetypes;
    case wxSTREAM_ENCODING: return encodings;
    case wxSTREAM_FILEEXT: return extensions;
    default: return empty;
    }
}

// --- whole files ------------------------------------------------------------

namespace {

// Copies everything `in` yields into `out` through a fixed buffer. True when
// the input ended cleanly and every byte was taken. A read that yields
// nothing without an end mark ends the copy: as the end of a plain file
// (`zeroReadEnds`), or as a failure of a stream that must mark its end.
bool CopyAll(wxInputStream& in, wxOutputStream& out, bool zeroReadEnds,
             wxUint64 limit = std::numeric_limits<wxUint64>::max())
{
    std::vector<char> buf(kFileChunk);
    wxUint64 total = 0;
    for (;;) {
        in.Read(buf.data(), buf.size());
        const size_t n = in.LastRead();
        // The total is checked before writing, so the chunk that crosses the limit is never
        // written. Example: limit 100 and a first read of 150 bytes returns false at once.
        total += n;
        if (total > limit)
            return false;
        if (n > 0) {
            out.Write(buf.data(), n);
            if (out.LastWrite() != n || !out.IsOk())
                return false;
        }
        // The status is checked after the write so the last bytes, arriving together with EOF, are
        // kept.
        if (in.GetLastError() != wxSTREAM_NO_ERROR)
            return in.GetLastError() == wxSTREAM_EOF;
        if (n == 0)
            return zeroReadEnds;
    }
}

// The descriptors of the file streams below, opened close-on-exec; each
// stream owns its descriptor and closes it when it goes.
int OpenToRead(const wxString& path) { return fileutil::OpenFd(fileutil::ToUtf8(path), O_RDONLY).Release(); }
int OpenToWrite(const wxString& path)
{
    return fileutil::OpenFd(fileutil::ToUtf8(path), O_WRONLY | O_CREAT | O_TRUNC, 0666).Release();
}

// The file a compression writes, on a descriptor it owns: a write or close
// that fails keeps its errno, so the caller can tell a full disk from
// another fault.
class TargetStream : public wxOutputStream {
public:
    explicit TargetStream(const wxString& path)
        : m_fd(fileutil::OpenFd(fileutil::ToUtf8(path), O_WRONLY | O_CREAT | O_TRUNC, 0666))
    {
        if (!m_fd)
            Failed(errno);
    }
    int Error() const { return m_error; }
    // The descriptor is released before close so UniqueFd does not close it again; a later Close
    // only reports the status.
    bool Close() override
    {
        if (m_fd && ::close(m_fd.Release()) != 0)
            Failed(errno);
        return IsOk();
    }

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        // errno is cleared so a failed write that sets no errno is reported as EIO.
        errno = 0;
        if (fileutil::WriteAll(m_fd.Get(), std::string_view(static_cast<const char*>(buffer), size)))
            return size;
        Failed(errno != 0 ? errno : EIO);
        return 0;
    }

private:
    void Failed(int error)
    {
        if (m_error == 0)
            m_error = error;
        m_lasterror = wxSTREAM_WRITE_ERROR;
    }

    fileutil::UniqueFd m_fd;
    int m_error = 0;
};

} // namespace

// The compression factor is 9. bz.Close writes the end of the bzip2 stream into out before out
// itself is closed; the first write or close error of out is kept in m_writeError. On any failure
// the target is removed, so no partial file remains.
bool CBZip::Compress(const wxString& source, const wxString& target)
{
    m_writeError = 0;
    wxFileInputStream in(OpenToRead(source));
    if (!in.IsOk())
        return false;
    bool ok = true;
    {
        TargetStream out(target);
        if (!out.IsOk()) {
            m_writeError = out.Error();
            return false;
        }
        {
            wxBZipOutputStream bz(out, 9);
            ok = CopyAll(in, bz, true);
            ok = ok && bz.Close();
        }
        ok = ok && out.IsOk() && out.Close();
        m_writeError = out.Error();
    }
    if (!ok)
        wxRemoveFile(target);
    return ok;
}

// zeroReadEnds is false because the bzip stream marks its end with EOF or an error; more than
// limit uncompressed bytes fails and removes the target.
bool CBZip::Decompress(const wxString& source, const wxString& target, wxUint64 limit)
{
    wxFileInputStream in(OpenToRead(source));
    if (!in.IsOk())
        return false;
    bool ok = true;
    {
        wxFileOutputStream out(OpenToWrite(target));
        if (!out.IsOk())
            return false;
        {
            wxBZipInputStream bz(in, false);
            ok = CopyAll(bz, out, false, limit);
        }
        ok = ok && out.IsOk() && out.Close();
    }
    if (!ok)
        wxRemoveFile(target);
    return ok;
}

bool CBZip::DecompressedSize(const wxString& source, wxUint64 limit, wxUint64& size)
{
    return Examine(source, limit, size) == Check::kWhole;
}

// Decompresses into a scratch buffer and only counts bytes: kUnreadable when the source cannot be
// opened, its length cannot be had or the parent read failed; kOverLimit past limit; kCorrupt on
// bad or cut-off data; kWhole on a clean end, with `trailing` set to the file's length minus
// StreamBytes().
CBZip::Check CBZip::Examine(const wxString& source, wxUint64 limit, wxUint64& size, wxUint64* trailing)
{
    size = 0;
    wxFileInputStream in(OpenToRead(source));
    if (!in.IsOk())
        return Check::kUnreadable;
    wxBZipInputStream bz(in, false);
    std::vector<char> buf(kFileChunk);
    for (;;) {
        // Never more than one byte past the limit is uncompressed.
        const wxUint64 left = limit - size;
        // Example: limit 100 with size 90 gives left 10, so at most 11 bytes are asked for; 11
        // arriving makes size 101, which is over the limit.
        bz.Read(buf.data(), left < buf.size() ? static_cast<size_t>(left) + 1 : buf.size());
        size += bz.LastRead();
        if (size > limit)
            return Check::kOverLimit;
        const wxStreamError error = bz.GetLastError();
        if (error == wxSTREAM_EOF) {
            if (trailing) {
                const wxFileOffset length = in.GetLength();
                if (length == wxInvalidOffset)
                    return Check::kUnreadable;
                *trailing = static_cast<wxUint64>(length) - bz.StreamBytes();
            }
            return Check::kWhole;
        }
        if (error != wxSTREAM_NO_ERROR)
            return bz.ParentFailed() ? Check::kUnreadable : Check::kCorrupt;
        // A read that yields nothing and reports no status cannot make progress.
        if (bz.LastRead() == 0)
            return Check::kCorrupt;
    }
}
