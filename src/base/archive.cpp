/*
 * Reads and writes a tagged binary format over wx streams. Each value is a one-byte type tag
 * followed by a big-endian payload. Texts are a 32-bit count followed by one 16-bit unit per UTF-8
 * byte, doubles are 80-bit extended numbers, and the '<' and '>' tags enclose nested objects. Each
 * wxArchive is fixed at construction as either storing or loading, and its stream begins with an
 * untagged header text and a 32-bit version. Errors stick: the first LogError sets m_status and
 * closes the archive, and every later Put or Get checks CanStore or CanLoad and does nothing. A
 * read that meets a level mark parks it for EnterObject or LeaveObject, which skip the items they
 * do not expect and record that they did so in the status. SaveArchiveFile and LoadArchiveFile
 * handle a whole file in memory.
 */
#include "base/archive.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <wx/log.h>

#include "base/fileutil.h"
#include "base/storeguard.h"

namespace {

// These letters are the bytes on disk; changing one makes files already written unreadable.
enum : wxUint8 {
    TAG_CHAR = 'c',
    TAG_UINT16 = 'w',
    TAG_UINT32 = 'l',
    TAG_UINT64 = 'q',
    TAG_INT = 'i',
    TAG_DOUBLE = 'd',
    TAG_BOOL = 'b',
    TAG_STRING = 's',
    TAG_ARRSTRING = 'a',
    TAG_RECORD = 'r',
    TAG_ENTER = '<',
    TAG_LEAVE = '>',
};

// Message codes.
enum {
    ERR_WRONGHEADER = 0,
    ERR_WRONGVERSION = 1,
    ERR_BADINSTREAM = 2,
    ERR_BADOUTSTREAM = 3,
    ERR_NOWRITEHEADER = 4,
    ERR_NOHEADER = 5,
    ERR_NOVERSION = 6,
    ERR_READINWRITE = 7,
    ERR_WRITEINREAD = 8,
    ERR_EOF = 9,
    ERR_WRONGTYPE = 10,
    ERR_MEMORY = 11,
    ERR_RECORDSIZE = 12,
    ERR_INTREAD = 13,
    ERR_INTWRITE = 14,
    ERR_ILLEGALLEAVE = 15,
    ERR_UNKNOWNHEADER = 16,
    ERR_LEVELBELOWZERO = 17,
};

// Raw byte blocks are read in pieces of this size, so that a corrupt length
// never reserves more memory than the input really holds.
constexpr size_t kRecordChunk = 64 * 1024;

// Known value tags have names. Other bytes from 0x30 to 0x7F show as the character itself, so
// TAG_INT shows as "i", and anything else shows in hex, such as "0x00" for the zero that a missing
// tag reads as at the end of the input.
wxString TypeName(wxUint8 tag)
{
    switch (tag) {
    case TAG_CHAR: return "8bits uint";
    case TAG_UINT16: return "16bits uint";
    case TAG_UINT32: return "32bits uint";
    case TAG_UINT64: return "64bits uint";
    case TAG_DOUBLE: return "double";
    case TAG_BOOL: return "bool";
    case TAG_STRING: return "string";
    case TAG_RECORD: return "data record";
    default: break;
    }
    if (tag >= 0x30 && tag <= 0x7F)
        return wxString(static_cast<wxChar>(tag), 1);
    return wxString::Format("0x%02X", static_cast<unsigned>(tag));
}

// a and b fill the placeholders of each text; an unknown code gives "Archive error N".
wxString Message(int code, const wxString& a, const wxString& b)
{
    switch (code) {
    case ERR_WRONGHEADER: return "Wrong header in start of stream, expected header '" + a + " and got '" + b + "'";
    case ERR_WRONGVERSION: return "Invalid version in stream, got v" + a + " but expected v" + b + " or higher";
    case ERR_BADINSTREAM: return "Bad input stream";
    case ERR_BADOUTSTREAM: return "Bad output stream";
    case ERR_NOWRITEHEADER: return "Cannot write version and/or header information to stream";
    case ERR_NOHEADER: return "No valid header found in stream but expected header '" + a + "'";
    case ERR_NOVERSION: return "No version information found in stream";
    case ERR_READINWRITE: return "Cannot write while in read mode!";
    case ERR_WRITEINREAD: return "Cannot read while in write mode!";
    case ERR_EOF: return "End of stream error while reading!";
    case ERR_WRONGTYPE: return "Expected chunk item of type '" + a + "' but got type '" + b + "'";
    case ERR_MEMORY: return "Memory allocation error. Cannot allocate " + a + " bytes";
    case ERR_RECORDSIZE: return "Record to read is 0 bytes or larger then expected (does not fit maxcount)";
    case ERR_INTREAD: return "Cannot read back 'int' value because it's of unknown size (need 1, 2, 4 or 8)";
    case ERR_INTWRITE: return "Cannot save 'int' value because it's of unknown size (need 1, 2, 4 or 8)";
    case ERR_ILLEGALLEAVE: return "Sync Error: Illegal LeaveObject() header encountered, expected EnterObject()";
    case ERR_UNKNOWNHEADER: return "Unknown '" + a + "' header in stream";
    case ERR_LEVELBELOWZERO: return "Sync Error: Level dropped below 0, too much LeaveObject() calls ?";
    default: return wxString::Format("Archive error %d", code);
    }
}

std::string ToBytes(const wxString& s) { return std::string(s.utf8_str()); }

// Texts were written as UTF-8; bytes that are not valid UTF-8 (a file
// written elsewhere) are taken one character per byte rather than lost.
wxString FromBytes(const std::string& bytes)
{
    if (bytes.empty())
        return wxString();
    wxString s = wxString::FromUTF8(bytes.data(), bytes.size());
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, and that empty result
    // triggers the Latin-1 fallback.
    if (s.empty())
        s = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return s;
}

// IEEE 754 80-bit extended precision, most significant byte first.
void DoubleToExtended(double value, unsigned char out[10])
{
    wxUint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    const unsigned sign = static_cast<unsigned>(bits >> 63);
    const int exp = static_cast<int>((bits >> 52) & 0x7FF);
    wxUint64 frac = bits & ((wxUint64(1) << 52) - 1);
    unsigned expOut = 0;
    wxUint64 mant = 0;
    // The exponent is all ones, and the explicit integer bit is set above the fraction, which
    // moves to the top 63 bits.
    if (exp == 0x7FF) { // infinity or NaN
        expOut = 0x7FFF;
        mant = (wxUint64(1) << 63) | (frac << 11);
    } else if (exp == 0) {
        // The fraction is shifted left until bit 52, the place of the hidden bit, is set, with the
        // exponent lowered by one for each shift. A zero keeps exponent and mantissa 0, so only
        // its sign bit can be set.
        if (frac != 0) { // subnormal: normalise
            int e = 1 - 1023;
            while (!(frac & (wxUint64(1) << 52))) {
                frac <<= 1;
                --e;
            }
            expOut = static_cast<unsigned>(e + 16383);
            mant = frac << 11;
        }
    } else {
        // Rebiased from 1023 to 16383 with the integer bit made explicit. For example 1.0 has
        // exponent 1023, which becomes 0x3FFF, and a mantissa of only the top bit, so the bytes
        // are 3F FF 80 00 00 00 00 00 00 00.
        expOut = static_cast<unsigned>(exp - 1023 + 16383);
        mant = (wxUint64(1) << 63) | (frac << 11);
    }
    // The sign takes the top bit of the 16-bit exponent word.
    expOut |= sign << 15;
    out[0] = static_cast<unsigned char>(expOut >> 8);
    out[1] = static_cast<unsigned char>(expOut);
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<unsigned char>(mant >> (56 - 8 * i));
}

// The mantissa holds the explicit integer bit, so the value is mant * 2^(exp - 16383 - 63); 3F FF
// 80 00 ... gives 2^63 * 2^-63 = 1.0. Converting the 64-bit mantissa to double rounds it to 53
// bits, and ldexp turns a result outside the double range into 0 or infinity.
double ExtendedToDouble(const unsigned char in[10])
{
    const unsigned se = (unsigned(in[0]) << 8) | in[1];
    const bool negative = (se & 0x8000) != 0;
    const int exp = static_cast<int>(se & 0x7FFF);
    wxUint64 mant = 0;
    for (int i = 0; i < 8; ++i)
        mant = (mant << 8) | in[2 + i];
    double value;
    if (exp == 0 && mant == 0)
        value = 0.0;
    else if (exp == 0x7FFF)
        value = (mant << 1) == 0 ? HUGE_VAL : std::nan("");
    else
        value = std::ldexp(static_cast<double>(mant), exp - 16383 - 63);
    return negative ? -value : value;
}

} // namespace

