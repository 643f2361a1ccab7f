// The provider's mail robot, seen from the gateway: request mails written
// into the outbox, and the list of large messages that the server holds
// back ("xmailbot.dat" in the data folder).
//
// A CMailBot is made on the stack for one operation and dropped after it.
// Its operations are spread over several files by concern:
//   mailbot.cpp      requests to the robot (address header, request texts)
//   mailbotlist.cpp  the large-message list, its file and its lock
// Further blocks of operations are declared below in their own sections.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <wx/datetime.h>
#include <wx/string.h>

#include "mailrobot/snapshotrequests.h"
#include "settings/init.h"

class CPosInfo;
class wxArchive;

// Map from text to text (message id -> recipient for the large-message
// selections), walked in its own order.
using CMapStringToString = std::map<wxString, wxString>;

// One large message held back on the server, as its notice described it.
class BigMailEntry {
public:
    // The reserved arrival time that means "no date".
    static constexpr std::int64_t kNoDate = INT64_MIN;

    BigMailEntry() = default;

    bool HasDate() const { return m_time != kNoDate; }
    // Sets the arrival time to a moment in whole seconds since 1970 (UTC).
    void SetArrival(std::time_t seconds) { m_time = static_cast<std::int64_t>(seconds) * 1000; }

    // Writes or reads the entry: the arrival time in whole seconds as an
    // unsigned 32-bit item (0xFFFFFFFF for no date) and the seven texts.
    // Returns whether every item was written or read; an entry cut short
    // by the end of the file or a foreign item reads as false.
    bool Serialize(wxArchive& ar);

    // The same time and texts.
    bool operator==(const BigMailEntry&) const = default;

    std::int64_t m_time = kNoDate; // milliseconds since 1970 UTC, or kNoDate
    wxString m_id;                 // the message's id on the server
    wxString m_idPart;             // a piece of the id; stored, shown nowhere
    wxString m_to;                 // the local user whose server mailbox holds it
    wxString m_from;
    wxString m_size; // bytes, decimal text
    wxString m_date;
    wxString m_subject;
};

// Ordered as inserted; nothing sorts it.
using BigMailArray = std::vector<BigMailEntry>;

class CMailBot {
public:
    CMailBot();
    // Releases the list lock when this object took it and still holds it.
    virtual ~CMailBot();

    CMailBot(const CMailBot&) = delete;
    CMailBot& operator=(const CMailBot&) = delete;

    // ---- Requests to the mail robot (mailbot.cpp) -------------------------

    // Sets the address header of the next request: "To: " the robot address,
    // "\n", "From: " user "@" the provider's mail domain. A mailbox name
    // without "@" becomes name["+bigmail"]"@"<Sat domain>; an address with
    // "@" is used as it is, or with "+bigmail" before every "@" when
    // `bigmail` is set.
    void BuildHeader(const wxString& user, bool bigmail, const wxString& mailbox);
    // The header text built last.
    const std::string& GetHeaderText() const { return m_header; }

