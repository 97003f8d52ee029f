// Keepers (ZU_Keeper) of settings that live in a member of an item's
// record, for the "custom" rows whose offset does not say where their
// value is: the member is copied before a configure changes it, and put
// back when the configure is refused.
#ifndef ZQPLOT_ZQKEEPERS_H
#define ZQPLOT_ZQKEEPERS_H

#include "ZUConfigure.h"

template <class Rec, class T, T Rec::*member>
struct ZQMemberKeeper {
    static void *keep(ZU_ConfigureSpec *, char *paramRec, void *)
    {
        return new T(reinterpret_cast<Rec *>(paramRec)->*member);
    }
    static void restore(ZU_ConfigureSpec *, char *paramRec, void *, void *saved)
    {
        reinterpret_cast<Rec *>(paramRec)->*member = *static_cast<T *>(saved);
        delete static_cast<T *>(saved);
    }
    static void drop(ZU_ConfigureSpec *, void *saved) { delete static_cast<T *>(saved); }
    static const ZU_Keeper keeper;
};

template <class Rec, class T, T Rec::*member>
const ZU_Keeper ZQMemberKeeper<Rec, T, member>::keeper = {-1, 0, keep, restore, drop, 0};

// The keeper of record member `member` (of type T) of records of type Rec.
#define ZQ_MEMBER_KEEPER(Rec, member) (&ZQMemberKeeper<Rec, decltype(Rec::member), &Rec::member>::keeper)

#endif
