#include "fakechannelsystem.h"

#include <algorithm>
#include <chrono>
#include <cstring>

void FakeChannelSystem::record(const std::string &entry)
{
    m_log.push_back(entry);
}

void FakeChannelSystem::push(Rdp::ChannelHandle channel, const Bytes &chunk)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels[channel].incoming.push_back(chunk);
    m_changed.notify_all();
}

void FakeChannelSystem::failReads(Rdp::ChannelHandle channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels[channel].failing = true;
    m_changed.notify_all();
}

bool FakeChannelSystem::waitUntilConsumed(Rdp::ChannelHandle channel, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const int callsBefore = m_channels[channel].readCalls;
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const Channel &c = m_channels[channel];
        return c.closed || (c.incoming.empty() && c.reading > 0 && c.readCalls > callsBefore);
    });
}

std::vector<std::string> FakeChannelSystem::log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

std::vector<FakeChannelSystem::Bytes> FakeChannelSystem::writes(Rdp::ChannelHandle channel) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_channels.find(channel);
    return found == m_channels.end() ? std::vector<Bytes>() : found->second.writes;
}

int FakeChannelSystem::readCalls(Rdp::ChannelHandle channel) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_channels.find(channel);
    return found == m_channels.end() ? 0 : found->second.readCalls;
}

bool FakeChannelSystem::isOpen(Rdp::ChannelHandle channel) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_channels.find(channel);
    return found != m_channels.end() && found->second.opened && !found->second.closed;
}

Rdp::ChannelHandle FakeChannelSystem::lastOpened() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_next - 1;
}

bool FakeChannelSystem::closedDuringRead() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closedDuringRead;
}

Rdp::SessionEventSink *FakeChannelSystem::sink() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sink;
}

std::vector<std::thread::id> FakeChannelSystem::openThreads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openThreads;
}

Rdp::ChannelHandle FakeChannelSystem::open(const char *name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openThreads.push_back(std::this_thread::get_id());
    if (!openSucceeds || std::strcmp(name, "REVERAV") != 0) {
        record("open failed");
        return 0;
    }
    const Rdp::ChannelHandle channel = m_next++;
    m_channels[channel].opened = true;
    record("open " + std::to_string(channel));
    return channel;
}

bool FakeChannelSystem::read(Rdp::ChannelHandle channel, std::uint32_t timeoutMs,
                             std::uint8_t *buffer, std::size_t size, std::size_t &bytesRead)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Channel &c = m_channels[channel];
    ++c.reading;
    ++c.readCalls;
    m_changed.notify_all();
    const auto wait = std::chrono::milliseconds(std::min(timeoutMs, readWaitMs));
    m_changed.wait_for(lock, wait, [&] { return !c.incoming.empty() || c.failing; });
    bool ok = !c.failing && !c.closed;
    bytesRead = 0;
    if (ok && !c.incoming.empty()) {
        Bytes &chunk = c.incoming.front();
        bytesRead = std::min(size, chunk.size());
        std::memcpy(buffer, chunk.data(), bytesRead);
        chunk.erase(chunk.begin(), chunk.begin() + std::ptrdiff_t(bytesRead));
        if (chunk.empty())
            c.incoming.pop_front();
    }
    --c.reading;
    record("read-end " + std::to_string(channel));
    m_changed.notify_all();
    return ok;
}

bool FakeChannelSystem::write(Rdp::ChannelHandle channel, const std::uint8_t *data,
                              std::size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Channel &c = m_channels[channel];
    c.writes.emplace_back(data, data + size);
    record("write " + std::to_string(channel));
    static const Bytes announce47{1, 0, 4, 0, 0x2f, 0, 0, 0};
    if (answerAnnounces && c.writes.back() == announce47) {
        c.incoming.push_back({2, 0, 0, 0});
        m_changed.notify_all();
    }
    return !writesFail;
}

void FakeChannelSystem::close(Rdp::ChannelHandle channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Channel &c = m_channels[channel];
    if (c.reading > 0)
        m_closedDuringRead = true;
    c.closed = true;
    record("close " + std::to_string(channel));
    m_changed.notify_all();
}

bool FakeChannelSystem::registerSessionNotification(Rdp::NativeWindow window,
                                                    Rdp::SessionEventSink *sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    record("register " + std::to_string(window));
    if (!registerSucceeds)
        return false;
    m_sink = sink;
    return true;
}

void FakeChannelSystem::unregisterSessionNotification(Rdp::NativeWindow window)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    record("unregister " + std::to_string(window));
    m_sink = nullptr;
}

bool FakeChannelSystem::querySessionConnectState(std::uint32_t &state)
{
    state = connectState;
    return connectStateQuerySucceeds;
}

bool FakeChannelSystem::querySessionClientProtocol(std::uint16_t &protocol)
{
    protocol = clientProtocol;
    return protocolQuerySucceeds;
}
