// Typed binary archive: the record stream in which every private data file
// ("xsubacc.dat", "xmailbot.dat", "xfile.dat", "fetchmail.dat", ...) is
// written and read.
//
// Byte format (all integers big-endian):
//   u32 header length N (in 16-bit units), N x u16 header text, u32 version,
//   then tagged items, each a tag byte followed by its payload.
// Texts are stored as their 8-bit (UTF-8) form, one 16-bit unit per byte,
// the byte sign-extended (0xE9 -> FF E9); the reader keeps the low byte.
//
// An archive is either storing or loading, never both. Only the first error
// counts: it sets the status (-1 end of input, -2 anything else), keeps its
// message and is logged once; after it every write and read is refused.
//
// Saving a private file atomically: write the items into memory and hand
// the bytes to fileutil::WriteFileAtomic, which is what SaveArchiveFile()
// below does:
//
//     bool ok = SaveArchiveFile(path, 0600, [&](wxArchive& a) {
//         a.WriteUint32(count);
//         for (auto& e : entries) { a.WriteString(e.name); a.WriteBool(e.on); }
//     });
//
// and LoadArchiveFile() reads a file whole and runs the reader over it:
//
//     if (LoadArchiveFile(path, [&](wxArchive& a) { ... a.ReadUint32(n) ... }))
//
// By hand: build `wxArchive a(memoryOutputStream, 1, wxEmptyString)`, check
// `a.IsOk()` after the last item, then write ArchiveBytes(memoryOutputStream).
#pragma once

#include <functional>
#include <string>

#include <wx/arrstr.h>
#include <wx/buffer.h>
#include <wx/defs.h>
#include <wx/mstream.h>
#include <wx/stream.h>
#include <wx/string.h>

// What the reading constructor found: the version and header of the stream,
// and whether EnterObject/LeaveObject had to pass over unread items.
struct wxArchiveStatus {
    wxUint32 m_version = 0;
    wxString m_header;
    bool m_skipped = false;
};

class wxArchive {
public:
    // Reading archive: reads the header and version at once. An expected
    // version of 0 and an empty expected header accept any stream.
    wxArchive(wxInputStream& stream, wxUint32 version = 0, const wxString& header = wxEmptyString);
    // Writing archive: writes the header and version at once.
    wxArchive(wxOutputStream& stream, wxUint32 version = 1, const wxString& header = wxEmptyString);
    // Releases the archive's own streams; the caller's stream is neither
    // flushed nor closed.
    virtual ~wxArchive();

    wxArchive(const wxArchive&) = delete;
    wxArchive& operator=(const wxArchive&) = delete;

    // Status 0 and the stream in use reports no error.
    bool IsOk() const;
    bool IsStoring() const { return m_storing; }
    // Reading archive: the input has reported its end. Always false when
    // storing.
    bool Eof() const;

    // Records an error when none is recorded yet and `value` is not 0.
    // Returns the status.
    int LogError(int value, int code, const wxString& arg1 = wxEmptyString, const wxString& arg2 = wxEmptyString);

    int GetStatus() const { return m_status; }
    const wxString& GetErrorMessage() const { return m_errorMsg; }
    wxUint32 GetVersion() const { return m_version; }
    const wxString& GetHeader() const { return m_header; }
    const wxArchiveStatus& GetArchiveStatus() const { return m_archiveStatus; }

    // Typed writes: tag then payload; each returns IsOk().
    bool WriteChar(wxUint8 value);
    bool WriteUint16(wxUint16 value);
    bool WriteUint32(wxUint32 value);
    bool WriteUint64(wxUint64 value);
    bool WriteInt(int value);
    bool WriteDouble(double value);
    bool WriteBool(bool value);
    bool WriteString(const wxString& value);
    // The bytes of a C string, as they stand.
    bool WriteString(const char* value);
    bool WriteArrayString(const wxArrayString& value);
    // Writes the block's current data length and its bytes.
    bool WriteRecord(const wxMemoryBuffer& buffer);