// --- construction -----------------------------------------------------------

wxArchive::wxArchive(wxInputStream& stream, wxUint32 version, const wxString& header)
    : m_odstr(nullptr), m_idstr(&stream)
{
    // In load mode the archive owns an empty output stream, so that both stream pointers are set
    // in either mode.
    m_ownOut = new wxMemoryOutputStream();
    m_odstr = m_ownOut;
    m_storing = false;
    m_opened = false;
    m_level = 0;
    m_haveBoundary = false;
    // A bad stream leaves the archive closed with status -2, and every later read does nothing.
    if (!stream.IsOk()) {
        LogError(-2, ERR_BADINSTREAM);
        return;
    }
    m_status = 0;
    m_opened = true;

    std::string got;
    // The header is read as a plain text with no tag; a failed read is reported as a missing
    // header.
    GetText(got);
    if (!IsOk()) {
        LogError(-2, ERR_NOHEADER, header);
        return;
    }
    const wxString gotHeader = FromBytes(got);
    // An empty expected header accepts any header in the file. m_header keeps the expected header,
    // not the one read, so in that case it stays empty.
    if (!header.empty() && header != gotHeader) {
        LogError(-2, ERR_WRONGHEADER, header, gotHeader);
        return;
    }
    m_header = header;
    const wxUint32 gotVersion = GetUint32();
    if (!IsOk()) {
        LogError(-2, ERR_NOVERSION);
        return;
    }
    // A zero version accepts any file. Otherwise only newer files are refused: with 2 expected, a
    // file of version 3 fails and a file of version 1 loads with m_version 1.
    if (version != 0 && gotVersion > version) {
        LogError(-2, ERR_WRONGVERSION, wxString::Format("%u", version), wxString::Format("%u", gotVersion));
        return;
    }
    m_version = gotVersion;
    m_archiveStatus = wxArchiveStatus{m_version, m_header, false};
}

