// Settling what the server sends that is refused before "ACK": a message
// file that does not decompress or is over its bound, a download batch whose
// index does not match its messages. The first refusal leaves the content on
// the server. But the server sends the same bytes again at every transfer,
// and all later mail of the identity waits behind them, so each refusal is
// remembered ("refused.dat" in the transfer's folder: identity, name, size
// and MD5 digest, saved atomically), and the same content refused a second
// time is settled: its raw bytes are kept aside in the data folder's
// "Refused" folder and the caller acknowledges it. A local failure (no room,
// a write error) is never a refusal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <wx/string.h>

class CRefusedContent {
public:
    struct Item {
        std::string identity; // lower case
        std::string name;     // as the server sent it
        int64_t size = 0;
        std::string digest; // MD5 of the bytes as they came
        bool operator==(const Item&) const = default;
    };
    // The most items remembered; the oldest go first.
    static constexpr size_t kMaxItems = 200;

    // The record in the transfer's folder `transferDir`.
    explicit CRefusedContent(const wxString& transferDir);

    // What identifies the content of `file` that came as `name`; the digest
    // is empty when the file cannot be read.
    static Item Of(const wxString& identity, const std::string& name, const std::string& file);

    // True when the same content was refused before.
    bool RefusedBefore(const Item& item) const;
    // Remembers a refusal; false when the record could not be saved.
    bool Note(const Item& item);
    // Forgets content that was settled.
    void Forget(const Item& item);

    // Moves `file` (received as `name` for `identity`) into the identity's
    // folder of refused content in the data folder, under a fresh name,
    // never replacing a file. The path it has now, or "" on failure (the
    // file then stays where it was).
    static std::string KeepAside(const std::string& file, const wxString& identity, const std::string& name);

private:
    std::vector<Item> Load() const;
    bool Save(const std::vector<Item>& items) const;

    wxString m_path;
};
