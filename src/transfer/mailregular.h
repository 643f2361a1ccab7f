// The per-message generation of the mail transaction: each outbox file is
// compressed by itself and sent in windows ("wp", "send"); waiting mail is
// listed ("get") and fetched in windows, each acknowledged ("ACK") once all
// of its files arrived and decompressed.
//
// A transfer broken off is simply repeated, so what a window has done is
// kept on disk at each step: an upload window the server took is noted
// before its outbox files go, and a received window is committed into the
// identity's folder together with a note of its files, so that the same
// files sent again (when the "ACK" never reached the server) are
// acknowledged without being delivered twice. A file refused a second time
// with the same content is kept aside and acknowledged with its window
// (refused.h); a window that would take the disk below its reserve is not
// fetched or not unpacked (diskroom.h).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "transfer/mail.h"
#include "transfer/receipt.h"
#include "transfer/refused.h"

namespace localname {
class NamePicker;
}

class CMailRegular : public CMail {
public:
    using CMail::CMail;

    void CompressOutbox();
    void Send() override;
    void List() override;
    void Receive() override;

protected:
    wxString RecoverDownload() override;

private:
    // Compresses one outbox file for the upload and notes the MD5 of what
    // it read (m_went); 0, or the errno of a write that found no room (said
    // by the caller), or another nonzero value (the file named with why).
    int Compress(const wxString& file);
    // The disk of the compressed copies had no room (`error`) for the mail
    // from `from` on: named with the room needed; that mail waits.
    void NoRoomForCopies(std::vector<wxString>::iterator from, int error);
    // The note of a window of the first `n` files of the send list the
    // server took: "<MD5 of what went> <path>" a line, each followed by a
    // line of what the file was as it was read, where that is known (read
    // in CMail::SettleSentWindow).
    std::string WindowNote(size_t n) const;
    // Frees the first `n` files of the send list, taken by the server, where
    // the window could not be noted: each that still holds what went.
    void FreeWindow(size_t n);
    // What of a noted window is still listed after it was settled changed
    // since it went (or went away): it is not sent again in this transfer,
    // and a changed file stays in the outbox for the next.
    void LeaveChanged(const std::vector<wxString>& window);

    // The MD5 of each outbox file as it was read for its compressed copy:
    // a file changed since is another message, which stays.
    std::map<wxString, std::string> m_went;

    // One file of a download window.
    struct WindowFile {
        std::string listed, local, key;
        bool again = false;  // sent before, acknowledged only now
        bool settle = false; // refused before with the same content: kept aside
        refusal::Content refusal;
        std::string kept;   // where a settled file's bytes are kept
        std::string notice; // the notice of it, waiting for delivery
    };

    [[noreturn]] void RefuseListing(const std::string& why);
    // The steps of Receive for one window of n files: fetched into the
    // stage folder; decompressed, noted and committed; delivered once
    // settled and acknowledged.
    std::vector<WindowFile> FetchWindow(size_t n, const std::string& stage, localname::NamePicker& names);
    // Committing a window: every file sized or refused before anything is
    // acknowledged (the bytes it unpacks to), the good ones unpacked, the
    // ones refused a second time kept aside (each returns its note lines).
    // A failure removes the stage folder and ends the attempt.
    [[noreturn]] void GiveUpWindow(const std::string& stage, const std::string& text, int errorNumber = 0);
    // The same for a failure on this machine's files (CMail::AbortLocally).
    [[noreturn]] void FailWindow(const std::string& stage, const std::string& text);
    int64_t CheckWindow(std::vector<WindowFile>& got, const std::set<std::string>& unacked, const std::string& stage);
    std::string UnpackWindow(const std::vector<WindowFile>& got, const std::string& stage);
    std::string KeepSettledAside(std::vector<WindowFile>& got, const std::string& stage);
    void CommitWindow(std::vector<WindowFile>& got, const std::set<std::string>& unacked, const std::string& stage,
                      const std::string& ready);
    void DeliverWindow(const std::vector<WindowFile>& got, const std::map<std::string, std::string>& placed);
    void ForgetSettledRefusals(const std::vector<WindowFile>& got);
    // Takes a committed download window into the identity's folder: its
    // files join the note of unacknowledged mail, its messages the mail
    // waiting for delivery (receipt::Place: local name -> name in that
    // folder, or what failed and why; what could not go stays committed
    // for the next transfer). Harmless to repeat after a kill at any point.
    receipt::Placed SettleReceivedWindow();
};