wxArchive::wxArchive(wxOutputStream& stream, wxUint32 version, const wxString& header)
    : m_odstr(&stream), m_idstr(nullptr)
{
    // The mirror of the load case: an owned empty input stream keeps m_idstr set while storing.
    m_ownIn = new wxMemoryInputStream(nullptr, 0);
    m_idstr = m_ownIn;
    m_header = header;
    m_version = version;
    m_storing = true;
    m_opened = false;
    m_level = 0;
    if (!stream.IsOk()) {
        LogError(-2, ERR_BADOUTSTREAM);
        return;
    }
    m_status = 0;
    m_opened = true;
    // Written untagged, so the typed readers cannot read them; only the loading constructor reads
    // them back.
    PutText(ToBytes(header));
    PutUint32(version);
    m_archiveStatus = wxArchiveStatus{m_version, m_header, false};
    if (!IsOk())
        LogError(-2, ERR_NOWRITEHEADER);
}

// Only the two owned placeholder streams are deleted; the caller's stream stays the caller's.
wxArchive::~wxArchive()
{
    delete m_ownOut;
    delete m_ownIn;
}

// --- state ------------------------------------------------------------------

bool wxArchive::IsOk() const
{
    // While loading, a short read counts as a failure even when the stream itself still reports
    // ok.
    if (m_status != 0)
        return false;
    return m_storing ? m_odstr->IsOk() : (m_idstr->IsOk() && !m_shortRead);
}

bool wxArchive::Eof() const { return !m_storing && (m_shortRead || m_idstr->Eof()); }

// The first error wins: later calls, and any call with a zero value, leave the status and the
// message as they are. -1 marks the end of the input and -2 any other error. Clearing m_opened
// stops every later CanStore and CanLoad.
int wxArchive::LogError(int value, int code, const wxString& arg1, const wxString& arg2)
{
    if (m_status != 0 || value == 0)
        return m_status;
    m_opened = false;
    m_status = value;
    m_errorMsg = Message(code, arg1, arg2);
    wxLogError("%s", m_errorMsg);
    return m_status;
}

