#include "sparecharacters_linux.h"

#include <algorithm>

void SpareCharacters::reset(std::vector<std::uint32_t> keycodes)
{
    slots.clear();
    for (std::uint32_t keycode : keycodes)
        slots.push_back({ keycode, 0, 0 });
}

void SpareCharacters::clear()
{
    for (Slot &slot : slots)
        slot.keysym = 0;
}

std::uint32_t SpareCharacters::keycodeOf(std::uint32_t keysym)
{
    for (Slot &slot : slots) {
        if (keysym && slot.keysym == keysym) {
            slot.lastUse = ++uses;
            return slot.keycode;
        }
    }
    return 0;
}

std::uint32_t SpareCharacters::lend(std::uint32_t keysym, std::int64_t nowMs)
{
    if (slots.empty() || keysym == 0)
        return 0;
    if (refilledAt < 0)
        refilledAt = nowMs;
    const std::int64_t earned = (nowMs - refilledAt) / UploadIntervalMs;
    if (earned > 0) {
        budget = int(std::min<std::int64_t>(UploadBurst, budget + earned));
        refilledAt += earned * UploadIntervalMs;
    }
    if (budget == 0)
        return 0;
    --budget;
    Slot &slot = *std::min_element(slots.begin(), slots.end(),
                                   [](const Slot &a, const Slot &b) { return a.lastUse < b.lastUse; });
    slot.keysym = keysym;
    slot.lastUse = ++uses;
    return slot.keycode;
}

bool SpareCharacters::anyLent() const
{
    return std::any_of(slots.cbegin(), slots.cend(), [](const Slot &slot) { return slot.keysym != 0; });
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> SpareCharacters::lent() const
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const Slot &slot : slots) {
        if (slot.keysym)
            pairs.emplace_back(slot.keycode, slot.keysym);
    }
    return pairs;
}
