// A server link as the owner of a device dialer or of the PPP log monitor:
// its application log, its pauses, its error exit, its cancel flag and its
// copy of the settings.
#pragma once

#include <atomic>

#include "dialers/dialowner.h"
#include "transfer/ipglue.h"

class CGlueDialOwner : public CIPDialOwner {
public:
    CGlueDialOwner(CIPGlue& link, std::atomic<bool>* cancel) : m_link(link), m_cancel(cancel) {}

    void Log(const wxString& text) override { m_link.Log(text); }
    void Sleep(int milliseconds) override { m_link.Sleep(milliseconds); }
    [[noreturn]] void AbortWithError(const wxString& text) override { m_link.AbortWithError(text); }
    bool IsCancelled() const override { return m_cancel ? m_cancel->load() : m_link.IsCancelled(); }
    std::shared_ptr<const TransferSettings> Settings() const override
    {
        return m_settings ? m_settings : m_link.Settings();
    }
    // The dialer reads `settings` in place of the link's copy (a hang-up:
    // the settings its call was dialled with).
    void UseSettings(std::shared_ptr<const TransferSettings> settings) { m_settings = std::move(settings); }
    bool KeepsDeviceAfterFailedHangup() const override { return m_link.KeepsDeviceAfterFailedHangup(); }

private:
    CIPGlue& m_link;
    std::atomic<bool>* m_cancel;
    std::shared_ptr<const TransferSettings> m_settings;
};
