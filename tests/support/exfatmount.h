// A small exFAT file system, as on a USB stick or a memory card: an image
// file made by mkfs.exfat, put on a loop device and mounted through FUSE
// (exfat-fuse). It keeps no hard links and has no rename that never
// replaces. Where the machine allows no such mount (no loop device, no
// FUSE, the tools missing) it says why and the test skips. It can be
// pulled and put back, as a stick is.
#pragma once

#include <filesystem>
#include <string>

#include "support/testenv.h"

namespace testenv {

class ExfatMount {
public:
    // Mounts a fresh file system of `megabytes` at `folder` (made empty).
    explicit ExfatMount(const std::string& folder, int megabytes = 32)
        : m_folder(folder), m_image(folder + ".img")
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
        std::filesystem::create_directories(m_folder);
        std::filesystem::remove(m_image, ec);
        const RunResult made = Run("truncate -s " + std::to_string(megabytes) + "M " + ShellQuote(m_image) +
                                   " && mkfs.exfat " + ShellQuote(m_image) + " 2>&1");
        if (made.status != 0) {
            m_why = "mkfs.exfat: " + made.out;
            return;
        }
        const RunResult loop = Run("losetup -f --show " + ShellQuote(m_image) + " 2>&1");
        if (loop.status != 0) {
            m_why = "losetup: " + loop.out;
            return;
        }
        m_device = loop.out.substr(0, loop.out.find('\n'));
        const RunResult mounted = Run("mount.exfat-fuse " + ShellQuote(m_device) + " " + ShellQuote(m_folder) + " 2>&1");
        if (mounted.status != 0) {
            m_why = "mount.exfat-fuse: " + mounted.out;
            return;
        }
        m_mounted = true;
    }
    ~ExfatMount()
    {
        if (m_mounted)
            Run("umount " + ShellQuote(m_folder) + " 2>&1");
        if (!m_device.empty())
            Run("losetup -d " + ShellQuote(m_device) + " 2>&1");
        std::error_code ec;
        std::filesystem::remove(m_image, ec);
    }
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    bool Mounted() const { return m_mounted; }
    // The stick pulled: the file system unmounted, its mount point left.
    bool Pull()
    {
        if (!m_mounted)
            return false;
        const RunResult r = Run("umount " + ShellQuote(m_folder) + " 2>&1");
        m_why = r.out;
        m_mounted = r.status != 0;
        return !m_mounted;
    }
    // The stick back where it was (exfat-fuse takes no mount point that
    // holds something); false with why when it is not mounted.
    bool PutBack()
    {
        if (m_mounted || m_device.empty())
            return m_mounted;
        const RunResult r = Run("mount.exfat-fuse " + ShellQuote(m_device) + " " + ShellQuote(m_folder) + " 2>&1");
        m_why = r.out;
        m_mounted = r.status == 0;
        return m_mounted;
    }
    // The stick back after something other than Pull unmounted it (a
    // peer that pulls it at a moment of its own): a new mount, with a
    // device number of its own.
    bool Remount()
    {
        m_mounted = false;
        return PutBack();
    }
    // Why it is not mounted.
    const std::string& Why() const { return m_why; }

private:
    std::string m_folder, m_image, m_device, m_why;
    bool m_mounted = false;
};

} // namespace testenv
