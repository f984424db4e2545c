#ifndef NOLU_ADPANEL_H
#define NOLU_ADPANEL_H

#include "adentry.h"

class QGridLayout;

// One layout pass of the ad panel: empties the grid and fills it afresh
// with the ads whose pictures are on disk, grouped under a heading per
// type. Returns true when nothing is left to wait for, that is when every
// picture exists or there are no ads; a later pass would change nothing.
bool layOutAds(QGridLayout *grid, const AdEntryList &entries);

#endif
