#ifndef NOLU_PH_H
#define NOLU_PH_H

// PH, the phones' vocabulary: key and gesture codes as the devices send
// them. Both enumerations are based on int because a device may send any
// value of its wire field: values without a name must stay representable, so
// that they can be told apart and ignored.
namespace PH {

enum VirtualKey : int {
    KeyUp = 1,
    KeyDown = 2,
    KeyLeft = 3,
    KeyRight = 4,
    KeyMute = 5,
    KeyPlayPause = 6,
    KeyVolumeUp = 7,
    KeyVolumeDown = 8,
    KeyBack = 9,
    KeyForward = 10,
    KeyNextTrack = 11,
    KeyPreviousTrack = 12,
    KeyStop = 13,
    KeyEscape = 14,
    KeyTab = 15,
    KeyEnter = 16,
    KeyBackspace = 17,
    // 18 to 39 are not mapped.
    KeyPageUp = 40,
    KeyPageDown = 41
};

enum GestureKind : int {
    GestureBack = 3,
    GestureForward = 4,
    GesturePageUp = 5,
    GesturePageDown = 6,
    GestureSwitchWindowBackward = 7,
    GestureSwitchWindowForward = 8,
    GestureHotKey = 10
};

} // namespace PH

#endif // NOLU_PH_H
