#ifndef NOLU_AUTOSTART_WIN_H
#define NOLU_AUTOSTART_WIN_H

#include "autostart.h"

// The value "Nolu" under the current user's Run key, holding this
// executable's full path in double quotes as REG_SZ.
class RunKeyAutostart : public Autostart
{
public:
    State state() override;
    void setEnabled(bool enable) override;
};

#endif // NOLU_AUTOSTART_WIN_H
