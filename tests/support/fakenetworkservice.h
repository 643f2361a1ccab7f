// A NetworkService that plays a script and records what it was asked.
// Each Status() call takes the next reading of the script (the last one
// repeats); PppStatus() gives the PPP status of the reading taken last.
// After Stop() the readings come from `afterStop` instead.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/networkservice.h"

namespace testenv {

class FakeNetworkService : public NetworkService {
public:
    struct Reading {
        int status;
        int ppp;
    };

    bool startResult = true;
    std::string startError;
    std::vector<Reading> script{{kServiceDisconnected, kPppDisconnected}};
    bool stopResult = true;
    std::string stopError;
    std::vector<Reading> afterStop{{kServiceDisconnected, kPppDisconnected}};

    bool Start(const DialOptions& options, std::string& error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_starts.push_back(options);
        if (!startResult)
            error = startError;
        return startResult;
    }
    int Status() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::vector<Reading>& readings = m_stopped ? afterStop : script;
        size_t& next = m_stopped ? m_nextAfterStop : m_next;
        if (readings.empty())
            return m_current.status;
        m_current = readings[std::min(next, readings.size() - 1)];
        ++next;
        return m_current.status;
    }
    int PppStatus() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current.ppp;
    }
    bool Stop(std::string& error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stops;
        if (!stopResult) {
            error = stopError;
            return false;
        }
        m_stopped = true;
        return true;
    }

    std::vector<DialOptions> Starts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_starts;
    }
    int Stops()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stops;
    }

private:
    std::mutex m_mutex;
    Reading m_current{kServiceDisconnected, kPppDisconnected};
    size_t m_next = 0, m_nextAfterStop = 0;
    bool m_stopped = false;
    std::vector<DialOptions> m_starts;
    int m_stops = 0;
};

} // namespace testenv
