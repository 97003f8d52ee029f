/* The utility library's exported C interface. */
#ifndef ZELKUTIL_H
#define ZELKUTIL_H

#include "basekit.h"
#include "zuerror.h"
#include "pmtfifo.h"
#include "pmtmanagedfifo.h"
#include "pmtcomp.h"
#include "parse_param.h"
#include "zuvector.h"
#include "zuvector2.h"
#include "zuhistory.h"
#include "zumoment.h"
#include "zusac.h"
#include "zutbseis.h"
#include "zuscv.h"
#include "zuwait.h"

#endif