    // SMS alerts on or off; `network` is the code of SmsNetworkCode().
    void RequestSms(const wxString& user, bool on, const wxString& phone, const wxString& network);
    // The network code of MailFilter/smssattype: "GB", "IR", "IS" for 0, 1, 2
    // (an unknown type gives "GB").
    static wxString SmsNetworkCode(long smsSatType);
    // The inbound size cut-off in kilobytes.
    void RequestSize(const wxString& user, const wxString& sizeKb);
    // A new address of record. The password goes out scrambled; one whose
    // scrambled bytes hold NUL, CR or LF cannot be carried in the request
    // line and is refused with a message (false, nothing written). The
    // request text is never logged.
    bool RequestChangeEmail(const wxString& account, const wxString& password, const wxString& newAddress);
    void RequestMove(const wxString& user, const wxString& sizeKb);
    // These report whether the request mail was written.
    bool PurgeInbox(const wxString& user);
    // These three also drop the entries of the local list that they make
    // obsolete (the user's entries; for PurgeLarger only those larger than
    // the size).
    bool PurgeBigMail(const wxString& user);
    bool PurgeLarger(const wxString& user, const wxString& sizeKb);
    bool RequestSync(const wxString& user);
    // One large message, by its id, for its recipient: written from the
    // account of this computer the recipient names (RequestAccount), with
    // the id alone as its subject. An id that is not one (IsBigMailId)
    // writes nothing: false, after a message that says why.
    bool RequestDelete(const wxString& user, const wxString& id);
    bool RequestRetrieve(const wxString& user, const wxString& id);
    // The id of a message the server holds back, in the form the list reads
    // its id part from: three letters or digits, "-", a number, "-", then
    // letters or digits, at most kMaxBigMailId characters in all. A notice
    // whose id is anything else is not listed.
    static bool IsBigMailId(const wxString& id);
    static constexpr size_t kMaxBigMailId = 64;
    // The account a request about a large message is written from: the
    // user of this computer's users list, or the crew sub-account
    // ("user+crew"), that `recipient` names (letter case aside), spelled as
    // the list or the store spells it; any other name (a notice names whom
    // it likes) gives the owner's own account, Gateway/username.
    static wxString RequestAccount(const wxString& recipient);
    // One request per (id -> recipient) pair.
    // True when every request was written; `written`, when given, receives
    // the pairs whose request was.
    bool RequestDeleteSelected(const CMapStringToString& selection, CMapStringToString* written = nullptr);
    bool RequestRetrieveSelected(const CMapStringToString& selection, CMapStringToString* written = nullptr);
    // True when the request mail was written; the robot's answer to it is
    // then awaited (snapshotrequests).
    bool RequestRestore();
    // The weather observation: position line and 13 values, scrambled and
    // written in hexadecimal. An empty value goes out as "-999".
    void SendTrack(const CPosInfo& pos, const std::array<wxString, 13>& weather);
    // The same with the position line alone.
    void SendPositionTrack(const CPosInfo& pos);
    // The fleet report for the days from `first` to `last`.
    void RequestReport(const wxDateTime& first, const wxDateTime& last);

    // "%d %d %d %d %d %d %s %s %s %g %g %g %g": the fix time in UTC, the user,
    // the stored fleet name and password, latitude, longitude, course, speed.
    static std::string FormatTrackLine(const CPosInfo& pos);
    // "Kcart " and the scrambled text as lower-case hex pairs joined by ":".
    static std::string ScrambledHex(const std::string& text);
    // The password as the "chem" request carries it: scrambled, each blank
    // byte replaced by "@@@@@@".
    static std::string ChemPassword(const std::string& password);

    // Hands one request text to the outbox writer with its priority; false
    // when the file could not be written (the writer told the user), or
    // when the settings file could not be read at start (RefusedOnDefaults).
    bool WriteRequest(const std::string& text, int priority);
    // True, after a message box that says why, while the run holds the
    // default settings in place of a settings file it could not read: a
    // request built from them would name no account of the user's, so none
    // is queued.
    static bool RefusedOnDefaults();

    // ---- Large-message list (mailbotlist.cpp) -----------------------------

    // Takes the process-wide list lock, waiting as long as needed. False
    // when the calling thread holds it already (it is not taken twice).
    bool LockList();
    // Releases the list lock.
    void UnlockList();
    // "xmailbot.dat" in the data folder.
    static wxString GetListFileName();
    // Replaces the array by the file's entries; true when the whole file was
    // read without error (entries read before an error stay).
    bool LoadList();
    // Writes the array to the file, replacing it atomically; true on success.
    bool SaveList();
    // Loads the list and drops the entries older than 30 days (no date
    // counts as oldest). Does not save.
    void ExpireList();
    // Drops every entry with that recipient and id; true when one went.
    bool RemoveEntry(const wxString& to, const wxString& id);
    // Under the lock: load, RemoveEntry for every (id -> recipient), save.
    void RemoveSelected(const CMapStringToString& selection);

    BigMailArray& GetBigMailArray() { return m_bigMailArray; }
    const BigMailArray& GetBigMailArray() const { return m_bigMailArray; }

    // The clock of the list (whole seconds since 1970). Tests install their
    // own; an empty function restores the system clock.
    static void SetClock(std::function<std::time_t()> clock);
    static std::time_t Now();

    // ==== Settings snapshots and posts by mail ==============================
    // (mailbotsnapshot.cpp, mailbotposts.cpp; the picture resampler itself is
    // in the GUI library, see imageresampler.h)

