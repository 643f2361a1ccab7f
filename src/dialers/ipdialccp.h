// The satellite router: a router that carries a satellite modem on its USB
// port ("USB1"), driven with framed requests whose payloads are XML. A frame
// is a 20-byte header of five big-endian 32-bit words (type, command, a
// third word always 2, error, payload length) and the payload.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "dialers/ipdialbase.h"

// A request the router knows: the type and command words of its frame.
struct CCPRequest {
    std::uint32_t type;
    std::uint32_t command;
};

namespace ccp {
inline constexpr CCPRequest kAuth{1, 0};
inline constexpr CCPRequest kStatus{2, 2};
inline constexpr CCPRequest kInfo{2, 3};
inline constexpr CCPRequest kDiag{2, 7};
inline constexpr CCPRequest kConfig{3, 1};
inline constexpr CCPRequest kReboot{3, 5};
inline constexpr CCPRequest kTakeControl{3, 6};
inline constexpr CCPRequest kFilterFollowUp{3, 8};
inline constexpr CCPRequest kConnect{4, 4};
inline constexpr CCPRequest kDisconnect{5, 4};

// The type word a Status reply must carry.
inline constexpr std::uint32_t kStatusReplyType = 2;
// The type word of a header after a failed write or header read: no reply,
// so no router error code either.
inline constexpr std::uint32_t kNoReply = 0;
} // namespace ccp

struct CCPHeader {
    CCPHeader() = default;
    explicit CCPHeader(CCPRequest request) : type(request.type), command(request.command) {}

    std::uint32_t type = 0;
    std::uint32_t command = 0;
    std::uint32_t third = 0;
    std::uint32_t error = 0;
    std::uint32_t length = 0;
};

class CIPDialCCP : public CIPDialBase {
public:
    // The router's WAN state: the number in the Status reply's ConnState.
    // A router may report numbers beyond the named ones; like a failed
    // reading they end every wait as failures.
    enum class WanState : int {
        Idle = 0,
        Connecting = 1,
        Connected = 2,
        Disconnecting = 3,
        ConnectingError = 4,
        Unauthorized = 5,
        UnrecoverableError = 6,
        Reestablishing = 7,
        NoReading = 8, // the Status request failed
    };

    explicit CIPDialCCP(CIPDialOwner* owner) : CIPDialBase(owner) {}

    // Mode CHAT_DIAL dials, every other mode hangs up; the script is unused.
    using CIPDialBase::RunScript;
    bool RunScript(const ChatPairs& pairs, ChatMode mode, wxString* reply = nullptr) override;
    bool Authenticate() override;

    // One request and its reply frames. On return `text` holds the joined
    // reply payloads and `header` the last reply header (type 0 when the
    // transport failed).
    bool Transact(CCPHeader& header, std::string& text);
    void ReportError(const CCPHeader& header);
    bool GetStatus(int& rebootNeeded, int& wanState);
    // The WAN state of a Status request, NoReading when it fails.
    WanState ReadWanState();
    bool GetDiag(int& signal);
    bool SetDialParams();
    bool SetFilters(bool blockAll);
    bool Reboot();
    // "WAN Status: <name>" for a named state; nothing for the others.
    void LogWanState(WanState state);

    bool DialUp();
    bool Disconnect();
    bool SetFirewall();
    bool RebootIfNeeded();

    // The filter-rule template before it is edited.
    static std::string FilterTemplate();
    // The credential of a salt and device password: the salt, then the MD5
    // of the 64-byte block (salt, password, 0x01 filling) in hexadecimal.
    // False when salt and password together do not fit the block.
    static bool MakeCredential(const std::string& salt, const std::string& password, std::string& credential);
    // The process-wide count of unresponsive-modem events.
    static int ErrorStreak();
    static void ResetErrorStreak();

    // Largest reply payload accepted (real ones are a few kilobytes).
    static constexpr std::uint32_t kMaxPayload = 1024 * 1024;

private:
    // The steps of DialUp.
    bool CheckSignal(int& signal);
    bool PrepareRouter();
    bool OrderConnection();
    bool WaitUntilConnected();

    void UnresponsiveModem();
    // Reads exactly `count` bytes before `deadline` (fewer only on failure
    // or cancel).
    bool ReadExactly(char* buffer, int count, Clock::time_point deadline);
};