bool wxArchive::CanStore()
{
    if (!m_storing) {
        LogError(-2, ERR_READINWRITE);
        return false;
    }
    return m_opened && m_status == 0;
}

// Reading at the end of the input is an error with status -1, so the archive stops being ok from
// then on.
bool wxArchive::CanLoad()
{
    if (m_storing) {
        LogError(-2, ERR_WRITEINREAD);
        return false;
    }
    if (!m_opened)
        return false;
    if (Eof()) {
        LogError(-1, ERR_EOF);
        return false;
    }
    return m_status == 0;
}

// --- raw fields -------------------------------------------------------------

void wxArchive::PutBytes(const void* data, size_t size)
{
    if (CanStore())
        m_odstr->Write(data, size);
}

void wxArchive::PutUint16(wxUint16 v)
{
    // Big-endian order: 0x1234 is written as 12 34.
    const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    PutBytes(b, 2);
}

void wxArchive::PutUint32(wxUint32 v)
{
    unsigned char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    PutBytes(b, 4);
}

void wxArchive::PutUint64(wxUint64 v)
{
    unsigned char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
    PutBytes(b, 8);
}

void wxArchive::PutText(const std::string& bytes)
{
    // The count is in bytes, and each byte then takes two. "é" is C3 A9 in UTF-8, so it is stored
    // as count 2 followed by the units FF C3 and FF A9; GetText keeps the low byte of each unit
    // and gets C3 A9 back.
    PutUint32(static_cast<wxUint32>(bytes.size()));
    for (char c : bytes) // sign extension: 0x80-0xFF become 0xFF80-0xFFFF
        PutUint16(static_cast<wxUint16>(static_cast<wxInt16>(static_cast<signed char>(c))));
}

void wxArchive::GetBytes(void* data, size_t size)
{
    std::memset(data, 0, size); // what a short read leaves out reads as zero
    if (CanLoad()) {
        // Some streams (memory) flag their end only at the next read: a
        // short read counts as the end of the input here, whatever the
        // stream.
        m_idstr->Read(data, size);
        if (m_idstr->LastRead() < size)
            m_shortRead = true;
    }
}

// GetBytes zeroes the byte first, so a failed read returns 0.
wxUint8 wxArchive::GetUint8()
{
    wxUint8 b;
    GetBytes(&b, 1);
    return b;
}

wxUint16 wxArchive::GetUint16()
{
    unsigned char b[2];
    GetBytes(b, 2);
    return static_cast<wxUint16>((b[0] << 8) | b[1]);
}

wxUint32 wxArchive::GetUint32()
{
    unsigned char b[4];
    GetBytes(b, 4);
    return (wxUint32(b[0]) << 24) | (wxUint32(b[1]) << 16) | (wxUint32(b[2]) << 8) | b[3];
}

wxUint64 wxArchive::GetUint64()
{
    unsigned char b[8];
    GetBytes(b, 8);
    wxUint64 v = 0;
    for (unsigned char c : b)
        v = (v << 8) | c;
    return v;
}

bool wxArchive::GetText(std::string& bytes)
{
    const wxUint32 count = GetUint32();
    // A damaged count ends the loop at the first unit that cannot be read.
    if (!IsOk())
        return false;
    std::string out;
    // No reservation for `count`: the text grows only as units really arrive.
    for (wxUint32 i = 0; i < count; ++i) {
        const wxUint16 unit = GetUint16();
        if (!IsOk())
            return false;
        out.push_back(static_cast<char>(unit & 0xFF));
    }
    // The caller's text is replaced only when every unit has arrived; a failure leaves it
    // unchanged.
    bytes.swap(out);
    return true;
}

// --- typed writes -----------------------------------------------------------

bool wxArchive::BeginWrite(wxUint8 tag)
{
    if (!CanStore())
        return false;
    PutUint8(tag);
    return true;
}

bool wxArchive::WriteChar(wxUint8 value)
{
    if (BeginWrite(TAG_CHAR))
        PutUint8(value);
    // Reports the archive's state, so an error from an earlier field also makes this write return
    // false.
    return IsOk();
}

bool wxArchive::WriteUint16(wxUint16 value)
{
    if (BeginWrite(TAG_UINT16))
        PutUint16(value);
    return IsOk();
}

bool wxArchive::WriteUint32(wxUint32 value)
{
    if (BeginWrite(TAG_UINT32))
        PutUint32(value);
    return IsOk();
}

