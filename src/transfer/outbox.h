// The outbox and its record of what left it (CSentRecord, "sent.dat"):
// what there is to send from it, what of it waits, and the one step that
// frees a file the server took, from the outbox or from a sending
// file-transfer folder, whichever generation sent it. A file is removed
// only while it still holds the bytes that went; one that cannot be
// removed is remembered, so that it never goes again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <wx/string.h>

#include "mailservice/sentrecord.h"

class COutbox {
public:
    // How it says what it met: a line of the log, and a line that fails the
    // attempt locally (CMail::FailLocally).
    struct Voice {
        std::function<void(const wxString&)> log;
        std::function<void(const wxString&)> fail;
        // Whether a path goes with this upload as a file of its own (its
        // own "ACK" settles it); none: no path does.
        std::function<bool(const std::string&)> goes = nullptr;
    };
    // What became of a file the server took.
    enum class Freed {
        kFreed,   // removed, or remembered as sent where it could not be
                  // removed, was not there or could not be read
        kChanged, // it holds other bytes now: it stays, and goes as new mail
    };

    COutbox(const wxString& outBoxDir, const wxString& transferDir, Voice voice);

    // The mail files to send, in listing order: every regular "*.?ail" file
    // under the outbox that the outgoing filter passes (a symbolic link, to
    // a mail or a folder, is named and left alone), less what went or was
    // refused before but could not be removed (removed now where it can
    // be). What cannot be listed, and a record that does not read whole,
    // is named and fails the attempt locally; nothing of the record is
    // forgotten then.
    std::vector<wxString> List();
    // What of the outbox waits for the next transfer, in words (see
    // CMail::OutboxWaiting); "" when nothing does.
    wxString Waiting();

    // The record, read for a listing of other files to send (the sending
    // file-transfer folders); nothing when it does not read whole, said
    // "Could not read <record> (<why>), <held>" and failing the attempt.
    std::optional<CSentRecord> ReadRecord(const wxString& held);
    // What the read of its folder saw of a listed file: its disk and its
    // number there, as CSentRecord::Identity has them.
    struct Seen {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    // Whether `path` went with an earlier transfer, or was refused with a
    // notice then, but could not be removed (`record`): it is neither sent
    // nor noticed, and it is removed now where that is allowed. A file
    // there with other content is new and is forgotten by the record.
    // Where the listing `seen` it as a file the record knows by no entry,
    // it is not asked again whether it went from another name.
    bool SentBefore(const std::string& path, CSentRecord& record, const std::optional<Seen>& seen = std::nullopt);
    // Saves `record` when it changed since `before`; a failure is said.
    void SaveChanged(CSentRecord& record, const std::map<std::string, CSentRecord::Entry>& before);