    // Typed reads: true only when an item of the wanted type was read
    // completely; otherwise the output is left unchanged. A read that meets
    // a level mark ("<" or ">") returns false and keeps the mark for
    // EnterObject or LeaveObject; a further read before they take it is an
    // error.
    bool ReadChar(wxUint8& value);
    bool ReadUint16(wxUint16& value);
    bool ReadUint32(wxUint32& value);
    bool ReadUint64(wxUint64& value);
    bool ReadInt(int& value);
    bool ReadDouble(double& value);
    bool ReadBool(bool& value);
    bool ReadString(wxString& value);
    bool ReadArrayString(wxArrayString& value);
    // Fills the block and sets its data length; an empty record leaves the
    // block untouched. True as soon as the tag matched.
    bool ReadRecord(wxMemoryBuffer& buffer);

    // Nested object levels ("<" and ">" items).
    bool EnterObject();
    bool LeaveObject();

    virtual wxArchive& operator<<(wxUint8 value);
    virtual wxArchive& operator<<(wxUint16 value);
    virtual wxArchive& operator<<(wxUint32 value);
    virtual wxArchive& operator<<(wxUint64 value);
    virtual wxArchive& operator<<(int value);
    virtual wxArchive& operator<<(const wxString& value);
    virtual wxArchive& operator<<(const wxArrayString& value);
    virtual wxArchive& operator<<(const char* value);
    virtual wxArchive& operator<<(bool value);
    virtual wxArchive& operator<<(double value);

    virtual wxArchive& operator>>(wxUint8& value);
    virtual wxArchive& operator>>(wxUint16& value);
    virtual wxArchive& operator>>(wxUint32& value);
    virtual wxArchive& operator>>(wxUint64& value);
    virtual wxArchive& operator>>(int& value);
    virtual wxArchive& operator>>(wxString& value);
    virtual wxArchive& operator>>(wxArrayString& value);
    virtual wxArchive& operator>>(bool& value);
    virtual wxArchive& operator>>(double& value);

private:
    bool CanStore();
    bool CanLoad();

    // Raw fields.
    void PutBytes(const void* data, size_t size);
    void PutUint8(wxUint8 v) { PutBytes(&v, 1); }
    void PutUint16(wxUint16 v);
    void PutUint32(wxUint32 v);
    void PutUint64(wxUint64 v);
    void PutText(const std::string& bytes);
    void GetBytes(void* data, size_t size);
    wxUint8 GetUint8();
    wxUint16 GetUint16();
    wxUint32 GetUint32();
    wxUint64 GetUint64();
    // Reads a text payload; false when the archive stopped being OK.
    bool GetText(std::string& bytes);

    bool BeginWrite(wxUint8 tag);
    bool BeginRead(wxUint8 tag);
    bool ReadIntPayload(int& value);
    void SkipItem(wxUint8 tag);
    wxUint8 ReadTag();

    int m_status = 0;
    wxString m_errorMsg;
    wxString m_header;
    wxUint32 m_version = 0;
    bool m_opened = false;
    bool m_storing = false;
    wxOutputStream* m_odstr;
    wxInputStream* m_idstr;
    wxMemoryOutputStream* m_ownOut = nullptr;
    wxMemoryInputStream* m_ownIn = nullptr;
    int m_level = 0;
    bool m_shortRead = false; // a raw read came up short
    bool m_haveBoundary = false;
    wxUint8 m_boundary = 0;
    wxArchiveStatus m_archiveStatus;
};

// The bytes written so far into a memory output stream.
std::string ArchiveBytes(const wxMemoryOutputStream& stream);

// Writes a private data file atomically: runs `write` on an archive
// (version 1, empty header) over memory and, when the archive is still OK
// afterwards, replaces `path` through fileutil::WriteFileAtomic with `mode`.
// On any failure the old file stays as it was and false is returned; so
// also when the file exists and cannot be read (storeguard::MaySave).
bool SaveArchiveFile(const wxString& path, int mode, const std::function<void(wxArchive&)>& write);

// Reads a private data file whole and runs `read` on an archive (version 0,
// empty header: nothing checked) over its bytes. Returns false, without
// calling `read`, when the file cannot be read (for example when it does
// not exist); the reader checks the archive itself. A file that exists and
// cannot be read is said once and is not saved over (storeguard::LoadRefused).
bool LoadArchiveFile(const wxString& path, const std::function<void(wxArchive&)>& read);

// The head of the stores that carry a version of their own: a magic number,
// the store's version and the count of records. False when the magic number
// is missing or differs; version and count are then left as they were.
bool ReadStoreHead(wxArchive& archive, wxUint32 magic, wxUint32& version, wxUint32& count);