bool wxArchive::WriteUint64(wxUint64 value)
{
    if (BeginWrite(TAG_UINT64))
        PutUint64(value);
    return IsOk();
}

bool wxArchive::WriteInt(int value)
{
    if (BeginWrite(TAG_INT)) {
        // An int is always written as the size byte 4 followed by 32 bits, so -1 is stored as 04
        // FF FF FF FF; ReadIntPayload also accepts the sizes 1, 2 and 8.
        PutUint8(4);
        PutUint32(static_cast<wxUint32>(value));
    }
    return IsOk();
}

bool wxArchive::WriteDouble(double value)
{
    if (BeginWrite(TAG_DOUBLE)) {
        unsigned char b[10];
        DoubleToExtended(value, b);
        PutBytes(b, sizeof b);
    }
    return IsOk();
}

bool wxArchive::WriteBool(bool value)
{
    if (BeginWrite(TAG_BOOL))
        PutUint8(value ? 1 : 0);
    return IsOk();
}

bool wxArchive::WriteString(const wxString& value)
{
    if (BeginWrite(TAG_STRING))
        PutText(ToBytes(value));
    return IsOk();
}

bool wxArchive::WriteString(const char* value)
{
    // A null pointer is written as the empty text.
    if (BeginWrite(TAG_STRING))
        PutText(value ? std::string(value) : std::string());
    return IsOk();
}

bool wxArchive::WriteArrayString(const wxArrayString& value)
{
    if (BeginWrite(TAG_ARRSTRING)) {
        // The count and texts have no tags of their own; only the array as a whole is tagged.
        PutUint32(static_cast<wxUint32>(value.GetCount()));
        for (const wxString& s : value)
            PutText(ToBytes(s));
    }
    return IsOk();
}

bool wxArchive::WriteRecord(const wxMemoryBuffer& buffer)
{
    if (BeginWrite(TAG_RECORD)) {
        const size_t len = buffer.GetDataLen();
        // The length is stored as 32 bits, and a zero-length record has no payload bytes.
        PutUint32(static_cast<wxUint32>(len));
        if (len > 0)
            PutBytes(buffer.GetData(), len);
    }
    return IsOk();
}

// --- typed reads ------------------------------------------------------------

wxUint8 wxArchive::ReadTag() { return GetUint8(); }

// On a mismatch the tag has already been consumed, so the stream cannot step back to it. Every
// typed read that returns false leaves its target unchanged.
bool wxArchive::BeginRead(wxUint8 tag)
{
    if (!CanLoad())
        return false;
    // The first read that meets a level mark leaves it for EnterObject or
    // LeaveObject; reading on past it is a reader out of step with the file
    // (a damaged count, for one), and that is an error, so that a loop over
    // records ends there instead of reading nothing forever.
    if (m_haveBoundary) {
        LogError(-2, ERR_WRONGTYPE, TypeName(tag), TypeName(m_boundary));
        return false;
    }
    // At the end of the input the missing tag reads as 0x00 and is reported
    // as a wrong type.
    const wxUint8 got = ReadTag();
    if (got == TAG_ENTER || got == TAG_LEAVE) {
        m_haveBoundary = true;
        m_boundary = got;
        return false;
    }
    // ReadInt on a stored text, for example, expects 'i' and gets 's', which gives "Expected chunk
    // item of type 'i' but got type 'string'".
    if (got != tag) {
        LogError(-2, ERR_WRONGTYPE, TypeName(tag), TypeName(got));
        return false;
    }
    return true;
}

bool wxArchive::ReadChar(wxUint8& value)
{
    if (!BeginRead(TAG_CHAR))
        return false;
    const wxUint8 v = GetUint8();
    if (!IsOk())
        return false;
    value = v;
    return true;
}

bool wxArchive::ReadUint16(wxUint16& value)
{
    if (!BeginRead(TAG_UINT16))
        return false;
    const wxUint16 v = GetUint16();
    if (!IsOk())
        return false;
    value = v;
    return true;
}

bool wxArchive::ReadUint32(wxUint32& value)
{
    if (!BeginRead(TAG_UINT32))
        return false;
    const wxUint32 v = GetUint32();
    if (!IsOk())
        return false;
    value = v;
    return true;
}

