// One connection profile as an entry of "conprof.dat". The same sequence
// serves writing and reading, so both agree item by item.
#include "base/archive.h"
#include "settings/records.h"

namespace {

void Item(wxArchive& a, bool& v) { a.IsStoring() ? a.WriteBool(v) : a.ReadBool(v); }
void Item(wxArchive& a, int& v) { a.IsStoring() ? a.WriteInt(v) : a.ReadInt(v); }
void Item(wxArchive& a, wxString& v) { a.IsStoring() ? a.WriteString(v) : a.ReadString(v); }
// Unsigned 32-bit fields held in an int.
void Unsigned(wxArchive& a, int& v)
{
    if (a.IsStoring()) {
        a.WriteUint32(static_cast<wxUint32>(v));
    } else {
        wxUint32 u = static_cast<wxUint32>(v);
        if (a.ReadUint32(u))
            v = static_cast<int>(u);
    }
}

} // namespace

bool t_DUNInfo::Serialize(wxArchive& a)
{
    Item(a, dialoveride);
    Item(a, ipdialoverride);
    Item(a, leaveopen);
    Item(a, persist);
    Item(a, useifopen);
    Item(a, comtimeout);
    Item(a, connection);
    Item(a, phonenum);
    Item(a, ipdevpassword);
    Item(a, ipdialaddr);
    Unsigned(a, ipdialport);
    Unsigned(a, attempts);
    Item(a, password);
    Item(a, name);
    Unsigned(a, secs);
    Item(a, type);
    Item(a, username);
    return a.IsOk();
}