    // Exports the whole settings into the file and logs the outcome (a
    // failure with why); true when exported.
    bool DoExport(const wxString& path);
    // Whether an entry of an imported file (its group and key, and its value
    // as the file writes it) is taken.
    using EntryFilter = std::function<bool(const wxString& group, const wxString& key, const wxString& value)>;
    // Where a line that says what became of a received snapshot goes.
    using LineSink = std::function<void(const wxString& line)>;
    // Imports the file into the settings (only the entries `taken` takes,
    // when given; of the others, those that would have changed the
    // settings are named in a line of their own, grouped by what they
    // decide, with what was restored), logs the
    // outcome (a failure with why) to `say` (the window's log without it)
    // and, on success, applies the imported account (ApplyGatewayAccount).
    // Off the GUI thread the account change is handed to the GUI thread.
    // True when imported.
    // `shown` names the file in its lines where `path` is no place the user
    // knows (a folder of the import's own, gone once it is done). Where
    // entries were left out and `keepAs` is given, the file is kept whole
    // there (owner-only), for Import Snapshot > From File, and the line
    // says so.
    bool DoImport(const wxString& path, const EntryFilter& taken = {}, const LineSink& say = {},
                  const wxString& shown = {}, const wxString& keepAs = {});
    // Where the owner sees a setting, as the import's lines name it: its
    // page (or window) and field as they read on the screen ("Gateway:
    // Real Full Name"); "" for one no page shows.
    static wxString SeenAs(const wxString& group, const wxString& key);
    // Where a snapshot from a mail is kept whole when its import left
    // something out: "snapshot-from-mail.ini" in the data folder for the
    // answer to a restore, "snapshot-from-support.ini" for the support
    // desk's, so that neither answer replaces the other.
    static wxString KeptSnapshotFile(snapshotrequests::Request answered = snapshotrequests::Request::kRestore);
    // The only keys a snapshot read from a mail sets, whoever sent it (the
    // answer to the owner's own request too), by group: what costs the
    // owner nothing (his name, texts, windows and list columns, logs,
    // units); never where the program connects, logs in, dials, listens or
    // relays, when or how often it calls or how long a call stays up, what
    // goes out by itself or at what size, what holds his mail, how the
    // program runs, an address or number it mails or reports to, a file it
    // reads into a mail, or what it runs. Any other key, one added to the
    // settings later included, is left out.
    static const std::vector<std::pair<const char*, std::vector<const char*>>>& KeysAMailMaySet();
    // The entry filter of a snapshot read from a mail: a key of
    // KeysAMailMaySet (A-Z in any case), no name with a "/", and a value the
    // settings would take for it: a number within the bounds the settings
    // pages hold it to where the key is a number, and never an escape or a
    // control character (which the settings would read as a line break or
    // another character that no field takes).
    static bool TakenFromMail(const wxString& group, const wxString& key, const wxString& value);
    // The owner's snapshot to the support desk: exports into a private
    // "snapshot.ini" in the temporary folder, mails it to the support desk
    // ("+bigmail", "Pelmo Settings") without the secret keys (passwords,
    // device and Wi-Fi keys, tokens and secrets), deletes it. True when the
    // mail waits in the outbox; the desk's answer is then awaited
    // (snapshotrequests).
    bool SnapshotToSupport();
    // The same, whole, to the mail robot (subject "snapshot"); no answer is
    // awaited.
    bool SnapshotToServer();
    // Writes the snapshot mail for `file` with the header already built into
    // the outbox; a file that cannot be encoded is reported in a message box
    // and nothing is written. True when written.
    bool SendSnapshotMail(const wxString& subject, const wxString& file);
    // Exports the settings into "snapshot.ini" in a new private folder
    // inside the temporary folder, without the secret keys when asked,
    // mails it with the header already built, and removes the folder. A
    // failed export is logged with why and mails nothing ("Export: could not
    // open attachment"). True when the mail was written.
    bool ExportAndSendSnapshot(const wxString& subject, bool withoutSecrets);
    // The settings file holds a few hundred entries of short texts: a
    // snapshot beyond this many kilobytes is not one.
    static constexpr std::uintmax_t kMaxSnapshotKB = 256;
    // "" when the file at `path` may be imported as settings; else why not:
    // larger than kMaxSnapshotKB, not UTF-8 text, a line that is neither a
    // group, an entry ("key=value") nor a comment, or no entry at all.
    static wxString SnapshotRefusal(const wxString& path);
    // The attachment of a received snapshot mail, decoded into a private
    // folder inside the temporary folder and judged, not yet imported.
    struct ReceivedSnapshot {
        wxString folder;  // the private folder ("" when none could be made)
        wxString file;    // the first file decoded ("" when none)
        wxString refusal; // why it is not imported ("" when it is)
        wxString keepAs;  // where it is kept whole ("" the restore's place)
        // The robot's verdict on the mail: consumed, unless its attachment
        // is refused; then it goes to the mailbox of the receiving account.
        int Verdict() const;
    };
    // Decodes and judges the attachment of a snapshot mail; says, to `say`
    // (the window's log without it), why a file is refused, why the
    // attachment could not be decoded (the decoding program missing or
    // failing, a folder that takes nothing: the mail then goes to the
    // mailbox as a refused one does), or that there is nothing to import.
    // `shown` names the mail in those lines (its file without it).
    ReceivedSnapshot TakeAttachedSnapshot(const wxString& mailFile, const LineSink& say = {},
                                          const wxString& shown = {});
    // A snapshot mail that answers none of the owner's requests: not
    // decoded, refused, said to `say` (the window's log without it); the
    // mail goes to the mailbox.
    static ReceivedSnapshot UnaskedSnapshot(const wxString& mailFile, const LineSink& say = {},
                                            const wxString& shown = {});
    // Imports a snapshot TakeAttachedSnapshot judged importable, only the
    // keys a mail may set (TakenFromMail), and removes its private folder
    // whatever it held. True when the snapshot was imported.
    bool ImportTakenSnapshot(const ReceivedSnapshot& snapshot, const LineSink& say = {});
    // "X-Snapshot: snapshot" of a received mail from the provider's mailbox
    // `senderMailbox` ("mailbot", "support"): when it answers one of the
    // owner's outstanding requests, TakeAttachedSnapshot, then
    // ImportTakenSnapshot, and the request is forgotten; else
    // UnaskedSnapshot. The robot's verdict on the mail.
    int ImportAttachedSnapshot(const wxString& mailFile, const wxString& senderMailbox);
    // "Date: <now in UTC, RFC 822> +0000\n".
    static std::string FormatDateHeader();
    static std::string FormatDateHeader(std::time_t when);
    // Keys of the settings left out of the snapshot sent to support.
    static const std::vector<std::pair<const char*, const char*>>& SecretSettingKeys();

