#ifndef NOLU_COMPUTERNAME_H
#define NOLU_COMPUTERNAME_H

#include <string>

// The name this computer is known by on the local network, as UTF-8; empty
// when the system cannot tell. The receiver uses it as its name and id.
std::string computerNameUtf8();

#endif // NOLU_COMPUTERNAME_H
