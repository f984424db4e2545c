#ifndef NOLU_SPARECHARACTERS_LINUX_H
#define NOLU_SPARECHARACTERS_LINUX_H

#include <cstdint>
#include <utility>
#include <vector>

// Lends the spare keycodes of a virtual keyboard's keymap to characters no
// key of the layout types. Each new character means a new keymap, which the
// compositor compiles and sends to every client: a phone that streams
// distinct rare characters must not make it do that without bound. A
// keycode keeps its character as long as it can, so a repeated character
// costs nothing; new ones are lent within a budget of uploads that refills
// with time, and a character beyond it is refused.
//
// Not thread-safe: the owner serialises access.
class SpareCharacters
{
public:
    // Uploads allowed at once, and the milliseconds after which one more is.
    static constexpr int UploadBurst = 16;
    static constexpr std::int64_t UploadIntervalMs = 250;

    // Empties every keycode: the keymap in use has none of them.
    void reset(std::vector<std::uint32_t> keycodes);
    // Every keycode empty again, the keycodes kept.
    void clear();

    // The keycode lent to keysym; 0 when none is.
    std::uint32_t keycodeOf(std::uint32_t keysym);
    // Lends keysym the keycode unused longest and charges one upload; 0
    // when there is no keycode or the budget is spent at nowMs.
    std::uint32_t lend(std::uint32_t keysym, std::int64_t nowMs);

    bool anyLent() const;
    // Every keycode lent, with its keysym.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lent() const;

private:
    struct Slot
    {
        std::uint32_t keycode = 0;
        std::uint32_t keysym = 0; // 0: empty
        std::uint64_t lastUse = 0;
    };

    std::vector<Slot> slots;
    std::uint64_t uses = 0;
    int budget = UploadBurst;
    std::int64_t refilledAt = -1;
};

#endif // NOLU_SPARECHARACTERS_LINUX_H