    // The server took `path`, whose bytes had the MD5 `went` and which was
    // `identity` when it was read for sending (nothing where that was not
    // known). What its name holds counts over its number: while a regular
    // file there holds those bytes, whatever file it is now (saved anew
    // unchanged, written again, its disk mounted anew), `said` (when not
    // empty) is logged, a mail (`mail`) is counted in the usage log once,
    // and the file is removed; one that cannot be removed is remembered as
    // sent, never sent again and removed at a later listing, and the
    // attempt fails locally. Its other names given while it went (hard
    // links) are remembered so too, and said. One that is not at its path
    // (its disk pulled, its folder renamed aside) or cannot be read is
    // remembered so too, and said: a line names it, and one there but
    // unreadable fails the attempt locally. One that holds other bytes
    // stays (kChanged): it is new mail; so does a symbolic link put in its
    // place, which is neither read nor removed. The file that went,
    // renamed or moved within its folder (the outbox, or the sending
    // folder it came from), is found there by its identity and removed
    // while it holds what went, said in the log; one not found is
    // remembered by its identity too, where its disk keeps that, so that a
    // later listing that meets it under another name removes it and does
    // not send it. Another file with other bytes under its name then is
    // new mail and stays (kChanged); so does a link, once the file that
    // went was looked for.
    Freed Taken(const std::string& path, const std::string& went, bool mail, const wxString& said = {},
                const std::optional<CSentRecord::Identity>& identity = std::nullopt);

private:
    // SentBefore of a file the record holds under another name: one that
    // went and was renamed or moved since, known by what it is.
    bool SentBeforeUnderAnotherName(const std::string& path, CSentRecord& record, const std::optional<Seen>& seen);
    // Adds every mail file under `folder` to `found`, in listing order, and
    // what the read saw of it to `seen` (nothing where it could not be
    // looked at); the listing goes on around a folder that cannot be
    // listed, which is named (failing the attempt) when `report`. False
    // when something could not be listed.
    bool Collect(const std::string& folder, std::vector<std::string>& found, std::vector<std::optional<Seen>>& seen,
                 bool report);
    // Remembers in `sent` the mail the outgoing filter refused whose notice
    // was delivered but that stayed in the outbox (`stayed`: path -> why),
    // saves the record when it changed since it counted `before` changes
    // (CSentRecord::Changes), and names each such mail, failing the attempt
    // locally.
    void KeepRefused(CSentRecord& sent, std::uint64_t before, const std::map<std::string, std::string>& stayed);
    // Taken's step for a file not at its path (`identity` is not what
    // `path` holds now, `there`): the file that went, renamed or moved
    // within its folder, is looked for by its identity and removed while
    // it holds what went, or left as new mail where it changed. Nothing
    // where that does not settle it and what `path` holds does.
    std::optional<Freed> TakenMoved(const std::string& path, const std::string& went, bool mail, const wxString& said,
                                    const CSentRecord::Identity& identity,
                                    const std::optional<CSentRecord::Identity>& there, bool holdsWhatWent);
    // Taken's step that goes by what `path` holds now (`there`; the bytes
    // that went when `holdsWhatWent`): a link is left alone, what went is
    // removed, another file is new mail, a file not there or unreadable
    // is remembered as one that went.
    Freed TakenHere(const std::string& path, const std::string& went, bool mail, const wxString& said,
                    const std::optional<CSentRecord::Identity>& identity,
                    const std::optional<CSentRecord::Identity>& there, bool holdsWhatWent);
    // Removes the taken `path` that holds the bytes `digest`, or remembers
    // it where it cannot be removed.
    void Remove(const wxString& path, const std::string& digest, bool mail);
    // Remembers the taken `path` that is not there or cannot be read as
    // one that went with the bytes `went`, and says so; a mail (`mail`)
    // that is there is counted.
    void Unseen(const std::string& path, const std::string& went, bool mail,
                const std::optional<CSentRecord::Identity>& identity);
    // Remembers the taken `path`, which was `identity` and is not the file
    // there now, as one that went with the bytes `went`, by what it is
    // (where its disk keeps that: else it is not remembered, since by its
    // name the file there would be taken for it), and says so; a mail
    // (`mail`) is counted. `taken`: another file with other bytes took its
    // name and goes as new; else the file there holds what went and is
    // removed as what went.
    void Elsewhere(const std::string& path, const std::string& went, bool mail, const CSentRecord::Identity& identity,
                   bool taken);
    // Remembers as sent the other names of the taken `path` (hard links
    // within its folder, given while it went) that do not go with this
    // upload themselves, and says so: a later listing removes them, never
    // sends them.
    void NoteOtherNames(const std::string& path, const std::string& went);
    // The folder `path` was sent from: the outbox, or the sending folder
    // that holds it; "" when neither does.
    std::string HomeOf(const std::string& path) const;
    // The regular files under `folder` (its folders entered, links never
    // followed) that are `identity`: its names there.
    static std::vector<std::string> NamesOf(const std::string& folder, const CSentRecord::Identity& identity);
    // The one name under `folder` of the file that is `identity`; "" when
    // none is, or when it has more than one name.
    static std::string Find(const std::string& folder, const CSentRecord::Identity& identity);
    // Saves `record`, and says what it forgot since it was read (entries
    // past their weeks, or pushed out past its bound): those files go
    // again should they come back. False with the reason.
    bool Store(CSentRecord& record, std::string& why);

    wxString m_outBoxDir, m_transferDir;
    Voice m_voice;
};