    // Wall post: the text as subject, at most one picture, to SocialMedia/dbEmail.
    // True when the mail was queued; false after the message that says why
    // (no publishing address, a picture that cannot be read, no mail file),
    // so that the dialog can stay open with the user's input.
    bool PostToFacebook(const wxString& text, const wxString& picture);
    // Blog post: the text as text part, at most one picture, to the robot
    // (Sailblogs/bPro) or to the blog's own posting address. True when
    // queued, as for PostToFacebook.
    bool PostToSailblogs(const wxString& text, const wxString& picture);
    void PostToTwitter(const wxString& text);
    void PostToLinkedIn(const wxString& text);
    // The token post for `network` ("Twitter", "LinkedIn") to the robot.
    void SendSocialTokens(const wxString& network, const wxString& token, const wxString& secret, const wxString& text);
    // The file to attach for `picture`: a new JPEG `width` pixels wide, or
    // the picture itself when it is not resampled (see imageresampler.h).
    wxString ResampleImage(const wxString& picture, int width, int quality, int maxKB);

    // ==== end of snapshots and posts ========================================

    // ---- Control headers of received mail (mailbothook.cpp) ---------------

    // What the delivery does with a received message (BigMailHook's result;
    // any value other than 0 and 2 delivers to the receiving account only).
    enum BigMailHookResult : int {
        kDeliverToAll = 0,      // to every recipient of its address headers
        kDeliverToReceiver = 1, // to the account whose download brought it
        kConsumed = 2,          // not delivered; the message file is deleted
    };

    // Scans the header of a received message file for the control headers
    // "X-BigMail: ", "X-Snapshot: snapshot|support|server" and
    // "X-Pos: report" and acts on them. A control header counts only as a
    // header field of its own (its name at the start of a header line) and
    // only in mail from the provider's robot or support mailbox; any other
    // mail is delivered to all (0) and nothing is done. Large-message
    // notices go into this object's list (the caller holds the list lock,
    // expired the list before and saves it after). A tracking report is
    // decoded here, but opening it is left to RunPendingLaunch, which the
    // caller runs once the list is unlocked. A settings snapshot is
    // imported only as the answer to one of the owner's outstanding
    // requests (ImportAttachedSnapshot); an upload the mail asks for is
    // queued only while no other such upload waits (UploadAskedByMail).
    int BigMailHook(const wxString& file);
    // True when a tracking report waits to be opened.
    bool HasPendingLaunch() const { return static_cast<bool>(m_pendingLaunch); }
    // Opens the tracking report that BigMailHook decoded, as the settings
    // say, without waiting for the viewer, and forgets it. Logs "Unable to
    // launch tracking report." when the open fails. Call it with the list
    // unlocked.
    void RunPendingLaunch();

