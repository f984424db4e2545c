#ifndef NOLU_LAYOUTKEYS_X11_H
#define NOLU_LAYOUTKEYS_X11_H

#include <cstdint>
#include <functional>

struct _XDisplay;
struct _XkbDesc;

// Finds the key that types a keysym in the keyboard's active group, the
// way a user of that layout reaches it, and failing that in another group
// of the keymap. XKeysymToKeycode searches every group and level alike:
// under "ru,us" with Russian active it names the key whose Russian letter
// the client then reads, so the caller must know the group as well.
//
// Holds a copy of the keymap's key types and symbols, fetched on first use
// after invalidate(). Not thread-safe: the owner serialises access together
// with the display.
class LayoutKeys
{
public:
    explicit LayoutKeys(_XDisplay *display);
    ~LayoutKeys();
    LayoutKeys(const LayoutKeys &) = delete;
    LayoutKeys &operator=(const LayoutKeys &) = delete;

    struct Key
    {
        unsigned keycode = 0; // 0: no key types it with at most Shift
        bool shift = false;
        int group = 0; // the group in which the key types it
    };

    // The key typing keysym in group (0-based, as the server reports it),
    // by itself or with Shift, or else in the first other group of the
    // keymap that has one. Keys without Shift win over keys with it;
    // keycodes that skip() rejects are passed.
    Key find(std::uint32_t keysym, int group, const std::function<bool(unsigned)> &skip);

    // The keymap changed; the next find() fetches it again.
    void invalidate();

private:
    bool fetch();
    Key findInGroup(std::uint32_t keysym, int group, const std::function<bool(unsigned)> &skip) const;
    int groupCount() const;

    _XDisplay *display;
    _XkbDesc *keymap = nullptr;
    int groups = 0; // of the keymap held, counted once per fetch
};

#endif // NOLU_LAYOUTKEYS_X11_H
