#ifndef NOLU_PORTOWNERFACTORY_H
#define NOLU_PORTOWNERFACTORY_H

#include <memory>

class PortOwnerLookup;

// Who holds a port, as the system this program runs on tells it.
std::unique_ptr<PortOwnerLookup> createPortOwnerLookup();

#endif // NOLU_PORTOWNERFACTORY_H