bool wxArchive::ReadUint64(wxUint64& value)
{
    if (!BeginRead(TAG_UINT64))
        return false;
    const wxUint64 v = GetUint64();
    if (!IsOk())
        return false;
    value = v;
    return true;
}

bool wxArchive::ReadIntPayload(int& value)
{
    const wxUint8 size = GetUint8();
    if (!IsOk())
        return false;
    wxUint32 v;
    switch (size) {
    case 1: v = GetUint8(); break;
    case 2: v = GetUint16(); break; // zero-extended: FF FF is 65535
    case 4: v = GetUint32(); break;
    case 8: v = static_cast<wxUint32>(GetUint64()); break; // low 32 bits
    // Any other size byte, 3 for example, is an error because the width of the value is unknown.
    default: LogError(-2, ERR_INTREAD); return false;
    }
    if (!IsOk())
        return false;
    // The 4-byte value FF FF FF FF reads back as -1.
    value = static_cast<int>(v);
    return true;
}

bool wxArchive::ReadInt(int& value)
{
    if (!BeginRead(TAG_INT))
        return false;
    return ReadIntPayload(value);
}

bool wxArchive::ReadDouble(double& value)
{
    if (!BeginRead(TAG_DOUBLE))
        return false;
    unsigned char b[10];
    GetBytes(b, sizeof b);
    if (!IsOk())
        return false;
    value = ExtendedToDouble(b);
    return true;
}

bool wxArchive::ReadBool(bool& value)
{
    if (!BeginRead(TAG_BOOL))
        return false;
    const wxUint8 v = GetUint8();
    if (!IsOk())
        return false;
    value = v != 0;
    return true;
}

bool wxArchive::ReadString(wxString& value)
{
    if (!BeginRead(TAG_STRING))
        return false;
    std::string bytes;
    if (!GetText(bytes))
        return false;
    value = FromBytes(bytes);
    return true;
}

bool wxArchive::ReadArrayString(wxArrayString& value)
{
    if (!BeginRead(TAG_ARRSTRING))
        return false;
    const wxUint32 count = GetUint32();
    if (!IsOk())
        return false;
    wxArrayString out;
    // value is assigned only once every text has been read; a failure partway keeps the old array.
    for (wxUint32 i = 0; i < count; ++i) {
        std::string bytes;
        if (!GetText(bytes))
            return false;
        out.Add(FromBytes(bytes));
    }
    value = out;
    return true;
}

bool wxArchive::ReadRecord(wxMemoryBuffer& buffer)
{
    if (!BeginRead(TAG_RECORD))
        return false;
    const wxUint32 len = GetUint32();
    if (!IsOk())
        return false;
    if (len == 0)
        return true;
    // Read in pieces: the block grows only as bytes really arrive. A piece
    // that comes up short is the end of the input.
    std::vector<char> data;
    size_t left = len;
    while (left > 0) {
        // A length of 150000 is read as pieces of 65536, 65536 and 18928 bytes.
        const size_t piece = left < kRecordChunk ? left : kRecordChunk;
        const size_t at = data.size();
        data.resize(at + piece);
        GetBytes(data.data() + at, piece);
        if (!IsOk())
            return false;
        left -= piece;
    }
    // The buffer is replaced only after all pieces have arrived.
    buffer.SetDataLen(0);
    buffer.AppendData(data.data(), data.size());
    return true;
}

// --- object levels ----------------------------------------------------------

void wxArchive::SkipItem(wxUint8 tag)
{
    // Consumes the payload of an item whose tag has already been read, using the layouts the
    // writers produce. An unknown tag is an error, because the size of its payload cannot be
    // known.
    switch (tag) {
    case TAG_CHAR:
    case TAG_BOOL: GetUint8(); break;
    case TAG_UINT16: GetUint16(); break;
    case TAG_UINT32: GetUint32(); break;
    case TAG_UINT64: GetUint64(); break;
    case TAG_INT: {
        int dummy;
        ReadIntPayload(dummy);
        break;
    }
    case TAG_DOUBLE: {
        unsigned char b[10];
        GetBytes(b, sizeof b);
        break;
    }
    case TAG_STRING: {
        std::string s;
        GetText(s);
        break;
    }
    case TAG_ARRSTRING: {
        const wxUint32 count = GetUint32();
        // Stops at the first failed text, so a damaged count does not drive the loop on.
        for (wxUint32 i = 0; i < count && IsOk(); ++i) {
            std::string s;
            GetText(s);
        }
        break;
    }
    case TAG_RECORD: {
        wxUint32 left = GetUint32();
        // A fixed piece on the stack: no allocation depends on the length read from the file.
        char piece[4096];
        while (left > 0 && IsOk()) {
            const size_t n = left < sizeof piece ? left : sizeof piece;
            GetBytes(piece, n);
            left -= static_cast<wxUint32>(n);
        }
        break;
    }
    // Level marks carry no payload; the callers count them.
    case TAG_ENTER:
    case TAG_LEAVE: break;
    default: LogError(-2, ERR_UNKNOWNHEADER, TypeName(tag)); break;
    }
}