    // What the caller notes while ScanReceivedMail handles a message, so
    // that a handling broken off anywhere goes on where it stopped: every
    // notice reaches the list once, and a command acts at most once.
    struct ReceivedNotes {
        // Mail with large-message notices: told the arrival time they get,
        // before they are listed.
        std::function<void(std::time_t arrival)> listing;
        // Control mail: told the result once the list holding its notices
        // is saved, and before its command (a request, a tracking report)
        // does anything; a received snapshot is imported before, so that
        // one broken off is imported again rather than never.
        std::function<void(int result)> decided;
        // The lines that say what became of a snapshot the mail carries
        // (why it is not imported), and why a tracking report is not
        // opened: into the caller's log, the transfer's application log.
        // Without it they go to the window's log.
        LineSink said;
        // How those lines name the mail: the name it is delivered by
        // ("" names its file, where the file is the one the user knows).
        wxString mailName;
        // Set when an earlier handling of the same mail broke off after
        // `listing`: the arrival time told then. The notices get that time,
        // and a notice the list already holds (time and texts alike) is not
        // listed again.
        std::optional<std::time_t> listedAt;
    };
    // One received message as the mail transaction handles it: LockList,
    // ExpireList, the scan of BigMailHook with its notices listed and the
    // list saved, then its command, UnlockList, RunPendingLaunch. Returns
    // BigMailHook's result; nothing when the list that would hold the
    // message's notices cannot be saved (`why` then says why): nothing is
    // decided and no command acts, so that the message waits for a later
    // receive. When the calling thread holds the list lock already, the
    // open stays pending for it.
    std::optional<int> ScanReceivedMail(const wxString& file, const ReceivedNotes& notes = {}, wxString* why = nullptr);
    // True when a From header's value names the provider's robot or support
    // mailbox: exactly one address, "mailbot" or "support" at the Sat domain
    // or at the provider's mail domain (letter case aside).
    static bool IsControlSender(const std::string& fromValue);
    // The same: which of the two ("mailbot" or "support", lower case), or
    // nothing.
    static std::optional<wxString> ControlMailbox(const std::string& fromValue);

private:
    enum class Mailbox { kRobot, kSupport };
    // Carries out the command header `command` of the received `file` from
    // the provider's mailbox `senderMailbox`; a verdict that replaces the
    // header's own (a refused snapshot), or none. Lines go to `say`, and
    // name the mail `shown` (its file without it).
    std::optional<int> RunCommand(const std::string& command, const wxString& file, const wxString& senderMailbox,
                                  const LineSink& say = {}, const wxString& shown = {});
    // Exports and mails the snapshot to the robot (whole) or to the support
    // desk (without secrets); true when the mail waits in the outbox.
    bool SendSnapshotTo(Mailbox mailbox);
    // A snapshot upload a received mail asks for: queued only while no
    // upload asked for by a mail still waits in the outbox (anyone can write
    // the robot's sender line); else nothing, said to `say`.
    void UploadAskedByMail(Mailbox mailbox, const wxString& mailFile, const LineSink& say);
    // Notes the owner's request whose answer is awaited; a failure is logged.
    static void NoteAsked(snapshotrequests::Request request);
    // Forgets the request a received snapshot answered, if any; a failure
    // is said to `say`.
    static void ForgetAnswered(const std::optional<snapshotrequests::Request>& answered, const LineSink& say = {});

    // The open of a decoded tracking report, carried out by RunPendingLaunch.
    std::function<bool()> m_pendingLaunch;

    // ---- end of control headers --------------------------------------------

protected:
    // Under the lock: load, change, save.
    void ChangeStoredList(const std::function<void()>& change);
    // Drops the entries of `user`.
    void DropUserEntries(const wxString& user);
    // Drops the entries of `user` whose size exceeds `sizeKb` x 1024 bytes.
    void DropUserEntriesLarger(const wxString& user, const wxString& sizeKb);

    std::string m_header;        // "To: ...\nFrom: ..." of the request being built
    BigMailArray m_bigMailArray; // working copy of the large-message list
    CInit m_init;                // writes request files into the outbox
    bool m_holdsListLock = false;
};
