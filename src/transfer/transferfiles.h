// The transfer's own files in its folder (tmp/transfer), each known by what
// it holds, so that nothing there is cleared blindly. Both generations name
// their files through here; the start of a transfer settles what the server
// took or may hold, whichever generation left it (CMail::SettleEarlierUploads);
// a high-priority request only marks the next upload as one to begin afresh
// (Misc/hiprioritymsg) and the purge drops only what may be dropped, and
// runs only while no transfer does (CTransferControl).
//
//   record     sent.dat (CSentRecord), refused.dat (CRefusedContent),
//              client.x.acked (the sum of the upload batch acknowledged
//              last), sent.window (a per-message upload window the server
//              took): never dropped
//   upload     client.x, client.x.bz2, client.x.map: the block upload
//              batch, which the server may hold in part or whole; settled at
//              the next transfer, then sent on or begun afresh
//   mark       client.x.fresh: the next upload begins afresh once what the
//              server holds is settled (left by the purge)
//   received   <identity>.server.x.ready, with its note ".batch": received
//              mail not yet placed in the identity's folder; and the
//              download batch beside it (<identity>.server.x.bz2), which is
//              what names the batch of a folder committed without a note
//   droppable  what the server sends again or a transfer makes anew: a
//              download batch with no committed mail beside it, its
//              unpacked copy (<identity>.server.x), an unfinished
//              extraction (.stage), the per-message upload's compressed
//              copies (out), the connection table on its way (Net.Ini,
//              Net.Ini.bz2)
//   other      anything else is not the transfer's, and stays
#pragma once

#include <optional>
#include <string>
#include <wx/string.h>

class CTransferFiles {
public:
    enum class Holds { kRecord, kUpload, kMark, kReceived, kDroppable, kOther };

    explicit CTransferFiles(const wxString& folder);

    // What the entry `name` of the folder holds.
    Holds What(const std::string& name) const;

    const std::string& Folder() const { return m_folder; }
    // The block upload: the batch, compressed, its map, the sum of the one
    // acknowledged last.
    wxString UploadBatch() const;
    wxString UploadCompressed() const;
    wxString UploadMap() const;
    wxString AcknowledgedUpload() const;
    // The note of a per-message upload window the server took.
    std::string SentWindow() const;
    // The per-message upload's compressed copies of outbox files: their
    // folder, and the copy of one (one for each path).
    wxString CompressedCopies() const;
    wxString CompressedCopy(const wxString& outboxFile) const;
    // The block download of an identity ("<identity>.server.x"; ".bz2",
    // ".stage" and ".ready" beside it).
    wxString Download(const wxString& identity) const;

    // The transfer folder itself when it is there but is no folder, or
    // cannot be looked at: "<path> (<why>)"; "" when it is a folder or is
    // not there.
    std::string UnusableFolder() const;
    // The first file of an upload the server took or may hold (the upload
    // batch and its map, the sum acknowledged last, a sent window) that is
    // there but cannot be read: "<path> (<why>)"; "" when each one there
    // reads.
    std::string UnreadableUpload() const;

    // Whether the next upload begins afresh (the purge asked it).
    bool FreshAsked() const;
    // A fresh upload is begun: the mark goes.
    void FreshBegun() const;

    // The purge: removes what may be dropped, keeps every record, the
    // upload and received mail not yet placed, and marks a kept upload to
    // begin afresh once settled. A file that cannot be removed stays.
    void Purge() const;

private:
    std::string Path(const char* name) const;
    std::string m_folder;
};