// While storing, raises the level and writes '<'. While loading, a mark parked by a typed read is
// consumed first: '<' is the expected start and '>' is an error. Without a parked mark, items are
// skipped until the next '<', and any skip sets the status's skipped flag; a '>' met first means
// the current object ends before the expected one begins, which is an error.
bool wxArchive::EnterObject()
{
    if (m_storing) {
        if (CanStore()) {
            ++m_level;
            PutUint8(TAG_ENTER);
        }
        return IsOk();
    }
    if (!CanLoad())
        return IsOk();
    // The level is raised before any of the checks, even when entering then fails.
    ++m_level;
    if (m_haveBoundary) {
        const wxUint8 pending = m_boundary;
        m_haveBoundary = false;
        if (pending == TAG_ENTER)
            return IsOk();
        LogError(-2, ERR_ILLEGALLEAVE);
        return IsOk();
    }
    while (IsOk()) {
        const wxUint8 tag = ReadTag();
        if (!IsOk())
            break;
        if (tag == TAG_ENTER)
            break;
        m_archiveStatus.m_skipped = true;
        if (tag == TAG_LEAVE) {
            LogError(-2, ERR_ILLEGALLEAVE);
            break;
        }
        SkipItem(tag);
    }
    return IsOk();
}

bool wxArchive::LeaveObject()
{
    if (m_storing) {
        if (CanStore()) {
            if (m_level-- <= 0)
                LogError(-2, ERR_LEVELBELOWZERO);
            else
                PutUint8(TAG_LEAVE);
        }
        return IsOk();
    }
    if (!CanLoad())
        return IsOk();
    if (m_level-- <= 0) {
        LogError(-2, ERR_LEVELBELOWZERO);
        return IsOk();
    }
    // Starts with the object being left. A parked '<' adds a nested object that must be skipped as
    // well. A parked '>' is this object's own end, which brings the count to 0, so nothing more is
    // read.
    int open = 1;
    if (m_haveBoundary) {
        m_haveBoundary = false;
        open += (m_boundary == TAG_ENTER) ? 1 : -1;
    }
    int tagsRead = 0;
    while (open > 0 && IsOk()) {
        const wxUint8 tag = ReadTag();
        if (!IsOk())
            break;
        // The first tag read should be this object's own '>', so a second tag means something was
        // skipped. An unread int followed by '>' sets the flag when the '>' is read.
        if (++tagsRead >= 2)
            m_archiveStatus.m_skipped = true;
        if (tag == TAG_ENTER)
            ++open;
        else if (tag == TAG_LEAVE)
            --open;
        else
            SkipItem(tag);
    }
    return IsOk();
}

// --- operators --------------------------------------------------------------

wxArchive& wxArchive::operator<<(wxUint8 value)
{
    // Each operator drops the result of its write or read; after a chain, callers check IsOk. A
    // failed read leaves its target unchanged.
    WriteChar(value);
    return *this;
}
wxArchive& wxArchive::operator<<(wxUint16 value)
{
    WriteUint16(value);
    return *this;
}
wxArchive& wxArchive::operator<<(wxUint32 value)
{
    WriteUint32(value);
    return *this;
}
wxArchive& wxArchive::operator<<(wxUint64 value)
{
    WriteUint64(value);
    return *this;
}
wxArchive& wxArchive::operator<<(int value)
{
    WriteInt(value);
    return *this;
}
wxArchive& wxArchive::operator<<(const wxString& value)
{
    WriteString(value);
    return *this;
}
wxArchive& wxArchive::operator<<(const wxArrayString& value)
{
    WriteArrayString(value);
    return *this;
}
wxArchive& wxArchive::operator<<(const char* value)
{
    WriteString(value);
    return *this;
}
wxArchive& wxArchive::operator<<(bool value)
{
    WriteBool(value);
    return *this;
}
wxArchive& wxArchive::operator<<(double value)
{
    WriteDouble(value);
    return *this;
}

