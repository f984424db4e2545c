#ifndef NOLU_TEST_INPUTRECORDS_H
#define NOLU_TEST_INPUTRECORDS_H

#include "inputsystem.h"

#include <QtGlobal>

// Input records as a test expects or feeds them; unnamed fields stay 0.
inline Input::Record keyRecord(quint16 vk, std::uint32_t flags, quint16 scan = 0, std::uintptr_t extraInfo = 0)
{
    Input::Record record;
    record.type = Input::Record::Keyboard;
    record.wVk = vk;
    record.wScan = scan;
    record.dwFlags = flags;
    record.dwExtraInfo = extraInfo;
    return record;
}

inline Input::Record mouseRecord(std::uint32_t flags, int dx = 0, int dy = 0, int data = 0, std::uintptr_t extraInfo = 0)
{
    Input::Record record;
    record.type = Input::Record::Mouse;
    record.dx = dx;
    record.dy = dy;
    record.mouseData = data;
    record.dwFlags = flags;
    record.dwExtraInfo = extraInfo;
    return record;
}

#endif // NOLU_TEST_INPUTRECORDS_H
