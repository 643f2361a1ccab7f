// The dialer interface and the device socket that every dialer shares.
//
// A link builds one dialer on its stack for one dial or one hang-up. All
// dialers talk to the device over one TCP connection per process: the
// dialer that dials leaves it connected, the one built later to hang up
// finds it there and closes it. Every socket call takes the device-socket
// mutex for itself; the try-count mutex is never held together with it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "dialers/dialowner.h"
#include "settings/dialchat.h"
#include "transfer/dialerfactory.h"

class CInit;

enum ChatMode {
    CHAT_PLAIN = 0,  // router commands
    CHAT_DIAL = 1,   // the dial chat
    CHAT_HANGUP = 2, // the hang-up chat
    CHAT_LOGIN = 3   // a login: the sent text is logged as "Password"
};

// Pacing and limits of the device conversations. Tests shorten them; the
// program uses the defaults.
struct DialerTiming {
    int writePauseMs = 1000;            // pause after every write
    int settleMs = 1000;                // pause between connect and authentication
    int pollPauseMs = 500;              // pause between two status polls
    int pollDeadlineMs = 5 * 60 * 1000; // overall limit of every poll loop
};
DialerTiming& GetDialerTiming();

class CIPDialBase {
public:
    CIPDialBase(CIPDialOwner* owner);
    virtual ~CIPDialBase();
    CIPDialBase(const CIPDialBase&) = delete;
    CIPDialBase& operator=(const CIPDialBase&) = delete;

    // Runs a chat script of send and expect tokens (cut by SplitChat). On
    // success `reply` (when given) receives the text read for the last pair.
    bool RunScript(const wxString& script, ChatMode mode, wxString* reply = nullptr);
    // The same with the script already cut into its pairs (the dial chat,
    // whose words were replaced inside its texts). The dial chat's last
    // send is its dial order: the noted call is ordered before it goes.
    virtual bool RunScript(const ChatPairs& pairs, ChatMode mode, wxString* reply = nullptr);
    // Logs in to the device before the dial chat; the base needs nothing.
    virtual bool Authenticate();

    // Creates the device socket and starts connecting to the connection
    // type's device as the table has it now. `host` and `port` override the
    // device address when non-empty and non-zero and receive the address
    // used. With `dialChat`, one whose refusal is set connects nothing.
    void Open(CInit& init, DialChat* dialChat, wxString* host, int* port);
    // The same to the device of `call` (its address, the override of its
    // settings, its try count).
    // `connect` false only sets the address (a dial chat that cannot be
    // run reaches no device).
    void OpenCall(const DeviceCall& call, wxString* host, int* port, bool connect = true);
    // Opens, waits for the connection, authenticates and runs the dial chat.
    // True, or the owner's AbortWithError; a dial chat that cannot be run
    // (a number that is no number to dial) ends it before the device is
    // reached (Open leaves the device socket as it was).
    bool Dial(CInit& init, const wxString& host, int port);
    // Runs the hang-up chat of `call` and closes the device socket. False
    // when no device socket was connected, or when the chat failed (the
    // socket then stays open where the owner keeps it to ask again). A
    // connection the device closed while a call noted at a dial may be up
    // is first made again; where the owner keeps the device (the held
    // link), also a connection an error of the link closed, or none at all.
    // False when the device cannot be reached. A connection closed by a
    // hang-up the device confirmed is never made again for another hang-up:
    // that one is true (the call is down) and sends nothing. The link
    // reports the outcome to the call's owner (transfer/devicecall.h).
    bool Hangup(const DeviceCall& call);
    // The same with the connection type's device as the table has it now.
    bool Hangup(CInit& init);

    using Clock = std::chrono::steady_clock;

    // The end of the time the device has for one whole answer, counted from
    // now: the waits a Read allows, 1.2 s each. An exchange reads every piece
    // of its answer against one such deadline, so a device that keeps
    // sending (blank lines, ringing) cannot stretch it.
    static Clock::time_point ReplyDeadline();

    // Raw device I/O. Read: `length` in is the capacity, out the bytes read;
    // true when at least one byte came. Without a deadline a Read has the
    // one of ReplyDeadline(); one that passes logs "Read timeout".
    bool Read(char* buffer, int& length);
    bool Read(char* buffer, int& length, Clock::time_point deadline);
    bool Write(const char* bytes, int count);
    // One read of at most 4095 bytes, flattened. `received` (when given)
    // gets the bytes read before flattening, so that what flattens to
    // nothing still counts toward a reply's limits.
    bool ReadReply(wxString& reply);
    bool ReadReply(wxString& reply, Clock::time_point deadline, size_t* received = nullptr);
    bool SendLine(const wxString& text);
    static void FlattenLine(wxString& text);

    void Log(const wxString& text);
    void Sleep(int milliseconds);
    bool IsCancelled() const;
    // Waits up to `milliseconds` for the device socket's connection; true
    // when it is connected.
    bool WaitConnected(int milliseconds);

    // The process's device socket: true while one exists and is connected.
    static bool IsDeviceConnected();
    // True while the device socket is connected and the device has not
    // closed its end.
    static bool IsDeviceThere();
    // Closes the device socket, if any, and forgets the noted call: the
    // device state back to none (tests only; never on the program's road).
    static void CloseDevice();
    // The number of waits a Read or Write allows.
    static int DeviceTryCount();
    // Takes `fd`, a connected stream socket, as the device socket (a socket
    // pair's end in fuzzing); a previous device socket is closed.
    static void AdoptDevice(int fd);

protected:
    // Waits (three slices of a second) for the device socket's connection
    // to the address; closes it and gives false when it did not connect.
    bool WaitForDevice(const wxString& host, int port);
    // The pause before the login, then what the device sent meanwhile is
    // dropped.
    void SettleDevice();
    // Connects to the device of `call` anew and logs in, as a dial does,
    // before a hang-up; false, said in the log, when the device cannot be
    // reached.
    bool ReachDeviceAgain(const DeviceCall& call);
    // The device connection was last made to another device than the one
    // `call` was dialled through.
    static bool OpenedToAnotherDevice(const DeviceCall& call);
    // True while the device socket is closed after a hang-up the device
    // confirmed, until the next connection is opened.
    static bool WasHungUp();
    // One chat of send/expect pairs. `secrets` are texts masked as
    // "Password" in the log lines besides the settings' own secrets.
    bool RunPairs(const std::vector<std::pair<wxString, wxString>>& pairs, ChatMode mode, wxString* reply,
                  const std::vector<wxString>& secrets = {});
    // The text with every non-empty secret of the settings (and `extra`)
    // replaced by "Password".
    wxString Mask(const wxString& text, const std::vector<wxString>& extra = {}) const;

    CIPDialOwner* m_owner;
};

// Bounds of the answer to one chat pair: the text collected, and the reads
// (blank ones included), which also bounds the pair's log lines.
inline constexpr size_t kMaxChatPairText = 64 * 1024;
inline constexpr int kMaxChatPieces = 100;
