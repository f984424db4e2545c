#ifndef NOLU_BENCH_SOAKPHONES_H
#define NOLU_BENCH_SOAKPHONES_H

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// What the phones of the soak benchmark have sent, in the units the X
// server reports back.
struct SentInput
{
    std::int64_t moveX = 0;  // sum of |dx|, pixels
    std::int64_t moveY = 0;  // sum of |dy|, pixels
    std::int64_t clicks = 0; // left button press and release pairs
    std::int64_t wheelNotches = 0; // towards the user
    std::int64_t characters = 0;   // lower-case Latin letters
    std::int64_t datagrams = 0;

    SentInput &operator+=(const SentInput &other);
};

// One paired phone on a thread of its own, sending at a steady rate until
// stopped. A fast phone only moves the pointer; a mixed one also clicks,
// scrolls and types. Its moves cancel out in pairs, unless it is made to
// drift, and its clicks are one datagram each (press and release together),
// so the pointer stays near where it was and no button is left down between
// two datagrams, whatever the other phones send meanwhile. (A drifting
// phone's moves still add up to their sum where a back end merges moves that
// wait, as the portal's queue does.)
class SoakPhone
{
public:
    // Hello sends only the announcement that asks for the pairing
    // confirmation, for a phone whose pairing comes and goes.
    enum Kind { Fast, Mixed, Hello };

    SoakPhone(Kind kind, const QByteArray &id, quint16 port, int perSecond, bool drifting = false);
    ~SoakPhone();

    // Starts sending; first, within timeoutMs, makes sure the receiver
    // confirms the pairing, so that no input goes to a receiver that would
    // drop it. False if it never did.
    bool start(int timeoutMs);
    void stop();
    // A paused phone sends nothing until resumed; after pause() returns it
    // has nothing on its way from its own thread.
    void pause();
    void resume();

    SentInput sent() const;
    // Pairing confirmations it received.
    std::int64_t confirmations() const { return confirmed.load(); }

private:
    enum State { Starting, Sending, Failed };
    void run(int timeoutMs);

    const Kind kind;
    const bool drifting;
    const QByteArray id;
    const quint16 port;
    const int perSecond;
    std::thread worker;
    std::atomic<bool> stopping { false };
    std::atomic<bool> pausing { false };
    std::atomic<bool> idle { false };
    std::atomic<int> state { Starting };
    std::atomic<std::int64_t> confirmed { 0 };
    std::atomic<std::int64_t> moveX { 0 }, moveY { 0 }, clicks { 0 }, notches { 0 }, characters { 0 },
        datagrams { 0 };
};

// Sends the announcement of a new, never paired id at a steady rate: a
// hostile sender on the LAN trying to fill the receiver's registry.
class SpoofingSender
{
public:
    SpoofingSender(quint16 port, int idsPerMinute);
    ~SpoofingSender();
    void start();
    void stop();
    std::int64_t sent() const { return count.load(); }

private:
    const quint16 port;
    const int perMinute;
    std::thread worker;
    std::atomic<bool> stopping { false };
    std::atomic<std::int64_t> count { 0 };
};

#endif // NOLU_BENCH_SOAKPHONES_H