wxArchive& wxArchive::operator>>(wxUint8& value)
{
    ReadChar(value);
    return *this;
}
wxArchive& wxArchive::operator>>(wxUint16& value)
{
    ReadUint16(value);
    return *this;
}
wxArchive& wxArchive::operator>>(wxUint32& value)
{
    ReadUint32(value);
    return *this;
}
wxArchive& wxArchive::operator>>(wxUint64& value)
{
    ReadUint64(value);
    return *this;
}
wxArchive& wxArchive::operator>>(int& value)
{
    ReadInt(value);
    return *this;
}
wxArchive& wxArchive::operator>>(wxString& value)
{
    ReadString(value);
    return *this;
}
wxArchive& wxArchive::operator>>(wxArrayString& value)
{
    ReadArrayString(value);
    return *this;
}
wxArchive& wxArchive::operator>>(bool& value)
{
    ReadBool(value);
    return *this;
}
wxArchive& wxArchive::operator>>(double& value)
{
    ReadDouble(value);
    return *this;
}

// --- whole files ------------------------------------------------------------

std::string ArchiveBytes(const wxMemoryOutputStream& stream)
{
    // Copies GetLength bytes from the start of the stream's buffer; an empty stream gives an empty
    // string.
    const wxStreamBuffer* buf = stream.GetOutputStreamBuffer();
    const size_t len = static_cast<size_t>(stream.GetLength());
    if (len == 0)
        return std::string();
    return std::string(static_cast<const char*>(buf->GetBufferStart()), len);
}

namespace {

// Memory that grows as a string does. A wxMemoryOutputStream grows by each
// write alone, and the archive writes a few bytes at a time: wherever the
// allocator cannot grow a block in place (always under the address
// sanitizer) every field copied the whole store written so far.
class GrowingOutputStream : public wxOutputStream {
public:
    std::string bytes;

protected:
    // Accepts every byte offered, so the stream itself never reports a short write.
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        bytes.append(static_cast<const char*>(buffer), size);
        return size;
    }
};

} // namespace

// The whole archive is built in memory first, with version 1 and no header, so a failed writer
// leaves the file untouched. Then the store guard is asked, and only then is the file replaced
// atomically with the given mode.
bool SaveArchiveFile(const wxString& path, int mode, const std::function<void(wxArchive&)>& write)
{
    GrowingOutputStream mem;
    {
        wxArchive archive(mem, 1, wxEmptyString);
        write(archive);
        if (!archive.IsOk())
            return false;
    }
    const std::string file = fileutil::ToUtf8(path);
    if (!storeguard::MaySave(file))
        return false;
    return fileutil::WriteFileAtomic(file, mem.bytes, mode);
}

// Returns true as soon as the file has been read and the reader has run. A bad header or version,
// or errors during reading, are visible only through the archive inside read, where every read
// then fails. A zero version and an empty header make the archive accept any file.
bool LoadArchiveFile(const wxString& path, const std::function<void(wxArchive&)>& read)
{
    const std::string file = fileutil::ToUtf8(path);
    if (storeguard::LoadRefused(file))
        return false;
    const auto data = fileutil::ReadFile(file);
    if (!data)
        return false;
    wxMemoryInputStream mem(data->data(), data->size());
    wxArchive archive(mem, 0, wxEmptyString);
    read(archive);
    return true;
}

// The magic is read as a tagged 32-bit value; a failed read or a different value gives false.
// After that the result depends on the magic alone: a failed read of version or count shows only
// in archive.IsOk() and leaves that output as it was.
bool ReadStoreHead(wxArchive& archive, wxUint32 magic, wxUint32& version, wxUint32& count)
{
    wxUint32 found = 0;
    if (!archive.ReadUint32(found) || found != magic)
        return false;
    archive.ReadUint32(version);
    archive.ReadUint32(count);
    return true;
}
